// Photo files: trailers byte for byte, type detection, loading whole, to fit
// and through appended previews, protected files, and what forged or damaged
// containers, read-only files and concurrent loaders do to a photo.
#include "FileTestSupport.h"
#include "FreshStation.h"
#include "TestEnv.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "image/ImageFile.h"
#include "image/ImageKeys.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"
#include "image/ReplaceFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tvx::image;
using namespace tvx::test;

namespace {

const ImageKey kKey{{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};
const ImageKey kOtherKey{{9, 8, 7, 6, 5, 4, 3, 2}};

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

template <size_t N>
void Append(std::vector<uint8_t>& to, const std::array<uint8_t, N>& more) { to.insert(to.end(), more.begin(), more.end()); }

std::vector<uint8_t> Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A JPEG file of the test picture, as bytes.
std::vector<uint8_t> JpegBytes(const TempDir& dir, int w, int h, bool alpha = false)
{
    CIplImage img;
    EXPECT_TRUE(MakePicture(img, w, h, alpha));
    const std::string p = dir.file("tmp-source.jpg");
    EXPECT_EQ(1, SaveJpeg(img, p, 90, alpha, nullptr, true));
    auto b = ReadBytes(p);
    std::filesystem::remove(p);
    return b;
}

std::string MakeJpeg(const TempDir& dir, const std::string& name, int w, int h)
{
    const std::string p = dir.file(name);
    WriteBytes(p, JpegBytes(dir, w, h));
    return p;
}

// A preview block: width, height, then the JPEG.
std::vector<uint8_t> Block(const TempDir& dir, int w, int h)
{
    std::vector<uint8_t> b = Le(uint32_t(w));
    Append(b, Le(uint32_t(h)));
    Append(b, JpegBytes(dir, w, h));
    return b;
}

std::string MakeProtected(const TempDir& dir, const std::string& name, int w, int h, const ImageKey& key)
{
    CIplImage img;
    EXPECT_TRUE(MakePicture(img, w, h));
    const std::string p = dir.file(name);
    EXPECT_EQ(1, img.Save(p, ImageTypeProtected, false, 90, &key));
    return p;
}

// What the file's end says, read as the loaders read it.
ImageContainer ContainerOf(const std::string& path)
{
    ImageContainer c;
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(ReadImageContainer(fd, c));
    ::close(fd);
    return c;
}

struct Snapshot {
    std::vector<uint8_t> bytes;
    explicit Snapshot(const std::string& p) : bytes(ReadBytes(p)) {}
};

} // namespace

TEST(ImageFileTest, TrailersAreByteExact)
{
    ImageFileTrailer t;
    t.blockStart = 0x01020304;
    t.flags = ImageFileTrailer::kFlagPreview | ImageFileTrailer::kFlagEnciphered;
    t.encipheredStart = 0xA0B0C0D0;
    const auto b = t.Serialize();
    std::array<uint8_t, 64> want{};
    const uint8_t head[] = {0x97, 0x19, 0x25, 0x87, 0x31, 0x7C, 0x32, 0xD5, 0x04, 0x03, 0x02, 0x01, 0x05, 0, 0, 0};
    std::memcpy(want.data(), head, sizeof head);
    want[32] = 0xD0, want[33] = 0xC0, want[34] = 0xB0, want[35] = 0xA0;
    EXPECT_EQ(b, want);
    EXPECT_TRUE(ImageFileTrailer::Parse(b.data()) == t);

    LegacyImageFileTrailer l;
    l.distance = 0x11223344;
    const std::array<uint8_t, 12> lw = {0x27, 0xA9, 0x2F, 0x16, 0x71, 0x9B, 0x3E, 0xC5, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(l.Serialize(), lw);
    EXPECT_EQ(LegacyImageFileTrailer::Parse(lw.data()).distance, 0x11223344u);
    EXPECT_TRUE(LegacyImageFileTrailer::Parse(lw.data()).HasMagics());
}

TEST(ImageFileTest, KindsOfPhotoFile)
{
    TempDir dir;
    const std::vector<uint8_t> photo = JpegBytes(dir, 600, 400);

    std::vector<uint8_t> legacy = photo;
    const std::vector<uint8_t> legacyBlock = Block(dir, 300, 200);
    Append(legacy, legacyBlock);
    LegacyImageFileTrailer lt;
    lt.distance = uint32_t(legacyBlock.size() + 12);
    Append(legacy, lt.Serialize());

    std::vector<uint8_t> corrupt = photo;
    ImageFileTrailer ct;
    ct.blockStart = uint32_t(corrupt.size());
    ct.flags = ImageFileTrailer::kFlagPreview;
    std::vector<uint8_t> broken = Block(dir, 300, 200);
    std::fill(broken.begin() + 40, broken.end(), 0x00);  // start marker kept, the rest gone
    Append(corrupt, broken);
    Append(corrupt, ct.Serialize());

    // A protected file that got a preview from an older station.
    const std::string prot = MakeProtected(dir, "prot.jpg", 900, 600, kKey);
    std::vector<uint8_t> protPreview = ReadBytes(prot);
    ImageFileTrailer pt = ImageFileTrailer::Parse(&protPreview[protPreview.size() - 64]);
    protPreview.resize(protPreview.size() - 64);
    Append(protPreview, Block(dir, 450, 300));
    pt.flags |= ImageFileTrailer::kFlagPreview;
    Append(protPreview, pt.Serialize());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const ImageKey* key;
        int type;
        int loadWidth;     // CIplImage::Load, 0 for failure
        int previewWidth;  // CIplImage::LoadPreview (append, 1024)
        enum { Grows, Same, Cut } after;
    };
    const std::vector<Case> cases = {
        {"plain", photo, &kKey, ImageTypeJpeg, 600, 600, Case::Grows},
        {"legacy", legacy, &kKey, ImageTypeJpeg, 600, 300, Case::Same},
        {"protected", ReadBytes(prot), &kKey, ImageTypeProtected, 900, 900, Case::Same},
        {"protected, wrong key", ReadBytes(prot), &kOtherKey, ImageTypeProtectedNoKey, 256, 256, Case::Same},
        {"protected with preview", protPreview, &kKey, ImageTypeProtected, 900, 450, Case::Same},
        {"corrupt block", corrupt, &kKey, ImageTypeJpeg, 600, 600, Case::Cut},
        {"under 64 bytes", std::vector<uint8_t>(photo.begin(), photo.begin() + 40), &kKey, ImageTypeUnknown, 0, 0,
         Case::Same},
        {"text", std::vector<uint8_t>(63, 'x'), &kKey, ImageTypeUnknown, 0, 0, Case::Same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("kind.jpg");
        WriteBytes(path, c.bytes);
        int w = 0, h = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(SniffImageType(path, w, h, c.key), c.type);
        CIplImage whole;
        EXPECT_EQ(whole.Load(path, 2, 1, false, false, c.key), c.loadWidth ? 1 : 0);
        EXPECT_EQ(whole.GetWidth(), c.loadWidth);
        CIplImage preview;
        EXPECT_EQ(preview.LoadPreview(path, 2, true, 1024, false, false, c.key), c.previewWidth ? 1 : 0);
        EXPECT_EQ(preview.GetWidth(), c.previewWidth);
        testing::internal::GetCapturedStdout();
        if (c.previewWidth) {
            EXPECT_EQ(preview.GetChannels(), 4);
        }

        const std::vector<uint8_t> now = ReadBytes(path);
        switch (c.after) {
        case Case::Grows:
            ASSERT_GT(now.size(), c.bytes.size());
            EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), now.begin()));
            break;
        case Case::Same:
            EXPECT_EQ(now, c.bytes);
            break;
        case Case::Cut:
            // The damaged block is gone; a fresh preview took its place.
            ASSERT_GT(now.size(), photo.size());
            EXPECT_TRUE(std::equal(photo.begin(), photo.end(), now.begin()));
            EXPECT_EQ(U32(now, now.size() - 56), photo.size());
            break;
        }
    }
}

