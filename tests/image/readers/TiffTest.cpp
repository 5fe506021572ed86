// TIFF files written with libtiff's own writer in every layout the reader
// converts, compared with the pictures they hold; the edge cases of grey,
// palette, resolution, orientation and factor; the writer read back by
// libtiff's tools and by the reader.
#include "FileTestSupport.h"
#include "ReaderFiles.h"
#include "TestEnv.h"

#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "image/TiffFile.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>

using namespace tvx::image;
using namespace tvx::test;

namespace {

// Expected red, green, blue of picture pixel (x, y) in the file's layout.
using Expect = std::array<int, 3> (*)(const TestPicture&, int, int, const TiffSpec&);

// Gives the picture's own red, green and blue. The palette, RGB, CMYK and YCbCr cases all use it,
// so whatever the file's layout, the reader has to arrive back at these colours.
std::array<int, 3> Colours(const TestPicture& p, int x, int y, const TiffSpec&)
{
    const uint8_t* c = p.At(x, y);
    return {c[0], c[1], c[2]};
}

// Turns an index, which grey files hold as the sample itself, into the 8-bit level expected after
// loading. With 2 bits the largest sample is 3, so index 1 gives 1 * 255 / 3 = 85 when 0 is black
// and (3 - 1) * 255 / 3 = 170 when 0 is white. For 1, 2, 4 and 8 bits the largest sample (1, 3,
// 15, 255) divides 255 exactly, which is why these cases can demand a tolerance of 0.
std::array<int, 3> GreyLevels(const TestPicture& p, int x, int y, const TiffSpec& s)
{
    const int max = (1 << s.bits) - 1;
    const int v = p.index[size_t(y) * p.w + x];
    const int g = s.photometric == PHOTOMETRIC_MINISWHITE ? (max - v) * 255 / max : v * 255 / max;
    return {g, g, g};
}

// One row of the table that CheckCase works through. The rows are filled by position, so a change
// in the order of the fields has to be made in each push_back as well.
struct TiffCase {
    // Also the stem of the file in the shared folder, so each case needs its own.
    std::string name;
    TiffSpec spec;
    // Picks the source picture: palette indices when true, full-colour pixels otherwise. It has to
    // be true with GreyLevels, which reads the indices.
    bool indexed;
    Expect expect;
    int tolerance;  // largest difference of a component; -1: a lossy file, mean below 6
};

// Blocks of 4 x 2 pixels of one colour, so that subsampled chrominance is exact.
TestPicture Blocky(TestPicture p)
{
    // Each pixel takes the colour of its block's top-left corner: (6, 3) copies (4, 2). Working in
    // place is possible because a corner keeps its own colour, so later pixels of the block still
    // read the original. The 4 x 2 block holds whole chrominance cells of every subsampling tried
    // here, from 1 x 1 to 4 x 2.
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            std::copy_n(p.At(x / 4 * 4, y / 2 * 2), 4, &p.rgba[(size_t(y) * p.w + x) * 4]);
    return p;
}

// Writes one file, loads it and compares every pixel. A failed ASSERT returns from this function
// only, so the caller's loop goes on with the next case.
void CheckCase(const TempDir& dir, const TiffCase& c)
{
    // The count matters to indexed pictures only. An 8-bit palette file uses 200 of its 256
    // entries; grey files use every level, 2 for 1 bit up to 256 for 8 bits.
    const int colours = c.spec.photometric == PHOTOMETRIC_PALETTE ? std::min(1 << c.spec.bits, 200) : 1 << std::min(c.spec.bits, 8);
    // 45 x 37 is a multiple of none of the unit sizes: a 1-bit row ends 5 bits into its sixth
    // byte, and with 16-pixel tiles the last column of tiles holds 13 pixels and the last row of
    // tiles 5 lines. Padding taken for pixels would therefore show.
    TestPicture p = c.indexed ? IndexedPicture(45, 37, colours) : ColourPicture(45, 37, c.spec.spp == 4);
    if (c.spec.photometric == PHOTOMETRIC_YCBCR)
        p = Blocky(p);
    // This replaces the blocks made above. The largest values, 44 * 5 = 220 and 36 * 6 = 216,
    // still fit a byte, so the ramps never wrap into a hard edge.
    if (c.spec.compression == COMPRESSION_JPEG)  // smooth, as photos are
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x)
                std::copy_n(std::array<uint8_t, 4>{uint8_t(x * 5), uint8_t(y * 6), 128, 255}.data(), 4,
                            &p.rgba[(size_t(y) * p.w + x) * 4]);
    const std::string path = dir.file(c.name + ".tif");
    ASSERT_TRUE(MakeTiff(path, p, c.spec)) << c.name;
    int w = 0, h = 0;
    EXPECT_EQ(SniffImageType(path, w, h, nullptr), ImageTypeTiff) << c.name;
    EXPECT_EQ(w, 45);
    CIplImage img;
    // Both captures are ended before the result is asserted: an early return with one still
    // running would make the next case start a second capture, which GoogleTest does not allow.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int ok = img.Load(path, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, 1) << c.name << out;
    // Four samples mean alpha only for RGB. A CMYK file also has four, but loads as three
    // channels.
    EXPECT_EQ(img.GetChannels(), c.spec.spp == 4 && c.spec.photometric == PHOTOMETRIC_RGB ? 4 : 3) << c.name;
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const auto want = c.expect(p, x, y, c.spec);
            for (int ch = 0; ch < 3; ++ch) {
                // The loaded image keeps blue first and the expectation red first, hence 2 - ch.
                const int d = std::abs(int(At(img, x, y, 2 - ch)) - want[ch]);
                worst = std::max(worst, d);
                sum += d;
            }
        }
    // For the lossy file single pixels may stray, so the mean over all 45 * 37 * 3 = 4995
    // components is judged instead of the worst one.
    if (c.tolerance >= 0) {
        EXPECT_LE(worst, c.tolerance) << c.name;
    } else {
        EXPECT_LT(sum / (3.0 * p.w * p.h), 6.0) << c.name;
    }
    if (img.GetChannels() == 4) {
        EXPECT_EQ(At(img, 3, 2, 3), p.At(3, 2)[3]) << c.name;
    }
}

} // namespace

