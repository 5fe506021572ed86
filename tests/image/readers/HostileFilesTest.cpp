// Crafted files for every reader: sizes far beyond what an image may hold,
// counts and offsets that lie about the file, data cut short. Each fails
// cleanly (run under the sanitizers by scripts/test) and leaves no image.
#include "FileTestSupport.h"
#include "ReaderFiles.h"
#include "TestEnv.h"

#include "image/BmpPcxTga.h"
#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "image/TiffFile.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tvx::image;
using namespace tvx::test;

namespace {

// Breaks well-formed BMP, PCX, Targa and TIFF files at chosen bytes and checks that loading them
// returns 0. Each test builds its base files, lists patches that overwrite little-endian header
// fields or shorten the buffer, and hands the list to a shared runner together with the format's
// own loader. The runner patches a copy, writes it to a temporary folder and loads it both through
// that loader and through the image's own Load, so both paths must refuse it. The BMP test ends
// with a file that must load in spite of its overlong runs.
void Set16(std::vector<uint8_t>& b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Stores v low byte first whatever the host's byte order: 0x10010 becomes 10 00 01 00. The index
// is unchecked, so at + 3 must lie inside the buffer.
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at)
{
    // Each byte is widened before its shift; a plain int would overflow when a byte of 128 or more
    // moves up by 24.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

using Patch = std::function<void(std::vector<uint8_t>&)>;

struct Hostile {
    std::string name;
    std::vector<uint8_t> base;
    Patch patch;
    std::string message;  // the warning expected, empty for a silent refusal
};

void RunHostile(const std::vector<Hostile>& cases, ImageLoadFn load)
{
    TempDir dir;
    for (const Hostile& h : cases) {
        // The patch works on a copy because several cases share one base and the list is const.
        std::vector<uint8_t> bytes = h.base;
        h.patch(bytes);
        const std::string path = dir.file(h.name);
        WriteBytes(path, bytes);
        for (int alphaMode : {0, 2}) {
            CIplImage img;
            // Both captures must end before the next round starts new ones, and before the checks,
            // whose failure text would otherwise be swallowed.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int viaReader = load(img, path, alphaMode, 1, false, nullptr);
            CIplImage viaLoad;
            const int dispatched = viaLoad.Load(path, alphaMode);
            testing::internal::GetCapturedStderr();
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(viaReader, 0) << h.name;
            EXPECT_EQ(dispatched, 0) << h.name;
            // Emptiness is asked of the dispatcher's image; for the direct reader the return value
            // is what counts.
            EXPECT_FALSE(viaLoad.IsValid()) << h.name;
            if (!h.message.empty()) {
                // The text holds the output of both loads, so a warning from either one satisfies
                // the search.
                EXPECT_NE(out.find("img_warning : " + h.message), std::string::npos) << h.name << ": " << out;
            }
        }
    }
}

} // namespace

TEST(HostileFilesTest, Bmp)
{
    const std::vector<uint8_t> rgb = MakeBmp(ColourPicture(16, 8, false), {24});
    const std::vector<uint8_t> pal = MakeBmp(IndexedPicture(16, 8, 200), {8});
    const std::vector<uint8_t> rle = MakeBmp(IndexedPicture(16, 8, 200), {8, 1});
    // Header offsets patched here: 10 pixel data, 14 header size, 18 width, 22 height, 28 bits per
    // pixel. 0x10010 keeps the true width 16 in its low 16 bits, so a check on a truncated value
    // would miss it. 32768 x 32768 at 4 bytes is exactly 2^32, which wraps to 0 in 32-bit
    // arithmetic.
    const std::vector<Hostile> cases = {
        {"wide.bmp", rgb, [](auto& b) { Set32(b, 18, 40000); }, "Unable to create image"},
        {"wrapped.bmp", rgb, [](auto& b) { Set32(b, 18, 0x10010); }, "Unable to create image"},
        {"huge.bmp", rgb, [](auto& b) { Set32(b, 18, 32768); Set32(b, 22, 32768); Set16(b, 28, 32); },
         "Unable to create image"},
        {"topdown.bmp", rgb, [](auto& b) { Set32(b, 22, uint32_t(-8)); }, "Unable to create image"},
        {"tall-lie.bmp", rgb, [](auto& b) { Set32(b, 22, 30000); }, "Error reading BMP file"},
        {"offset.bmp", rgb, [](auto& b) { Set32(b, 10, 0x7FFFFFF0); }, "Error reading BMP file"},
        {"cut.bmp", rgb, [](auto& b) { b.resize(b.size() - 10); }, "Error reading BMP file"},
        {"header.bmp", rgb, [](auto& b) { Set32(b, 14, 999); }, "Format error or file is not a BMP file"},
        {"bits.bmp", rgb, [](auto& b) { Set16(b, 28, 7); }, "Format error or file is not a BMP file"},
        {"palette.bmp", pal, [](auto& b) { b.resize(80); }, "Error reading RGBQUAD"},
        {"rle-cut.bmp", rle, [](auto& b) { b.resize(b.size() - 20); }, "Error reading BMP file"},
        {"short.bmp", rgb, [](auto& b) { b.resize(20); }, ""},
    };
    RunHostile(cases, LoadBmp);

    // Runs longer than the row are cut at its end, absolute runs too.
    TempDir dir;
    std::vector<uint8_t> overrun = rle;
    // The pixel offset is read from the file because the palette lies before the pixels;
    // everything behind it is replaced.
    const size_t pixels = U32At(overrun, 10);
    overrun.resize(pixels);
    for (int k = 0; k < 7; ++k)
        overrun.insert(overrun.end(), {255, 7, 0, 0});
    // An absolute run of 20 pixels in a row of 16. Twenty is even, so no padding byte follows, and
    // the closing 0, 1 ends the bitmap after eight rows.
    overrun.insert(overrun.end(), {0, 20});
    overrun.insert(overrun.end(), 20, 9);
    overrun.insert(overrun.end(), {0, 1});
    WriteBytes(dir.file("overrun.bmp"), overrun);
    CIplImage img;
    EXPECT_EQ(1, img.Load(dir.file("overrun.bmp"), 0));
}

TEST(HostileFilesTest, Pcx)
{
    const std::vector<uint8_t> colour = MakePcx(ColourPicture(16, 8, false), {8, 3});
    const std::vector<uint8_t> pal = MakePcx(IndexedPicture(16, 8, 256), {8, 1});
    // Offsets 4 and 8 hold the left and right edge, so 10 and 0 give a width of -9. Offset 3 is
    // the bits per pixel, 65 the planes and 66 the bytes per line. A file of 600 bytes cannot hold
    // the 768-byte palette, and 100 bytes are less than the 128-byte header.
    const std::vector<Hostile> cases = {
        {"reversed.pcx", colour, [](auto& b) { Set16(b, 8, 0); Set16(b, 4, 10); }, "Unable to create image"},
        {"huge.pcx", colour, [](auto& b) { Set16(b, 8, 65535); Set16(b, 10, 65535); }, "Unable to create image"},
        {"bits.pcx", colour, [](auto& b) { b[3] = 3; }, "File is not a PCX file"},
        {"planes.pcx", colour, [](auto& b) { b[65] = 2; }, "Error allocating PCX palette"},
        {"deep.pcx", colour, [](auto& b) { b[3] = 4; b[65] = 4; }, "Error allocating PCX palette"},
        {"nopalette.pcx", pal, [](auto& b) { b.resize(600); }, "Error allocating PCX palette"},
        {"cut.pcx", colour, [](auto& b) { b.resize(b.size() / 2); }, "Problems reading PCX file"},
        {"wideline.pcx", colour, [](auto& b) { Set16(b, 66, 65535); }, "Problems reading PCX file"},
        {"header.pcx", colour, [](auto& b) { b.resize(100); }, ""},
    };
    RunHostile(cases, LoadPcx);
}

TEST(HostileFilesTest, Targa)
{
    const std::vector<uint8_t> colour = MakeTga(ColourPicture(16, 8, false), {2, 24});
    const std::vector<uint8_t> rle = MakeTga(ColourPicture(16, 8, false), {10, 24});
    const std::vector<uint8_t> mapped = MakeTga(IndexedPicture(16, 8, 100), {1, 8});
    // No Targa case expects a warning, just the refusal. The height 0xFFFF is -1 as a signed
    // 16-bit number, and an id of 255 bytes after the 18-byte header needs 273 bytes where 100 are
    // left.
    const std::vector<Hostile> cases = {
        {"zero.tga", colour, [](auto& b) { Set16(b, 12, 0); }, ""},
        {"negative.tga", colour, [](auto& b) { Set16(b, 14, 0xFFFF); }, ""},
        {"huge.tga", colour, [](auto& b) { Set16(b, 12, 32767); Set16(b, 14, 32767); }, ""},
        {"id.tga", colour, [](auto& b) { b[0] = 255; b.resize(100); }, ""},
        {"map.tga", mapped, [](auto& b) { Set16(b, 5, 65535); }, ""},
        {"cut.tga", colour, [](auto& b) { b.resize(b.size() - 1); }, ""},
        {"rle-cut.tga", rle, [](auto& b) { b.resize(b.size() - 5); }, ""},
        {"type.tga", colour, [](auto& b) { b[2] = 32; }, ""},
        {"depth.tga", mapped, [](auto& b) { b[16] = 16; }, ""},
    };
    RunHostile(cases, LoadTga);
}

TEST(HostileFilesTest, Tiff)
{
    TempDir dir;
    TiffSpec s;
    // 64 rows in strips of 4 make 16 strips, so the data is spread over many pieces.
    s.rowsPerStrip = 4;
    ASSERT_TRUE(MakeTiff(dir.file("ok.tif"), ColourPicture(64, 64, false), s));
    const std::vector<uint8_t> ok = ReadBytes(dir.file("ok.tif"));
    ASSERT_TRUE(MakeTiff(dir.file("wide.tif"), ColourPicture(40000, 1, false), s));
    const std::vector<uint8_t> wide = ReadBytes(dir.file("wide.tif"));
    // The wide file goes in unpatched: it is well formed and refused for its 40000 columns.
    const std::vector<Hostile> cases = {
        {"cut.tif", ok, [](auto& b) { b.resize(b.size() / 2); }, ""},
        {"wide.tif", wide, [](auto&) {}, "Sorry, can not handle this image"},
        {"head.tif", ok, [](auto& b) { b.resize(10); }, ""},
    };
    RunHostile(cases, LoadTiff);
}
