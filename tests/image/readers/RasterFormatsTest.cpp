// BMP, PCX and Targa files of every depth, compression and palette form,
// made by the generator, loaded through the dispatcher, compared with the
// picture they hold and, where Pillow is installed, with what it reads.
#include "FileTestSupport.h"
#include "ReaderFiles.h"
#include "TestEnv.h"

#include "image/BmpPcxTga.h"
#include "image/ImageFile.h"
#include "image/IplImage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace tvx::image;
using namespace tvx::test;

namespace {

// Expected colour component of the picture after the file's quantisation.
uint8_t Quantise(uint8_t v, int bits)
{
    // The dropped low bits come back as zeros, not as copies of the high ones: at 5 bits 255
    // becomes 248 and 203 becomes 200.
    return bits >= 8 ? v : uint8_t((v >> (8 - bits)) << (8 - bits));
}

// Bits the file keeps of each colour. The default of 8 demands an exact match, so an empty layout
// means no loss.
struct Layout {
    int red = 8, green = 8, blue = 8;
};

// Every pixel of the image (at factor f, the picture's pixel at (f x, row(y)))
// against the picture.
void ExpectPicture(const CIplImage& img, const TestPicture& p, Layout q, int factor, bool bottomUpRows,
                   const std::string& what)
{
    // A failed ASSERT leaves this function and not its caller, so the remaining cases still run.
    ASSERT_TRUE(img.IsValid()) << what;
    // The division rounds down: 37 x 23 at factor 3 gives 12 x 7.
    ASSERT_EQ(img.GetWidth(), p.w / factor) << what;
    ASSERT_EQ(img.GetHeight(), p.h / factor) << what;
    // The limit is tested per pixel, not per channel, so a badly wrong image gives at most seven
    // reports.
    int bad = 0;
    for (int y = 0; y < img.GetHeight() && bad < 5; ++y)
        for (int x = 0; x < img.GetWidth() && bad < 5; ++x) {
            // Rows are kept counting from the file's first stored row.
            const int py = bottomUpRows ? p.h - 1 - (img.GetHeight() - 1 - y) * factor : y * factor;
            // With 23 rows at factor 3, image row 6 is picture row 22 for a bottom-up file and 18
            // for a top-down one, and row 0 is 4 or 0. At factor 1 both forms give y itself, so a
            // wrong row flag shows up in the reduced load.
            const uint8_t* c = p.At(x * factor, py);
            // The picture stores red first and the image blue first, hence the reversed indexes.
            const uint8_t want[3] = {Quantise(c[2], q.blue), Quantise(c[1], q.green), Quantise(c[0], q.red)};
            for (int ch = 0; ch < 3; ++ch)
                if (At(img, x, y, ch) != want[ch]) {
                    // The casts to int make the message show numbers; uint8_t would print as
                    // characters.
                    ADD_FAILURE() << what << " at " << x << "," << y << " channel " << ch << ": "
                                  << int(At(img, x, y, ch)) << " != " << int(want[ch]);
                    ++bad;
                }
        }
}

// Pillow's reading of the file as top-down red, green, blue, when Pillow exists.
bool PillowReads(const std::string& path, const std::string& ppm, int& w, int& h, std::vector<uint8_t>& rgb)
{
    // Static, so Python is started for this question once per test process and not once per file.
    static const bool available = RunProgram({"/usr/bin/python3", "-c", "import PIL"});
    if (!available)
        return false;
    // Layouts Pillow does not read are left out.
    const char* script = "import sys\nfrom PIL import Image\ntry:\n"
                         "    Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\n"
                         "except Exception:\n    sys.exit(1)\n";
    // The ppm path is reused from file to file. It is read after a successful conversion, so a
    // failed one cannot be compared with the previous file's pixels.
    return RunProgram({"/usr/bin/python3", "-c", script, path, ppm}) && ReadPpm(ppm, w, h, rgb);
}

// Our 3-channel load against Pillow's, within tol.
void ExpectSameAsPillow(const TempDir& dir, const std::string& path, int tol, const std::string& what)
{
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // Without a reading from Pillow there is nothing to compare, and the case passes on the other
    // checks alone.
    if (!PillowReads(path, dir.file("pillow.ppm"), w, h, rgb))
        return;
    CIplImage img;
    ASSERT_EQ(1, img.Load(path, 0)) << what;
    ASSERT_EQ(img.GetWidth(), w) << what;
    ASSERT_EQ(img.GetHeight(), h) << what;
    // Keeps the largest difference of all samples, so one failure line reports the worst pixel
    // instead of thousands. Index 2 - c turns Pillow's red, green, blue into the image's order.
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(At(img, x, y, 2 - c)) - int(rgb[(size_t(y) * w + x) * 3 + c])));
    EXPECT_LE(worst, tol) << what << " differs from Pillow's reading";
}