TEST(ImageFileTest, FirstAndSecondDisplayOfALargePhoto)
{
    TempDir dir;
    const std::string path = MakeJpeg(dir, "big.jpg", 4000, 3000);
    const std::vector<uint8_t> original = ReadBytes(path);

    CIplImage first;
    ASSERT_EQ(1, first.LoadPreview(path, 2, true, 1024, false, false, nullptr));
    EXPECT_EQ(first.GetWidth(), 1024);
    EXPECT_EQ(first.GetHeight(), 768);
    const std::vector<uint8_t> after = ReadBytes(path);
    ASSERT_GT(after.size(), original.size() + 8 + 64);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), after.begin()));
    EXPECT_EQ(U32(after, original.size()), 1024u);
    EXPECT_EQ(U32(after, original.size() + 4), 768u);
    EXPECT_EQ(after[original.size() + 8], 0xFF);
    EXPECT_EQ(after[original.size() + 9], 0xD8);
    const size_t t = after.size() - 64;
    EXPECT_EQ(U32(after, t), ImageFileTrailer::kMagic1);
    EXPECT_EQ(U32(after, t + 4), ImageFileTrailer::kMagic2);
    EXPECT_EQ(U32(after, t + 8), original.size());
    EXPECT_EQ(U32(after, t + 12), 1u);
    for (size_t i = t + 16; i < after.size(); ++i)
        ASSERT_EQ(after[i], 0) << i;
    // What the caller got is the stored preview.
    CIplImage stored;
    ASSERT_EQ(1, LoadAppendedPreview(stored, path, 2, 1024));
    EXPECT_EQ(MeanDiff(first, stored, 4), 0.0);

    // The second display reads only the preview: it still works with the
    // photo's own picture made undecodable (its Huffman tables overflow the
    // code space; its markers still lead to its end), and changes nothing.
    std::vector<uint8_t> spoilt = after;
    size_t tables = 0;
    for (size_t i = 0; i + 1 < original.size() && !tables; ++i)
        if (spoilt[i] == 0xFF && spoilt[i + 1] == 0xC4)
            tables = i;
    ASSERT_GT(tables, 0u);
    std::fill(spoilt.begin() + long(tables) + 5, spoilt.begin() + long(tables) + 21, 0xFF);
    WriteBytes(path, spoilt);
    {
        const std::string photoOnly = dir.file("spoilt-photo.jpg");
        WriteBytes(photoOnly, std::vector<uint8_t>(spoilt.begin(), spoilt.begin() + long(original.size())));
        CIplImage none;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, LoadJpeg(none, photoOnly, 0, 8, false, nullptr));
        testing::internal::GetCapturedStdout();
    }
    CIplImage second;
    ASSERT_EQ(1, second.LoadPreview(path, 2, true, 1024, false, false, nullptr));
    EXPECT_EQ(MeanDiff(first, second, 4), 0.0);
    EXPECT_EQ(ReadBytes(path), spoilt);

    // A smaller side than the stored preview: reduced by a power of two.
    CIplImage small;
    ASSERT_EQ(1, small.LoadPreview(path, 0, true, 300, false, false, nullptr));
    EXPECT_EQ(small.GetWidth(), 256);
    // With resampling, exactly the side asked for.
    CIplImage exact;
    ASSERT_EQ(1, exact.LoadPreview(path, 0, true, 300, true, false, nullptr));
    EXPECT_EQ(exact.GetWidth(), 300);
    EXPECT_EQ(exact.GetHeight(), 225);
}