TEST(TiffTest, EveryConverterFromLibtiffFiles)
{
    TempDir dir;
    // Sets the three fields that tell the layouts apart; the rest keep TiffSpec's defaults, such
    // as no compression and 16-pixel tiles.
    auto spec = [](int pm, int bits, int spp) {
        TiffSpec s;
        s.photometric = pm;
        s.bits = bits;
        s.spp = spp;
        return s;
    };
    std::vector<TiffCase> cases;
    for (int bits : {1, 2, 4, 8})
        for (int pm : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK})
            cases.push_back({"grey" + std::to_string(bits) + "-" + std::to_string(pm), spec(pm, bits, 1), true, GreyLevels, 0});
    for (int bits : {1, 2, 4, 8})
        cases.push_back({"palette" + std::to_string(bits), spec(PHOTOMETRIC_PALETTE, bits, 1), true, Colours, 0});
    cases.push_back({"rgb8", spec(PHOTOMETRIC_RGB, 8, 3), false, Colours, 0});
    cases.push_back({"rgba8", spec(PHOTOMETRIC_RGB, 8, 4), false, Colours, 0});
    // The expected values are the picture's 8-bit ones, so 16-bit samples must come back to them
    // without any rounding error.
    cases.push_back({"rgb16", spec(PHOTOMETRIC_RGB, 16, 3), false, Colours, 0});
    cases.push_back({"rgba16", spec(PHOTOMETRIC_RGB, 16, 4), false, Colours, 0});
    cases.push_back({"cmyk", spec(PHOTOMETRIC_SEPARATED, 8, 4), false, Colours, 0});
    for (auto [h, v] : {std::pair{1, 1}, {2, 1}, {2, 2}, {4, 2}}) {
        TiffSpec s = spec(PHOTOMETRIC_YCBCR, 8, 3);
        s.subH = h;
        s.subV = v;
        // The tolerance of 3 leaves room for rounding on the way to YCbCr and back; the blocks
        // already rule out errors from shared chrominance.
        cases.push_back({"ycbcr" + std::to_string(h) + std::to_string(v), s, false, Colours, 3});
    }
    // Strips of several rows, tiles, and libtiff's codecs.
    TiffSpec strips = spec(PHOTOMETRIC_RGB, 8, 3);
    // 37 rows make seven strips of 5 and a last one of 2. The LZW case below copies this spec and
    // so has the same short last strip.
    strips.rowsPerStrip = 5;
    cases.push_back({"rgb-strips5", strips, false, Colours, 0});
    TiffSpec lzw = strips;
    lzw.compression = COMPRESSION_LZW;
    cases.push_back({"rgb-lzw", lzw, false, Colours, 0});
    TiffSpec tiled = spec(PHOTOMETRIC_RGB, 8, 3);
    tiled.tiled = true;
    cases.push_back({"rgb-tiled", tiled, false, Colours, 0});
    TiffSpec tiledGrey = spec(PHOTOMETRIC_MINISBLACK, 4, 1);
    tiledGrey.tiled = true;
    tiledGrey.compression = COMPRESSION_ADOBE_DEFLATE;
    cases.push_back({"grey4-tiled-deflate", tiledGrey, true, GreyLevels, 0});
    TiffSpec tiledYcc = spec(PHOTOMETRIC_YCBCR, 8, 3);
    tiledYcc.tiled = true;
    tiledYcc.subH = tiledYcc.subV = 1;
    cases.push_back({"ycbcr-tiled", tiledYcc, false, Colours, 3});
    TiffSpec jpeg = spec(PHOTOMETRIC_YCBCR, 8, 3);
    jpeg.compression = COMPRESSION_JPEG;
    // libtiff's JPEG codec needs strips of a multiple of 8 rows times the vertical subsampling,
    // here the default 2, so 16 is the smallest that works.
    jpeg.rowsPerStrip = 16;
    cases.push_back({"ycbcr-jpeg", jpeg, false, Colours, -1});
    TiffSpec packbits = spec(PHOTOMETRIC_PALETTE, 8, 1);
    packbits.compression = COMPRESSION_PACKBITS;
    cases.push_back({"palette-packbits", packbits, true, Colours, 0});
    for (const TiffCase& c : cases)
        CheckCase(dir, c);
}