// One generated file and what loading it must give. The picture is the expected result, which may
// differ from the one the file was made from, as with two-colour PCX.
struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    TestPicture picture;
    Layout layout;
    int type;
    // Tells which end the stored rows start from, and with it which picture rows a reduced load
    // keeps.
    bool bottomUp;
    // Set when the file's own alpha must survive; otherwise alpha mode 1 has to give three
    // channels.
    bool fileAlpha;
};

// Takes each file through type detection, loads at factor 1 and 3 in alpha mode 1, a load in mode
// 2, and the comparison with Pillow.
void RunCases(const std::vector<Case>& cases)
{
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        WriteBytes(path, c.bytes);
        int w = 0, h = 0;
        // Detection must report the full size, before any loading or reduction.
        EXPECT_EQ(SniffImageType(path, w, h, nullptr), c.type) << c.name;
        EXPECT_EQ(w, c.picture.w) << c.name;
        EXPECT_EQ(h, c.picture.h) << c.name;
        // 3 divides neither 37 nor 23, the size of most pictures here, so leftover rows and
        // columns are covered too.
        for (int factor : {1, 3}) {
            CIplImage img;
            testing::internal::CaptureStdout();
            const int ok = img.Load(path, 1, factor);
            const std::string out = testing::internal::GetCapturedStdout();
            // The reader's captured output is attached to the failure, since it would otherwise be
            // lost.
            ASSERT_EQ(ok, 1) << c.name << " factor " << factor << out;
            EXPECT_EQ(img.GetChannels(), c.fileAlpha ? 4 : 3) << c.name;
            ExpectPicture(img, c.picture, c.layout, factor, c.bottomUp, c.name + " factor " + std::to_string(factor));
            // Colours are compared for the whole picture, alpha at one pixel. At factor 1 the row
            // worked out here is 0 for both row orders.
            if (c.fileAlpha && factor == 1) {
                EXPECT_EQ(At(img, 1, 0, 3), c.picture.At(1, c.bottomUp ? c.picture.h - 1 - (img.GetHeight() - 1) : 0)[3])
                    << c.name;
            }
        }
        CIplImage four;
        // Mode 2 gives four channels whatever the file holds; without alpha in the file the fourth
        // must be opaque.
        ASSERT_EQ(1, four.Load(path, 2, 1)) << c.name;
        EXPECT_EQ(four.GetChannels(), 4) << c.name;
        if (!c.fileAlpha) {
            EXPECT_EQ(At(four, 0, 0, 3), 255) << c.name;
        }
        // Five-bit colours are filled with zeros here, while another reader may stretch them over
        // the full range: 31 is then 248 against 255, a gap of 7. Files with 8 bits per colour
        // must agree exactly.
        ExpectSameAsPillow(dir, path, c.layout.green < 8 || c.layout.red < 8 ? 8 : 0, c.name);
    }
}

} // namespace