TEST(ImageFileTest, SmallPhotoAndLoadToFit)
{
    TempDir dir;
    const std::string path = MakeJpeg(dir, "small.jpg", 800, 600);
    const uint64_t size = FileSize(path);
    CIplImage img;
    ASSERT_EQ(1, img.LoadPreview(path, 1, true, 1024, false, false, nullptr));
    EXPECT_EQ(img.GetWidth(), 800);
    EXPECT_EQ(img.GetChannels(), 3);
    const std::vector<uint8_t> after = ReadBytes(path);
    EXPECT_EQ(U32(after, size), 800u);
    EXPECT_EQ(U32(after, size + 4), 600u);

    // Without append the photo is only read: reduced by powers of two to fit.
    const std::string wide = MakeJpeg(dir, "wide.jpg", 20000, 64);
    const uint64_t wideSize = FileSize(wide);
    CIplImage fit;
    ASSERT_EQ(1, fit.LoadToFit(wide, 2, 1000));
    EXPECT_EQ(fit.GetWidth(), 2500);
    EXPECT_EQ(fit.GetHeight(), 8);
    ASSERT_EQ(1, fit.LoadToFit(path, 2, 1500));
    EXPECT_EQ(fit.GetWidth(), 800);  // already fits: factor 1, whatever follows the photo
    ASSERT_EQ(1, fit.LoadToFit(path, 2, 300));
    EXPECT_EQ(fit.GetWidth(), 200);
    CIplImage preview;
    ASSERT_EQ(1, preview.LoadPreview(wide, 0, false, 1000, false, false, nullptr));
    EXPECT_EQ(preview.GetWidth(), 2500);
    EXPECT_EQ(FileSize(wide), wideSize);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, fit.LoadToFit(dir.file("missing.jpg"), 2, 1000));
    EXPECT_FALSE(fit.IsValid());
    testing::internal::GetCapturedStdout();
}

TEST(ImageFileTest, LegacyPreviewIsReplacedInPlace)
{
    TempDir dir;
    std::vector<uint8_t> bytes = JpegBytes(dir, 1200, 900);
    const size_t blockStart = bytes.size();
    const std::vector<uint8_t> block = Block(dir, 400, 300);
    Append(bytes, block);
    LegacyImageFileTrailer lt;
    lt.distance = uint32_t(block.size() + 12);
    Append(bytes, lt.Serialize());
    const std::string path = dir.file("legacy.jpg");
    WriteBytes(path, bytes);

    CIplImage img;
    ASSERT_TRUE(MakePicture(img, 640, 480));
    ASSERT_EQ(1, AppendPreview(img, path));
    const std::vector<uint8_t> after = ReadBytes(path);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + long(blockStart), after.begin()));
    EXPECT_EQ(U32(after, blockStart), 640u);
    const size_t t = after.size() - 64;
    EXPECT_EQ(U32(after, t + 8), blockStart);
    EXPECT_EQ(U32(after, t + 12), 1u);
    for (size_t i = t + 16; i < after.size(); ++i)
        ASSERT_EQ(after[i], 0);
    CIplImage back;
    ASSERT_EQ(1, LoadAppendedPreview(back, path, 0, 2000));
    EXPECT_EQ(back.GetWidth(), 640);

    // Replacing a longer preview with a shorter one leaves the trailer last.
    CIplImage tiny;
    ASSERT_TRUE(MakePicture(tiny, 16, 12));
    ASSERT_EQ(1, AppendPreview(tiny, path));
    const std::vector<uint8_t> shorter = ReadBytes(path);
    ASSERT_LT(shorter.size(), after.size());
    EXPECT_EQ(U32(shorter, shorter.size() - 64), ImageFileTrailer::kMagic1);
    EXPECT_EQ(U32(shorter, shorter.size() - 56), blockStart);
    ASSERT_EQ(1, LoadAppendedPreview(back, path, 0, 2000));
    EXPECT_EQ(back.GetWidth(), 16);
}

