// Photo CD image packs made by the generator: every resolution, the
// residual streams of 4Base and 16Base, the colour conversion and the errors
// a damaged pack gives.
#include "FileTestSupport.h"
#include "ReaderFiles.h"
#include "TestEnv.h"

#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "image/PhotoCd.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tvx::image;
using namespace tvx::test;

namespace {

// The conversion as the format defines it.
std::array<int, 3> Bgr(int y, int c1, int c2)
{
    // The shift drops a fixed-point scale of 256, the clamp keeps ten bits and the division brings
    // 0..1023 down to 0..255. A negative sum ends at 0.
    auto q = [](int v) { return std::clamp(v >> 8, 0, 1023) / 4; };
    // For 200, 140, 130 the blue sum is 242356, which becomes 946 and then 236; green and red pass
    // 1023 and end at 255.
    return {q(1391 * y + 2271 * c1 - 353784), q(1391 * y - 441 * c1 - 949 * c2 + 199313), q(1391 * y + 1865 * c2 - 255023)};
}

// Channels are compared in blue, green, red order, the order in which Bgr returns them.
void ExpectPixel(const CIplImage& img, int x, int y, std::array<int, 3> want, const std::string& what)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(At(img, x, y, c), want[c]) << what << " at " << x << "," << y << " channel " << c;
}

std::string Write(const TempDir& dir, const std::string& name, const PcdSpec& spec)
{
    const std::string path = dir.file(name);
    WriteBytes(path, MakePcd(spec));
    return path;
}

} // namespace

TEST(PhotoCdTest, ConversionAndPing)
{
    uint8_t bgr[3];
    // Close to black but not zero before rounding: the sums are 492, 504 and 482, each shifted
    // down to 1 and divided to 0.
    PcdToBgr(0, 156, 137, bgr);
    EXPECT_EQ(bgr[0], 0);
    EXPECT_EQ(bgr[1], 0);
    EXPECT_EQ(bgr[2], 0);
    PcdToBgr(200, 140, 130, bgr);
    const auto want = Bgr(200, 140, 130);
    EXPECT_EQ(bgr[0], want[0]);
    EXPECT_EQ(bgr[2], want[2]);

    // The signature alone makes a Photo CD of 1536 x 1024.
    TempDir dir;
    std::vector<uint8_t> bytes(4096, 0);
    std::copy_n("PCD_IPI", 7, bytes.begin() + 2048);
    WriteBytes(dir.file("sig.pcd"), bytes);
    int w = 0, h = 0;
    EXPECT_EQ(SniffImageType(dir.file("sig.pcd"), w, h, nullptr), ImageTypePhotoCd);
    EXPECT_EQ(w, 1536);
    EXPECT_EQ(h, 1024);
    // Changing one letter of the signature must be enough for the ping to refuse the file.
    bytes[2048] = 'X';
    WriteBytes(dir.file("nosig.pcd"), bytes);
    EXPECT_EQ(PingPcd(dir.file("nosig.pcd"), w, h, nullptr), 0);
}

TEST(PhotoCdTest, BaseResolutions)
{
    TempDir dir;
    PcdSpec spec;
    spec.with4Base = false;  // factors 8, 4 and 2 read no residual
    const std::string path = Write(dir, "base.pcd", spec);
    // The sizes are 1536 x 1024 divided by the factor, so factor 8 gives 192 x 128.
    for (auto [factor, w, h] : {std::tuple{8, 192, 128}, {4, 384, 256}, {2, 768, 512}}) {
        CIplImage img;
        ASSERT_EQ(1, LoadPcd(img, path, 0, factor, false, nullptr)) << factor;
        ASSERT_EQ(img.GetWidth(), w);
        ASSERT_EQ(img.GetHeight(), h);
        EXPECT_EQ(img.GetChannels(), 3);
        const std::string what = "factor " + std::to_string(factor);
        // The file's first rows are the top of the picture.
        ExpectPixel(img, 5, 0, Bgr(30, 140, 130), what);
        ExpectPixel(img, 5, 1, Bgr(30, 140, 130), what);
        for (int x : {0, 1, w / 2, w - 1})
            ExpectPixel(img, x, h - 1, Bgr(PcdBaseLuma(x, h - 1, w), 140, 130), what);
    }
    CIplImage four;
    // Alpha mode 2 asks for a fourth channel, which the reader fills with 255 as the pack has no
    // alpha.
    ASSERT_EQ(1, LoadPcd(four, path, 2, 2, false, nullptr));
    EXPECT_EQ(four.GetChannels(), 4);
    EXPECT_EQ(At(four, 7, 7, 3), 255);
}