TEST(RasterFormatsTest, BmpEveryDepthAndCompression)
{
    // The odd width tests row padding: 37 one-bit pixels take 5 bytes with 3 bits unused, and 37
    // pixels of 24 bits take 111 bytes, padded to 112.
    const TestPicture two = IndexedPicture(37, 23, 2);
    const TestPicture sixteen = IndexedPicture(37, 23, 16);
    const TestPicture many = IndexedPicture(37, 23, 200);
    const TestPicture colour = ColourPicture(37, 23, false);
    const TestPicture alpha = ColourPicture(37, 23, true);
    // A 16-bit file without bit fields is 5-5-5; the 5-6-5 form needs compression 3 and its masks.
    const Layout l555{5, 5, 5}, l565{5, 6, 5};
    std::vector<Case> cases = {
        {"1bit.bmp", MakeBmp(two, {1}), two, {}, ImageTypeBmp, true, false},
        {"1bit-core.bmp", MakeBmp(two, {1, 0, true}), two, {}, ImageTypeBmp, true, false},
        {"4bit.bmp", MakeBmp(sixteen, {4}), sixteen, {}, ImageTypeBmp, true, false},
        {"4bit-rle.bmp", MakeBmp(sixteen, {4, 2}), sixteen, {}, ImageTypeBmp, true, false},
        {"8bit.bmp", MakeBmp(many, {8}), many, {}, ImageTypeBmp, true, false},
        {"8bit-core.bmp", MakeBmp(many, {8, 0, true}), many, {}, ImageTypeBmp, true, false},
        {"8bit-rle.bmp", MakeBmp(many, {8, 1}), many, {}, ImageTypeBmp, true, false},
        {"8bit-fewcolours.bmp", MakeBmp(sixteen, {8, 0, false, false, 16}), sixteen, {}, ImageTypeBmp, true, false},
        {"16bit.bmp", MakeBmp(colour, {16}), colour, l555, ImageTypeBmp, true, false},
        {"16bit-565.bmp", MakeBmp(colour, {16, 3, false, true}), colour, l565, ImageTypeBmp, true, false},
        {"24bit.bmp", MakeBmp(colour, {24}), colour, {}, ImageTypeBmp, true, false},
        {"24bit-core.bmp", MakeBmp(colour, {24, 0, true}), colour, {}, ImageTypeBmp, true, false},
        {"32bit.bmp", MakeBmp(alpha, {32}), alpha, {}, ImageTypeBmp, true, true},
        {"32bit-fields.bmp", MakeBmp(alpha, {32, 3}), alpha, {}, ImageTypeBmp, true, true},
    };
    RunCases(cases);
}

TEST(RasterFormatsTest, BmpResolutionFullRangeGreenAndOddCases)
{
    TempDir dir;
    // 5-6-5: green keeps its six bits.
    TestPicture green = ColourPicture(4, 2, false);
    // Greens run 252, 248 and so on down to 224, with red and blue at 0. With five bits the first
    // two would both become 248, so the pair shows whether the sixth bit survives.
    for (int i = 0; i < 8; ++i) {
        green.rgba[i * 4] = 0;
        green.rgba[i * 4 + 1] = uint8_t(252 - i * 4);
        green.rgba[i * 4 + 2] = 0;
    }
    WriteBytes(dir.file("g.bmp"), MakeBmp(green, {16, 3, false, true, 0, 3780}));
    CIplImage img;
    ASSERT_EQ(1, img.Load(dir.file("g.bmp"), 0));
    EXPECT_EQ(At(img, 0, 0, 1), 252);
    EXPECT_EQ(At(img, 1, 0, 1), 248);  // a step of 4: six bits
    // 3780 pixels per metre times 0.0254 is 96.01, rounded to 96.
    int dx = 0, dy = 0;
    img.GetDpi(dx, dy);
    EXPECT_EQ(dx, 96);  // 3780 pixels per metre
    EXPECT_EQ(dy, 96);

    // Compression 4 (JPEG in a BMP): no pixel data, but an image of its size.
    std::vector<uint8_t> jpegInBmp = MakeBmp(ColourPicture(8, 8, false), {24});
    // Byte 30 is the low byte of the compression field; the rest of the file stays an ordinary
    // 24-bit BMP.
    jpegInBmp[30] = 4;
    WriteBytes(dir.file("c4.bmp"), jpegInBmp);
    // The same image object is loaded again, so the new width of 8 also shows that the earlier 4 x
    // 2 picture was replaced.
    ASSERT_EQ(1, img.Load(dir.file("c4.bmp"), 0));
    EXPECT_EQ(img.GetWidth(), 8);
    EXPECT_EQ(At(img, 3, 3, 0), 0);

    // A 32-bit file whose fourth byte is 0 everywhere is opaque.
    TestPicture clear = ColourPicture(5, 5, false);
    // Starts at 3 and steps by 4, which touches the alpha bytes and leaves the colours alone.
    for (size_t i = 3; i < clear.rgba.size(); i += 4)
        clear.rgba[i] = 0;
    WriteBytes(dir.file("x32.bmp"), MakeBmp(clear, {32}));
    // In mode 1 the file still counts as having four channels, but taking its zeros literally
    // would make the picture invisible.
    ASSERT_EQ(1, img.Load(dir.file("x32.bmp"), 1));
    EXPECT_EQ(img.GetChannels(), 4);
    EXPECT_EQ(At(img, 2, 2, 3), 255);
}