TEST(ImageFileTest, ForgedTrailersAreNeverTrusted)
{
    TempDir dir;
    const std::vector<uint8_t> photo = JpegBytes(dir, 320, 240);
    auto trailer = [&](uint32_t block, uint32_t flags, uint32_t enc) {
        ImageFileTrailer t;
        t.blockStart = block;
        t.flags = flags;
        t.encipheredStart = enc;
        std::vector<uint8_t> b = photo;
        Append(b, t.Serialize());
        return b;
    };
    auto legacy = [&](uint32_t distance) {
        std::vector<uint8_t> b = photo;
        LegacyImageFileTrailer t;
        t.distance = distance;
        Append(b, t.Serialize());
        return b;
    };
    const uint32_t end = uint32_t(photo.size());
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"block beyond the file", trailer(end + 1000, 1, 0)},
        {"block start wraps", trailer(0xFFFFFFFCu, 1, 0)},
        {"block inside the photo", trailer(16, 1, 0)},
        {"block at the trailer", trailer(end, 1, 0)},
        {"no preview, block short of the trailer", trailer(100, 0, 0)},
        {"enciphered start wraps", trailer(end, 4, 0xFFFFFFF0u)},
        {"enciphered start beyond the block", trailer(end, 4, end + 10)},
        {"legacy distance beyond the file", legacy(0xFFFFFFF0u)},
        {"legacy distance zero", legacy(0)},
        {"legacy block inside the photo", legacy(end)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("forged.jpg");
        WriteBytes(path, bytes);
        CIplImage img;
        EXPECT_EQ(0, LoadAppendedPreview(img, path, 0, 1024));
        EXPECT_EQ(ReadBytes(path), bytes);
        int w = 0, h = 0, n = 0;
        EXPECT_EQ(PingProtectedJpeg(path, w, h, n, &kKey), 2);
        // Shown, the photo read whole; an end some other writer made is
        // left as it is, so no preview is added.
        testing::internal::CaptureStdout();
        const int shown = img.LoadPreview(path, 0, true, 1024, false, false, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(1, shown);
        EXPECT_EQ(img.GetWidth(), 320);
        EXPECT_EQ(ReadBytes(path), bytes);
    }
}

TEST(ImageFileTest, TrailerPointingInsideThePhotosStreamIsNotTrusted)
{
    // A photo whose comment holds what looks like a preview block (size
    // fields and a JPEG start marker), and a trailer pointing at it: a cut
    // there would leave the photo a few bytes long.
    TempDir dir;
    const std::vector<uint8_t> photo = JpegBytes(dir, 320, 240);
    std::vector<uint8_t> comment = Le(64);
    Append(comment, Le(48));
    Append(comment, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x00});
    std::vector<uint8_t> withComment = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, uint8_t(comment.size() + 2)};
    const uint32_t fake = uint32_t(withComment.size());
    Append(withComment, comment);
    withComment.insert(withComment.end(), photo.begin() + 2, photo.end());
    auto trailer = [&](uint32_t flags, uint32_t enc) {
        std::vector<uint8_t> b = withComment;
        ImageFileTrailer t;
        t.blockStart = fake;
        t.flags = flags;
        t.encipheredStart = enc;
        if (flags == ImageFileTrailer::kFlagEnciphered)
            t.blockStart = uint32_t(b.size());
        Append(b, t.Serialize());
        return b;
    };
    std::vector<uint8_t> legacyForm = withComment;
    LegacyImageFileTrailer legacy;
    legacy.distance = uint32_t(legacyForm.size() + LegacyImageFileTrailer::kSize - fake);
    Append(legacyForm, legacy.Serialize());
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"trailer", trailer(ImageFileTrailer::kFlagPreview, 0)},
        {"legacy trailer", legacyForm},
        {"protected, enciphered stream inside the comment", trailer(ImageFileTrailer::kFlagEnciphered, fake + 8)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("comment.jpg");
        WriteBytes(path, bytes);
        const ImageContainer c = ContainerOf(path);
        EXPECT_FALSE(c.hasPreview);
        EXPECT_FALSE(c.enciphered);
        EXPECT_TRUE(c.untrusted);
        CIplImage img;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, LoadAppendedPreview(img, path, 0, 1024));
        const int shown = img.LoadPreview(path, 0, true, 1024, false, false, nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(1, shown);
        EXPECT_EQ(img.GetWidth(), 320);
        EXPECT_EQ(ReadBytes(path), bytes);
    }

    // The same photo with a preview of ours after its stream keeps working,
    // also when the stream lacks its end marker.
    for (const bool endMarker : {true, false}) {
        SCOPED_TRACE(endMarker ? "with end marker" : "without end marker");
        const std::string path = dir.file("ours.jpg");
        WriteBytes(path, endMarker ? withComment : std::vector<uint8_t>(withComment.begin(), withComment.end() - 2));
        CIplImage img;
        testing::internal::CaptureStdout();
        ASSERT_EQ(1, img.LoadPreview(path, 0, true, 200, false, false, nullptr));
        testing::internal::GetCapturedStdout();
        const ImageContainer c = ContainerOf(path);
        EXPECT_TRUE(c.hasPreview);
        EXPECT_FALSE(c.untrusted);
    }
}