TEST(TiffTest, GreyPaletteAndResolutionEdgeCases)
{
    TempDir dir;
    // 1-bit min-is-white: 0 bits white, 1 bits black.
    TestPicture bw = IndexedPicture(20, 10, 2);
    TiffSpec s;
    s.photometric = PHOTOMETRIC_MINISWHITE;
    s.bits = 1;
    s.spp = 1;
    s.resolutionUnit = RESUNIT_CENTIMETER;
    s.resolution = 118.11f;
    ASSERT_TRUE(MakeTiff(dir.file("bw.tif"), bw, s));
    CIplImage img;
    ASSERT_EQ(1, img.Load(dir.file("bw.tif"), 0));
    EXPECT_EQ(img.GetChannels(), 3);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(At(img, x, 0, 0), bw.index[x] ? 0 : 255);
    int dx = 0, dy = 0;
    img.GetDpi(dx, dy);
    // 118.11 per centimetre times 2.54 is 299.9994 per inch, and the expected 299 pins down that
    // the reader cuts the fraction off instead of rounding.
    EXPECT_EQ(dx, 299);
    EXPECT_EQ(dy, 299);

    // A 16-bit colour map whose entry 0 is 65535 gives white for index 0.
    TestPicture pal = IndexedPicture(8, 4, 4);
    pal.palette[0] = {255, 255, 255};
    TiffSpec ps;
    ps.photometric = PHOTOMETRIC_PALETTE;
    ps.spp = 1;
    ASSERT_TRUE(MakeTiff(dir.file("pal16.tif"), pal, ps));
    ASSERT_EQ(1, img.Load(dir.file("pal16.tif"), 0));
    EXPECT_EQ(At(img, 0, 0, 0), 255);
    EXPECT_EQ(At(img, 0, 0, 2), 255);

    // An 8-bit colour map is used as it stands, with libtiff's warning.
    ps.colormap16 = false;
    ASSERT_TRUE(MakeTiff(dir.file("pal8.tif"), pal, ps));
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, img.Load(dir.file("pal8.tif"), 0));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning, Assuming 8-bit colormap.\n"), std::string::npos);
    EXPECT_EQ(At(img, 0, 0, 1), 255);

    // No photometric tag: 3 samples are RGB, with the warning.
    TestPicture colour = ColourPicture(6, 6, false);
    TiffSpec none;
    none.omitPhotometric = true;
    ASSERT_TRUE(MakeTiff(dir.file("nopm.tif"), colour, none));
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, img.Load(dir.file("nopm.tif"), 0));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No \"PhotometricInterpretation\" tag, assuming default value"),
              std::string::npos);
    // Channel 2 is red, so this fails if the samples are taken in the wrong order.
    EXPECT_EQ(At(img, 2, 3, 2), colour.At(2, 3)[0]);
}