TEST(RasterFormatsTest, PcxEveryDepthAndPlanes)
{
    const TestPicture two = IndexedPicture(37, 23, 2);
    // Two colours are black and white whatever the header says.
    TestPicture bw = two;
    // The file is made from the coloured picture and compared with this black and white copy,
    // whose pixels are rewritten to agree with its palette.
    bw.palette = {{0, 0, 0}, {255, 255, 255}};
    for (size_t i = 0; i < bw.index.size(); ++i) {
        const uint8_t v = bw.index[i] ? 255 : 0;
        bw.rgba[4 * i] = bw.rgba[4 * i + 1] = bw.rgba[4 * i + 2] = v;
    }
    const TestPicture four = IndexedPicture(37, 23, 4);
    const TestPicture sixteen = IndexedPicture(37, 23, 16);
    const TestPicture many = IndexedPicture(37, 23, 256);
    const TestPicture colour = ColourPicture(37, 23, false);
    // Files of some 300 KB coded in runs of one, one with a literal first
    // byte: in one of the two a run's header ends a buffer of the reader's
    // input and its value starts the next.
    TestPicture large = ColourPicture(200, 250, false);
    // A byte of 192 or more would read as a run header in PCX, so the first one is set to a value
    // that can stand as a literal.
    large.rgba[0] = 10;
    // 200 x 250 pixels of 3 bytes are 150000 samples, and a run of one takes two bytes, hence the
    // 300 KB.
    PcxSpec runs{8, 3};
    runs.runsOfOne = true;
    PcxSpec runsAfterLiteral = runs;
    // The single literal moves each later pair by one byte: pairs that started at even offsets
    // after the 128-byte header now start at odd ones. An input buffer of even size is thus split
    // inside a pair in one of the two files.
    runsAfterLiteral.leadLiterals = 1;
    std::vector<Case> cases = {
        {"24bit-runs-of-one.pcx", MakePcx(large, runs), large, {}, ImageTypePcx, false, false},
        {"24bit-runs-after-literal.pcx", MakePcx(large, runsAfterLiteral), large, {}, ImageTypePcx, false, false},
        {"1bit.pcx", MakePcx(two, {1, 1}), bw, {}, ImageTypePcx, false, false},
        {"2bit.pcx", MakePcx(four, {2, 1}), four, {}, ImageTypePcx, false, false},
        {"4bit.pcx", MakePcx(sixteen, {4, 1}), sixteen, {}, ImageTypePcx, false, false},
        {"1bit-4planes.pcx", MakePcx(sixteen, {1, 4}), sixteen, {}, ImageTypePcx, false, false},
        {"2bit-2planes.pcx", MakePcx(sixteen, {2, 2}), sixteen, {}, ImageTypePcx, false, false},
        {"8bit.pcx", MakePcx(many, {8, 1}), many, {}, ImageTypePcx, false, false},
        {"8bit-padded.pcx", MakePcx(many, {8, 1, 7}), many, {}, ImageTypePcx, false, false},
        {"24bit.pcx", MakePcx(colour, {8, 3}), colour, {}, ImageTypePcx, false, false},
        {"24bit-padded.pcx", MakePcx(colour, {8, 3, 3}), colour, {}, ImageTypePcx, false, false},
    };
    RunCases(cases);

    // A fourth plane is left out of the colours; its dpi is the header's.
    TempDir dir;
    // Written apart from the table because the fourth plane must not be taken for alpha or disturb
    // the three colours.
    WriteBytes(dir.file("32.pcx"), MakePcx(colour, {8, 4}));
    CIplImage img;
    ASSERT_EQ(1, img.Load(dir.file("32.pcx"), 1));
    ExpectPicture(img, colour, {}, 1, false, "4 planes");
    int dx = 0, dy = 0;
    img.GetDpi(dx, dy);
    EXPECT_EQ(dx, 150);
}