TEST(ImageFileTest, DamagedContainersNeverLoseThePhoto)
{
    // A photo with a preview of ours, then a few bytes changed anywhere (the
    // photo, the block, the trailer): whatever the loaders make of it, what
    // lies before the photo's end is never cut or changed.
    TempDir dir;
    const std::string path = dir.file("damaged.jpg");
    WriteBytes(path, JpegBytes(dir, 320, 240));
    const size_t photoEnd = size_t(FileSize(path));
    CIplImage img;
    ASSERT_EQ(1, img.LoadPreview(path, 0, true, 100, false, false, nullptr));
    const std::vector<uint8_t> whole = ReadBytes(path);
    std::mt19937 rng(16);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = whole;
        const int changes = 1 + int(rng() % 4);
        for (int k = 0; k < changes; ++k) {
            // Half of the changes fall on the trailer's fields.
            const size_t at = rng() % 2 ? bytes.size() - 64 + rng() % 16 : rng() % bytes.size();
            bytes[at] = rng() % 3 == 0 ? uint8_t(rng()) : bytes[at] ^ uint8_t(1u << (rng() % 8));
        }
        WriteBytes(path, bytes);
        testing::internal::CaptureStdout();
        CIplImage a, b;
        LoadAppendedPreview(a, path, 0, 100);
        b.LoadPreview(path, 0, true, 100, false, false, nullptr);
        testing::internal::GetCapturedStdout();
        const std::vector<uint8_t> after = ReadBytes(path);
        ASSERT_GE(after.size(), photoEnd) << round;
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + long(photoEnd), after.begin())) << round;
    }
}

TEST(ImageFileTest, PreviewReductionFollowsThePreviewsOwnHeader)
{
    TempDir dir;
    // The block's size fields claim 0xFFFFFFFF x 0xFFFFFFFF; the preview is
    // 640 x 480, which fits 1024 whole and 400 at a half.
    std::vector<uint8_t> bytes = JpegBytes(dir, 800, 600);
    const uint32_t block = uint32_t(bytes.size());
    Append(bytes, Le(0xFFFFFFFFu));
    Append(bytes, Le(0xFFFFFFFFu));
    Append(bytes, JpegBytes(dir, 640, 480));
    ImageFileTrailer t;
    t.blockStart = block;
    t.flags = ImageFileTrailer::kFlagPreview;
    Append(bytes, t.Serialize());
    const std::string path = dir.file("forged-size.jpg");
    WriteBytes(path, bytes);
    for (const auto& [side, width] : {std::pair{1024, 640}, std::pair{400, 320}}) {
        CIplImage img;
        ASSERT_EQ(1, LoadAppendedPreview(img, path, 0, side));
        EXPECT_EQ(img.GetWidth(), width);
    }
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST(ImageFileTest, ProtectedFiles)
{
    TempDir dir;
    const std::string path = MakeProtected(dir, "p.jpg", 1200, 800, kKey);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    const size_t t = bytes.size() - 64;
    EXPECT_EQ(U32(bytes, t + 8), t);
    EXPECT_EQ(U32(bytes, t + 12), 4u);
    const uint32_t start = U32(bytes, t + 32);
    EXPECT_GT(start, 2u);
    EXPECT_LT(start, t);

    // Any JPEG reader sees the 256-pixel plain preview.
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(1, PingJpeg(path, w, h, nullptr));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 170);

    EXPECT_EQ(PingProtectedJpeg(path, w, h, n, &kKey), 0);
    EXPECT_EQ(w, 1200);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(IsProtectedJpeg(path, w, h, &kKey), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(PingProtectedJpeg(path, w, h, n, &kOtherKey), 1);
    EXPECT_EQ(IsProtectedJpeg(path, w, h, &kOtherKey), 0);
    EXPECT_EQ(PingProtectedJpeg(MakeJpeg(dir, "plain.jpg", 50, 50), w, h, n, &kKey), 2);
    EXPECT_EQ(PingProtectedJpeg(dir.file("missing.jpg"), w, h, n, &kKey), 2);
    testing::internal::GetCapturedStdout();

    CIplImage full;
    ASSERT_EQ(1, LoadProtectedJpeg(full, path, 1, 2, false, &kKey));
    EXPECT_EQ(full.GetWidth(), 600);
    CIplImage src;
    ASSERT_TRUE(MakePicture(src, 1200, 800));
    CIplImage whole;
    ASSERT_EQ(1, LoadProtectedJpeg(whole, path, 0, 1, false, &kKey));
    EXPECT_LT(MeanDiff(src, whole, 3), 2.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, LoadProtectedJpeg(whole, path, 0, 1, false, &kOtherKey));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);

    // The second key, once enabled, opens it as type 8.
    testing::internal::CaptureStdout();
    SetSecondImageKey(&kKey, true);
    EXPECT_EQ(SniffImageType(path, w, h, &kOtherKey), ImageTypeProtectedSecondKey);
    CIplImage second;
    EXPECT_EQ(1, second.LoadToFit(path, 0, 1200, false, false, &kOtherKey));
    EXPECT_EQ(second.GetWidth(), 1200);
    SetSecondImageKey(&kKey, false);
    EXPECT_EQ(SniffImageType(path, w, h, &kOtherKey), ImageTypeProtectedNoKey);
    SetSecondImageKey(nullptr, false);
    testing::internal::GetCapturedStdout();

    // No preview is ever appended to it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, AppendPreview(src, path));
    CIplImage shown;
    EXPECT_EQ(1, shown.LoadPreview(path, 2, true, 1024, false, false, &kKey));
    EXPECT_EQ(shown.GetWidth(), 1024);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadBytes(path), bytes);

    // Alpha kept through the enciphered stream.
    CIplImage alpha;
    ASSERT_TRUE(MakePicture(alpha, 300, 200, true));
    ASSERT_EQ(1, SaveProtectedJpeg(alpha, dir.file("a.jpg"), 95, true, &kKey));
    CIplImage alphaBack;
    ASSERT_EQ(1, alphaBack.Load(dir.file("a.jpg"), 1, 1, false, false, &kKey));
    EXPECT_EQ(alphaBack.GetChannels(), 4);
    EXPECT_NEAR(At(alphaBack, 10, 199, 3), At(alpha, 10, 199, 3), 3);
}