TEST(TiffTest, OrientationFactorAndRefusals)
{
    TempDir dir;
    const TestPicture colour = ColourPicture(101, 9, false);
    TiffSpec s;
    s.orientation = ORIENTATION_BOTRIGHT;
    ASSERT_TRUE(MakeTiff(dir.file("o3.tif"), colour, s));
    CIplImage img;
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, img.Load(dir.file("o3.tif"), 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": Warning, using bottom-left orientation.\n"), std::string::npos) << err;
    // First and last occurrence coincide when the word stands once. They would also coincide if it
    // were missing, which the check above excludes.
    EXPECT_EQ(err.find("orientation"), err.rfind("orientation"));  // one warning
    // The first file row is the bottom line.
    EXPECT_EQ(At(img, 5, 8, 2), colour.At(5, 0)[0]);
    EXPECT_EQ(At(img, 5, 0, 2), colour.At(5, 8)[0]);

    // Factor 2 on 101 pixels: 50 wide, the last file column not placed.
    s.orientation = ORIENTATION_TOPLEFT;
    ASSERT_TRUE(MakeTiff(dir.file("wide.tif"), colour, s));
    ASSERT_EQ(1, img.Load(dir.file("wide.tif"), 0, 2));
    // 101 / 2 = 50, so the kept columns are 0, 2, ... 98. Column 100 would land at position 50,
    // one past the end.
    EXPECT_EQ(img.GetWidth(), 50);
    EXPECT_EQ(img.GetHeight(), 4);
    // Rows kept count back from row 2 x 4 - 1 = 7: rows 1, 3, 5, 7.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(At(img, 49, y, 2), colour.At(98, 2 * y + 1)[0]);

    struct Refusal {
        std::string name;
        TiffSpec spec;
        std::string message;
    };
    TiffSpec planar;
    planar.planar = PLANARCONFIG_SEPARATE;
    TiffSpec ink;
    ink.photometric = PHOTOMETRIC_SEPARATED;
    ink.spp = 4;
    ink.inkSet = 2;
    // 16 bits are converted for RGB but refused for grey.
    TiffSpec grey16;
    grey16.photometric = PHOTOMETRIC_MINISBLACK;
    grey16.bits = 16;
    grey16.spp = 1;
    TiffSpec flat;
    flat.photometric = PHOTOMETRIC_MINISBLACK;
    flat.spp = 1;
    flat.maxValue = 0;  // range 0
    const std::vector<Refusal> refusals = {
        {"planar", planar, "Sorry, can not handle bit plane images"},
        {"ink", ink, "Sorry, can not handle non CMYK separated images"},
        {"grey16", grey16, "Can not handle format"},
        {"flat", flat, "Can not handle format"},
    };
    for (const Refusal& r : refusals) {
        // A fresh image for each file, so that the IsValid check below cannot see a picture left
        // from an earlier load.
        CIplImage img;
        const TestPicture p = IndexedPicture(8, 8, 2);
        ASSERT_TRUE(MakeTiff(dir.file(r.name + ".tif"), p, r.spec)) << r.name;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Calls the TIFF reader directly, so the single warning counted below is its own.
        EXPECT_EQ(0, LoadTiff(img, dir.file(r.name + ".tif"), 0, 1, false, nullptr)) << r.name;
        testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("img_warning : " + r.message), std::string::npos) << r.name << out;
        EXPECT_EQ(WarningCount(out), 1) << r.name;
        EXPECT_FALSE(img.IsValid());
    }
}

TEST(TiffTest, SaveReadBackByLibtiffToolsAndReader)
{
    TempDir dir;
    for (bool alpha : {false, true}) {
        CIplImage img;
        ASSERT_TRUE(MakePicture(img, 61, 33, alpha));
        // Two different values, so that swapped axes would be noticed.
        img.SetDpi(300, 200);
        const std::string path = dir.file(alpha ? "a.tif" : "rgb.tif");
        ASSERT_EQ(1, img.Save(path, ImageTypeTiff, true, 90));
        CIplImage back;
        ASSERT_EQ(1, back.Load(path, 1));
        EXPECT_EQ(back.GetChannels(), alpha ? 4 : 3);
        EXPECT_EQ(MeanDiff(img, back, alpha ? 4 : 3), 0.0);
        int dx = 0, dy = 0;
        back.GetDpi(dx, dy);
        EXPECT_EQ(dx, 300);
        EXPECT_EQ(dy, 200);
        // libtiff's own reader: the same top-left pixel.
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::vector<uint32_t> raster(61 * 33);
        // Asking for top-left order makes raster[0] the top-left pixel and raster[60] the last of
        // the same row; libtiff's plain call would start at the bottom.
        ASSERT_EQ(1, TIFFReadRGBAImageOriented(tif, 61, 33, raster.data(), ORIENTATION_TOPLEFT, 0));
        TIFFClose(tif);
        // (libtiff hands out alpha premultiplied.)
        const int a = alpha ? At(img, 0, 0, 3) : 255;
        EXPECT_NEAR(int(TIFFGetR(raster[0])), At(img, 0, 0, 2) * a / 255, 1);
        EXPECT_NEAR(int(TIFFGetB(raster[60])), At(img, 60, 0, 0) * a / 255, 1);
        EXPECT_EQ(int(TIFFGetA(raster[0])), a);
        const char* tiffinfo = "/usr/bin/tiffinfo";
        // The tool is an extra check, passed over on machines that do not have it.
        if (std::filesystem::exists(tiffinfo)) {
            EXPECT_TRUE(RunProgram({tiffinfo, path}));
        }
    }
    // A file that cannot be made leaves nothing.
    CIplImage img;
    ASSERT_TRUE(MakePicture(img, 4, 4));
    testing::internal::CaptureStdout();
    // The parent folder does not exist, so the file cannot be opened; the save has to report 0 and
    // must not create the folder.
    EXPECT_EQ(0, img.Save(dir.file("missing/x.tif"), ImageTypeTiff, false, 90));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}