TEST(PhotoCdTest, FourBaseAndSixteenBaseResiduals)
{
    TempDir dir;
    PcdSpec spec;
    // Values other than the 140 and 130 expected of a default pack, so the colours must really
    // come from the chroma in this file.
    spec.chroma1 = 150;
    spec.chroma2 = 120;
    const std::string path = Write(dir, "full.pcd", spec);
    CIplImage img;
    ASSERT_EQ(1, img.Load(path, 0));  // factor 1: 4Base
    ASSERT_EQ(img.GetWidth(), 1536);
    ASSERT_EQ(img.GetHeight(), 1024);
    // Away from the first rows and the right edge the Base luminance is
    // interpolated; even positions hold the Base samples exactly.
    for (int row : {8, 9, 10, 11, 12, 500, 1000})
        for (int x : {100, 102, 900}) {
            const int base = PcdBaseLuma(x / 2, row / 2, 768);
            // An odd row lies between two Base rows and takes their mean, rounded up: row 9 mixes
            // Base rows 4 and 5. The columns are all even, so no horizontal interpolation enters.
            const int y = row % 2 ? (base + PcdBaseLuma(x / 2, row / 2 + 1, 768) + 1) / 2 : base;
            ExpectPixel(img, x, row, Bgr(std::clamp(y + PcdResidual4(row), 0, 255), 150, 120),
                        "4Base row " + std::to_string(row));
        }

    CIplImage big;
    // Factor 0 selects 16Base, twice the width and height of 4Base.
    ASSERT_EQ(1, LoadPcd(big, path, 0, 0, false, nullptr));
    ASSERT_EQ(big.GetWidth(), 3072);
    ASSERT_EQ(big.GetHeight(), 2048);
    for (int row : {16, 20, 1000})
        for (int x : {200, 1204}) {
            // All rows and columns here are multiples of 4, so they fall on Base samples: column
            // 1204 is Base column 301 and row 20 is Base row 5.
            const int y4 = std::clamp(PcdBaseLuma(x / 4, row / 4, 768) + PcdResidual4(row / 2), 0, 255);
            // The second residual is added to the clamped 4Base value, not to the raw sum;
            // clamping once at the end would differ wherever the first step passes 0 or 255.
            const int y16 = std::clamp(y4 + PcdResidual16(row), 0, 255);
            // At this size the expected chroma is 153 and 115, since the pack's 16Base residuals
            // shift the two components by 3 and -5.
            ExpectPixel(big, x, row, Bgr(y16, 150 + 3, 120 - 5), "16Base row " + std::to_string(row));
        }
}

TEST(PhotoCdTest, DamagedPacksFailWithTheirMessage)
{
    TempDir dir;
    struct Damage {
        std::string name;
        PcdSpec spec;
        int factor;
        std::string message;
    };
    PcdSpec truncated;
    // Cuts the pack at 846672 bytes, so the factor 1 load runs out of data.
    truncated.truncateTo = 389 * 2048 + 50000;
    PcdSpec badTable;
    badTable.badTableLength = true;
    PcdSpec noSync;
    noSync.noSyncAtStart = true;
    PcdSpec tagOne;
    tagOne.lumaTagInChroma = true;
    PcdSpec small;
    // 3000 bytes reach past the signature at 2048 but hold no picture, so even factor 2, which
    // needs no residual, fails.
    small.truncateTo = 3000;
    // Each factor is chosen so that the damaged part is read. The last case has an undamaged pack
    // and an unsupported factor; its message is matched up to the colon, which leaves the source
    // position free to change.
    const std::vector<Damage> cases = {
        {"truncated", truncated, 1, "Error while reading.\n"},
        {"table", badTable, 1, "Error in Huffman-Code-Table\n"},
        {"nosync", noSync, 1, "Error6 in Huffman-Sequence, try option -rep\n"},
        {"tag1", tagOne, 0, "Error3 in Huffman-Sequence, try option -rep\n"},
        {"small", small, 2, "Error while reading.\n"},
        {"factor", PcdSpec{}, 3, "Internal error. [PhotoCd.cpp:"},
    };
    for (const Damage& d : cases) {
        // The files stay in the folder until the test ends, because the truncated one is loaded
        // again after the loop.
        const std::string path = Write(dir, d.name + ".pcd", d.spec);
        CIplImage img;
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, LoadPcd(img, path, 0, d.factor, false, nullptr)) << d.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(d.message), std::string::npos) << d.name << ": " << err;
    }
    // Through the dispatcher the failure is a failed load and an empty image.
    CIplImage img;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, img.Load(dir.file("truncated.pcd"), 2));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(img.IsValid());
}