TEST(ImageFileTest, DamagedPreviewOfAProtectedFileIsCutKeepingTheImage)
{
    TempDir dir;
    const std::string path = MakeProtected(dir, "p.jpg", 700, 500, kKey);
    std::vector<uint8_t> bytes = ReadBytes(path);
    ImageFileTrailer t = ImageFileTrailer::Parse(&bytes[bytes.size() - 64]);
    const size_t block = bytes.size() - 64;
    bytes.resize(block);
    std::vector<uint8_t> b = Block(dir, 350, 250);
    std::fill(b.begin() + 30, b.end(), 0);
    Append(bytes, b);
    t.flags |= ImageFileTrailer::kFlagPreview;
    Append(bytes, t.Serialize());
    WriteBytes(path, bytes);

    CIplImage img;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, LoadAppendedPreview(img, path, 0, 1024));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
    const std::vector<uint8_t> after = ReadBytes(path);
    ASSERT_EQ(after.size(), block + 64);
    EXPECT_EQ(U32(after, block + 8), block);
    EXPECT_EQ(U32(after, block + 12), 4u);
    EXPECT_EQ(U32(after, block + 32), t.encipheredStart);
    ASSERT_EQ(1, LoadProtectedJpeg(img, path, 0, 1, false, &kKey));
    EXPECT_EQ(img.GetWidth(), 700);
}