TEST(RasterFormatsTest, PcxFactorThreeAndAppendedPreview)
{
    TempDir dir;
    const TestPicture many = IndexedPicture(100, 40, 256);
    const std::string path = dir.file("photo.pcx");
    WriteBytes(path, MakePcx(many, {8, 1}));
    CIplImage img;
    ASSERT_EQ(1, img.Load(path, 0, 3));
    // 100 columns at factor 3 leave 33; the last column is dropped.
    EXPECT_EQ(img.GetWidth(), 33);
    ExpectPicture(img, many, {}, 3, false, "factor 3");

    // With a preview appended, the palette is still found before it.
    CIplImage shown;
    testing::internal::CaptureStdout();
    // Making the preview changes the file on disk by appending to it, which is what the rest of
    // this test relies on.
    ASSERT_EQ(1, shown.LoadPreview(path, 2, true, 64));
    testing::internal::GetCapturedStdout();
    ImageContainer c;
    {
        // Confirms that the preview really was appended; without it the last load would merely
        // repeat the plain case.
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_TRUE(ReadImageContainer(fd, c));
        ::close(fd);
    }
    ASSERT_TRUE(c.hasPreview);
    CIplImage full;
    // An 8-bit PCX keeps its palette in the final 769 bytes, marker included. With more data
    // behind it, a reader that counts back from the end of the file would take preview bytes for
    // colours.
    ASSERT_EQ(1, full.Load(path, 0));
    ExpectPicture(full, many, {}, 1, false, "with preview");
}

TEST(RasterFormatsTest, TargaEveryTypeAndDepth)
{
    const TestPicture many = IndexedPicture(37, 23, 200);
    const TestPicture grey = IndexedPicture(37, 23, 256, true);
    const TestPicture colour = ColourPicture(37, 23, false);
    const TestPicture alpha = ColourPicture(37, 23, true);
    const Layout l555{5, 5, 5};
    TgaSpec top{2, 24, true};
    TgaSpec rtl{2, 24, false, true};
    // Nine bytes of id stand between the header and the pixels and have to be skipped.
    TgaSpec withId{10, 24, false, false, 9};
    TgaSpec mapped{1, 8};
    mapped.mapEntries = 300;  // longer than the table: skipped past
    // A true-colour file may carry a colour map it does not use; its bytes must be passed over, or
    // the pixels would start too early.
    TgaSpec trueWithMap{2, 24};
    trueWithMap.mapOnTrueColour = true;
    // One case stores its top row first and so has the row flag off; the two orders differ in the
    // factor 3 load. The 15-bit and 16-bit files share the 5-5-5 layout.
    std::vector<Case> cases = {
        {"mapped.tga", MakeTga(many, {1, 8}), many, {}, ImageTypeTarga, true, false},
        {"mapped-rle.tga", MakeTga(many, {9, 8}), many, {}, ImageTypeTarga, true, false},
        {"mapped-300.tga", MakeTga(many, mapped), many, {}, ImageTypeTarga, true, false},
        {"grey.tga", MakeTga(grey, {3, 8}), grey, {}, ImageTypeTarga, true, false},
        {"grey-rle.tga", MakeTga(grey, {11, 8}), grey, {}, ImageTypeTarga, true, false},
        {"16.tga", MakeTga(colour, {2, 16}), colour, l555, ImageTypeTarga, true, false},
        {"15-rle.tga", MakeTga(colour, {10, 15}), colour, l555, ImageTypeTarga, true, false},
        {"24.tga", MakeTga(colour, {2, 24}), colour, {}, ImageTypeTarga, true, false},
        {"24-rle-id.tga", MakeTga(colour, withId), colour, {}, ImageTypeTarga, true, false},
        {"24-top.tga", MakeTga(colour, top), colour, {}, ImageTypeTarga, false, false},
        {"24-map.tga", MakeTga(colour, trueWithMap), colour, {}, ImageTypeTarga, true, false},
        {"32.tga", MakeTga(alpha, {2, 32}), alpha, {}, ImageTypeTarga, true, true},
        {"32-rle.tga", MakeTga(alpha, {10, 32}), alpha, {}, ImageTypeTarga, true, true},
    };
    RunCases(cases);

    // Right-to-left rows and raw against run-length coded: the same image.
    TempDir dir;
    WriteBytes(dir.file("rtl.tga"), MakeTga(colour, rtl));
    WriteBytes(dir.file("raw.tga"), MakeTga(colour, {2, 24}));
    WriteBytes(dir.file("rle.tga"), MakeTga(colour, {10, 24}));
    CIplImage a, b, c;
    ASSERT_EQ(1, a.Load(dir.file("rtl.tga"), 0));
    ASSERT_EQ(1, b.Load(dir.file("raw.tga"), 0));
    ASSERT_EQ(1, c.Load(dir.file("rle.tga"), 0));
    // A mean difference of exactly 0 leaves no room for a single differing sample. The raw file is
    // compared with both others, which ties all three together.
    EXPECT_EQ(MeanDiff(a, b, 3), 0.0);
    EXPECT_EQ(MeanDiff(b, c, 3), 0.0);
}