TEST(ImageFileTest, DefaultKeyIsTheSetting)
{
    tvx::test::FreshStation station;
    tvx::app::CKeyWinApp app(&station.Store());
    using tvx::profile::program::ProtectedJpegKey;
    // Read once, the setting exists (empty until the installation sets it).
    EXPECT_FALSE(DefaultImageKey().has_value());
    auto stored = app.Store().GetValue(app.SectionKeyPath("Program Settings"), "Protected Jpeg Key");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, tvx::registry::ValueType::Binary);
    EXPECT_TRUE(stored->bytes.empty());

    TempDir dir;
    CIplImage img;
    ASSERT_TRUE(MakePicture(img, 400, 300));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, img.Save(dir.file("none.jpg"), ImageTypeProtected, false, 90, nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.jpg")));
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(tvx::profile::SetBinary(ProtectedJpegKey, {kKey.bytes.begin(), kKey.bytes.end()}));
    ASSERT_EQ(DefaultImageKey(), kKey);
    const std::string path = dir.file("default.jpg");
    ASSERT_EQ(1, img.Save(path, ImageTypeProtected, false, 90, nullptr));
    int w = 0, h = 0;
    EXPECT_EQ(SniffImageType(path, w, h, nullptr), ImageTypeProtected);
    EXPECT_EQ(IsProtectedJpeg(path, w, h, &kKey), 1);
    CIplImage back;
    ASSERT_EQ(1, back.Load(path, 0, 1, false, false, nullptr));
    EXPECT_EQ(back.GetWidth(), 400);
    // A value of another length is no key.
    ASSERT_TRUE(tvx::profile::SetBinary(ProtectedJpegKey, {1, 2, 3}));
    EXPECT_FALSE(DefaultImageKey().has_value());
    testing::internal::CaptureStdout();
    EXPECT_EQ(SniffImageType(path, w, h, nullptr), ImageTypeProtectedNoKey);
    testing::internal::GetCapturedStdout();

    // Without its key a protected photo never loads for a print: its plain
    // 256-pixel preview is no stand-in for the picture. The screen shows it.
    const std::vector<uint8_t> bytes = ReadBytes(path);
    CIplImage print;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, print.LoadToFit(path, 2, 400, false, false, nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(WarningCount(out), 1);
    EXPECT_NE(out.find("No key for the protected image"), std::string::npos);
    EXPECT_FALSE(print.IsValid());
    EXPECT_EQ(0, print.LoadToFit(path, 2, 400, false, false, &kOtherKey));
    CIplImage shown;
    ASSERT_EQ(1, shown.LoadPreview(path, 2, true, 1024, false, false, nullptr));
    EXPECT_EQ(shown.GetWidth(), 256);
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST(ImageFileTest, SaveByType)
{
    TempDir dir;
    CIplImage img;
    ASSERT_TRUE(MakePicture(img, 200, 100, true));
    testing::internal::CaptureStdout();
    for (int type : {int(ImageTypeBmp), int(ImageTypeTarga), int(ImageTypeUnknown), 6}) {
        EXPECT_EQ(0, img.Save(dir.file("x.out"), type, false, 90));
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.out")));
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(1, img.Save(dir.file("export.jpg"), ImageTypeJpeg, false, 90));
    EXPECT_EQ(std::filesystem::status(dir.file("export.jpg")).permissions() & std::filesystem::perms::owner_read,
              std::filesystem::perms::owner_read);
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(1, PingJpeg(dir.file("export.jpg"), w, h, nullptr, &n));
    EXPECT_EQ(n, 3);
    ASSERT_EQ(1, img.Save(dir.file("print.jpg"), ImageTypeJpeg, true, 90));
    ASSERT_EQ(1, PingJpeg(dir.file("print.jpg"), w, h, nullptr, &n));
    EXPECT_EQ(n, 4);

    // A write that fails leaves the old file as it was and no stray file.
    const std::vector<uint8_t> old = ReadBytes(dir.file("export.jpg"));
    CIplImage twoChannels;
    ASSERT_EQ(1, twoChannels.CreateEx(10, 10, "GA", "GA", 2, 2, tvx::ipl::IPL_ORIGIN_BL, 8, false, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, twoChannels.Save(dir.file("export.jpg"), ImageTypeJpeg, false, 90));
    EXPECT_EQ(0, twoChannels.Save(dir.file("new.jpg"), ImageTypeJpeg, false, 90));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 2);
    EXPECT_EQ(ReadBytes(dir.file("export.jpg")), old);
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.jpg")));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, img.Save(dir.file("no/such/folder/x.jpg"), ImageTypeJpeg, false, 90));
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
}

namespace {

// Runs fn in a child process (as an unprivileged user when asked and we are
// root) and gives its exit code.
int InChild(const std::function<int()>& fn, bool unprivileged = false)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

} // namespace

TEST(ImageFileTest, PhotoThatCannotTakeAPreviewStillShows)
{
    // A folder every user may read, with a photo nobody but its owner may write.
    char tmpl[] = "/tmp/tavolux-readonly-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    ::chmod(folder.c_str(), 0755);
    TempDir dir;
    const std::string path = folder + "/ro.jpg";
    WriteBytes(path, JpegBytes(dir, 2000, 1500));
    ::chmod(path.c_str(), 0444);
    const std::vector<uint8_t> before = ReadBytes(path);

    const int rc = InChild(
        [&] {
            CIplImage img;
            testing::internal::CaptureStdout();
            const int ok = img.LoadPreview(path, 2, true, 1024, false, false, nullptr);
            const int warnings = WarningCount(testing::internal::GetCapturedStdout());
            if (!ok)
                return 1;
            if (img.GetWidth() != 1024 || img.GetHeight() != 768 || img.GetChannels() != 4)
                return 2;
            return warnings == 1 ? 0 : 3;
        },
        true);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(path), before);

    // A disk that fills up while the preview is written: the photo ends where
    // it did, and the picture is still shown.
    ::chmod(path.c_str(), 0644);
    const int full = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = rlim_t(before.size() + 1000);
        ::setrlimit(RLIMIT_FSIZE, &lim);
        CIplImage img;
        testing::internal::CaptureStdout();
        const int ok = img.LoadPreview(path, 0, true, 1024, false, false, nullptr);
        testing::internal::GetCapturedStdout();
        return ok && img.GetWidth() == 1024 ? 0 : 1;
    });
    EXPECT_EQ(full, 0);
    EXPECT_EQ(ReadBytes(path), before);
    std::filesystem::remove_all(folder);
}

TEST(ImageFileTest, TwoProcessesShowingOneNewPhotoLeaveOnePreview)
{
    TempDir dir;
    const std::string path = MakeJpeg(dir, "new.jpg", 3000, 2000);
    const std::vector<uint8_t> original = ReadBytes(path);
    for (int round = 0; round < 3; ++round) {
        WriteBytes(path, original);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        pid_t kids[2];
        for (pid_t& kid : kids) {
            kid = ::fork();
            if (kid == 0) {
                ::close(gate[1]);
                char c;
                (void)!::read(gate[0], &c, 1);  // both start together
                CIplImage img;
                const int ok = img.LoadPreview(path, 2, true, 1024, false, false, nullptr);
                ::_exit(ok && img.GetWidth() == 1024 ? 0 : 1);
            }
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t kid : kids) {
            int status = 0;
            ::waitpid(kid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::vector<uint8_t> after = ReadBytes(path);
        EXPECT_TRUE(std::equal(original.begin(), original.end(), after.begin()));
        int fd = ::open(path.c_str(), O_RDONLY);
        ImageContainer c;
        ASSERT_TRUE(ReadImageContainer(fd, c));
        ::close(fd);
        EXPECT_TRUE(c.hasPreview);
        EXPECT_EQ(c.blockStart, original.size());
        // Exactly one block: the preview JPEG ends where the trailer begins.
        const std::vector<uint8_t> jpeg(after.begin() + long(original.size() + 8), after.end() - 64);
        ASSERT_GE(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        for (size_t i = 2; i + 1 < jpeg.size() - 2; ++i)
            ASSERT_FALSE(jpeg[i] == 0xFF && jpeg[i + 1] == 0xD8 && jpeg[i + 2] == 0xFF) << "second start at " << i;
    }
}

TEST(ImageFileTest, TruncateFile)
{
    TempDir dir;
    WriteBytes(dir.file("t.bin"), std::vector<uint8_t>(100, 7));
    EXPECT_EQ(1, TruncateFile(dir.file("t.bin"), 40));
    EXPECT_EQ(FileSize(dir.file("t.bin")), 40u);
    EXPECT_EQ(0, TruncateFile(dir.file("t.bin"), -1));
    EXPECT_EQ(0, TruncateFile(dir.file("missing.bin"), 0));
}

namespace {

// The process umask, read without changing it.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return static_cast<mode_t>(-1);
}

} // namespace

// Print threads save two JPEGs at once: every file they start gets the mode
// the umask allows, and the process umask stays what it was.
TEST(ImageFileTest, FilesStartedOnSeveralThreadsKeepTheUmask)
{
    TempDir dir;
    const mode_t before = ::umask(022);
    ASSERT_EQ(CurrentUmask(), mode_t(022));
    constexpr int kThreads = 4;
    constexpr int kFiles = 3000;
    std::atomic<int> wrongMode{0}, failed{0}, waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string target = dir.file("print-" + std::to_string(t) + ".jpg");
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            for (int i = 0; i < kFiles; ++i) {
                CReplaceFile out(target);
                struct stat st {};
                if (!out.File() || ::fstat(::fileno(out.File()), &st) != 0)
                    ++failed;
                else if ((st.st_mode & 0777) != 0644)
                    ++wrongMode;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const mode_t after = CurrentUmask();
    ::umask(before);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrongMode.load(), 0);
    EXPECT_EQ(after, mode_t(022));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The plain preview at the start of a protected file is the picture reduced,
// whatever the picture's channel layout; never a black stand-in.
TEST(ImageFileTest, ProtectedPreviewShowsThePicture)
{
    TempDir dir;
    struct Case {
        const char* name;
        int channels;
    };
    for (const Case& c : {Case{"colour", 3}, Case{"alpha", 4}, Case{"grey", 1}}) {
        SCOPED_TRACE(c.name);
        auto make = [&](CIplImage& img, int w, int h) {
            const bool ok = c.channels == 1 ? img.CreateEx(w, h, "GRAY", "GRAY", 1, 0, tvx::ipl::IPL_ORIGIN_BL,
                                                           tvx::ipl::IPL_DEPTH_8U, false, 0) == 1
                                            : img.Create(w, h, c.channels == 4) == 1;
            if (ok)
                FillPicture(img);
            return ok;
        };
        CIplImage src, expected;
        ASSERT_TRUE(make(src, 600, 400));
        ASSERT_TRUE(make(expected, 256, 170));
        const std::string path = dir.file(std::string(c.name) + ".jpg");
        ASSERT_EQ(1, SaveProtectedJpeg(src, path, 90, true, &kKey));
        CIplImage preview;
        ASSERT_EQ(1, LoadJpeg(preview, path, 0, 1, false, nullptr));
        ASSERT_EQ(preview.GetWidth(), 256);
        ASSERT_EQ(preview.GetHeight(), 170);
        EXPECT_LT(MeanDiff(expected, preview, std::min(c.channels, 3)), 3.0);
    }
}
