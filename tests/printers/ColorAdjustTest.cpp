/*
 * Checks how a printer's colour settings, stored as registry values, turn into changed pixels. A
 * test writes settings into the store, fills a picture, calls ApplyColorAdjust and looks at the
 * pixels; that call reads the store again and changes the picture in place. The contrast and gamma
 * curves and the tone table are also tested directly. The last test takes ApplyColorAdjust as the
 * reference and holds SheetColors to it byte for byte.
 */
#include "FreshStation.h"
#include "TestImages.h"
#include "app/KeyWinApp.h"
#include "image/ColorOps.h"
#include "printers/Printer.h"
#include "printers/RasterSheet.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tvx::printers;
using tvx::registry::Value;

namespace {

// Brand, family and unit id are the parts of the registry path the settings are read from, so
// these strings must stay in step with the key in the fixture and the U1 key in the gamma test.
class ColourUnit : public CPrinter {
public:
    std::string GetBrand() override { return "Test Brand"; }
    std::string GetFamily() override { return "Colour"; }
    std::string GetUnitId() override { return "U1"; }
};

class ColourFixture : public ::testing::Test {
protected:
    void Set(const char* name, int value)
    {
        // Numbers are stored as text, so -100 is written as the string "-100".
        app.Store().SetValue(key, name, Value::Sz(std::to_string(value)));
    }
    void Fill(tvx::image::CIplImage& img)
    {
        // Pixels are blue, green, red. With 64 columns and 8 rows no value wraps: blue ends at 63
        // * 4 = 252, green at 255 - 189 = 66, red at 7 * 30 = 210.
        tvx::test::MakePicture(img, 64, 8, [](int x, int y, uint8_t* p) {
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(255 - x * 3);
            p[2] = static_cast<uint8_t>(y * 30);
        });
    }
    // Declared before app, which takes the address of its store: members are built in this order
    // and destroyed in reverse, so the store outlives app.
    tvx::test::FreshStation station;
    tvx::app::CKeyWinApp app{&station.Store()};
    const std::string key = "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Test Brand\\Colour\\Colors adjustment";
    ColourUnit unit;
};

} // namespace

TEST_F(ColourFixture, NeutralSettingsLeaveEveryPixelUntouched)
{
    tvx::image::CIplImage img, ref;
    Fill(img);
    Fill(ref);
    unit.ApplyColorAdjust(img);
    // Only width * 3 bytes of a row are compared, because padding after the last pixel has no
    // defined content.
    for (int y = 0; y < img.GetHeight(); ++y)
        ASSERT_EQ(std::memcmp(img.GetRowPtr(y), ref.GetRowPtr(y), static_cast<size_t>(img.GetWidth() * 3)), 0);
}

TEST_F(ColourFixture, ContrastExtremesFlattenOrStep)
{
    unit.LoadColorAdjust();
    Set("contrast", -100);
    tvx::image::CIplImage img;
    Fill(img);
    unit.ApplyColorAdjust(img);
    // At contrast -100 each input lands on the middle, 127.5, and the gamma curve then gives the
    // one grey expected in all three channels, whatever colour the pixel had.
    const int grey = static_cast<int>(unit.GammaCurve(127.5f));
    for (int x = 0; x < 64; x += 9)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(tvx::test::PixelAt(img, x, 3)[c], grey);

    Set("contrast", 100);
    // The first adjustment left the picture one flat grey, so the gradient has to be drawn again
    // before the step can be seen.
    Fill(img);
    unit.ApplyColorAdjust(img);
    for (int x = 0; x < 64; ++x) {
        const int blue = tvx::test::PixelAt(img, x, 0)[0];
        // Column 31 holds blue 124 and must drop to 0; column 32 holds 128 and must rise to 255.
        EXPECT_EQ(blue, x * 4 >= 128 ? 255 : 0) << x; // a step at one half, never above 255
    }
}

TEST_F(ColourFixture, ToneTableNeverExceeds255AndGammaIsRereadAtEveryPrint)
{
    unit.LoadColorAdjust();
    tvx::image::CLut lut;
    for (int gamma : {100, 50, 10}) {
        Set("gamma", gamma);
        unit.LoadColorAdjust();
        // 0.5 is the neutral contrast, so the table shows the effect of gamma alone.
        unit.BuildLut(0.5f, lut);
        for (int i = 0; i < 256; ++i) {
            ASSERT_LE(lut.Values()[i], 255) << gamma << " " << i;
            ASSERT_GE(lut.Values()[i], 0);
        }
        EXPECT_EQ(lut.Values()[255], 255);
    }
    EXPECT_EQ(unit.Colors().gamma, 10);
    // A unit key value overrides the family's at the next print.
    app.Store().SetValue("HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Test Brand\\Colour\\U1\\Colors adjustment",
                         "gamma", Value::Dword(100));
    tvx::image::CIplImage img, ref;
    Fill(img);
    Fill(ref);
    // LoadColorAdjust is not called after the new value is written: the adjustment itself has to
    // fetch it. Gamma 100 is neutral, so the picture must also come out unchanged, although the
    // family key still says 10.
    unit.ApplyColorAdjust(img);
    EXPECT_EQ(unit.Colors().gamma, 100);
    EXPECT_EQ(std::memcmp(img.GetRowPtr(2), ref.GetRowPtr(2), 64 * 3), 0);
}

TEST_F(ColourFixture, SaturationZeroGivesGreyAndColourBalanceMovesOneChannel)
{
    unit.LoadColorAdjust();
    Set("saturation", -100);
    tvx::image::CIplImage img;
    Fill(img);
    unit.ApplyColorAdjust(img);
    for (int x = 0; x < 64; x += 7) {
        const uint8_t* p = tvx::test::PixelAt(img, x, 4);
        EXPECT_NEAR(p[0], p[1], 1);
        EXPECT_NEAR(p[1], p[2], 1);
        // Grey is the weighted sum of the original blue, green and red; row 4 has red 120. For x =
        // 7 that is 0.114 * 28 + 0.587 * 234 + 0.299 * 120, about 176.4. The margin covers
        // rounding.
        const double luma = 0.114 * (x * 4) + 0.587 * (255 - x * 3) + 0.299 * (4 * 30);
        EXPECT_NEAR(p[1], luma, 2.5);
    }
}

TEST(ContrastCurve, IdentityAtOneHalfAndEndsFixed)
{
    CPrinter p;
    for (float x : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f})
        EXPECT_NEAR(p.ContrastCurve(x, 0.5f), x, 1e-6f);
    // Contrast 0 sends inputs to one half and contrast 1 makes a step that already includes 0.5 on
    // its upper side.
    EXPECT_FLOAT_EQ(p.ContrastCurve(0.3f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(p.ContrastCurve(0.49f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(p.ContrastCurve(0.5f, 1.0f), 1.0f);
    // The result carries an extra 0.5 so that cutting off the fraction rounds to nearest: 255.5
    // becomes 255. Larger inputs stop at 256, which is one too many for a byte, hence the table's
    // own check against 255.
    EXPECT_FLOAT_EQ(p.GammaCurve(255.0f), 255.5f);
    EXPECT_FLOAT_EQ(p.GammaCurve(300.0f), 256.0f);
}

// A sheet adjusted a band at a time (on several threads, optionally into
// red-green-blue) must hold exactly the bytes of the whole-picture
// adjustment, for widths with and without row padding and heights over
// several bands.
TEST_F(ColourFixture, SheetColoursMatchTheWholePictureAdjustmentByteForByte)
{
    struct Settings {
        int red, blue, saturation, brightness, contrast, gamma;
    };
    const Settings cases[] = {
        {0, 0, 0, 0, 0, 100},      // neutral
        {0, 0, 25, 0, 0, 100},     // twist only
        {0, 0, 0, 0, 20, 130},     // tone table only
        {-10, 15, 10, 5, -30, 80}, // both
    };
    auto pattern = [](int x, int y, uint8_t* p) {
        // The casts wrap on purpose-sized pictures: x = 100, y = 10 gives 730, stored as 218, so
        // neighbouring pixels differ strongly.
        p[0] = static_cast<uint8_t>(x * 7 + y * 3);
        p[1] = static_cast<uint8_t>(x ^ (y * 5));
        p[2] = static_cast<uint8_t>(x * y + 11);
    };
    for (const Settings& c : cases) {
        Set("red", c.red);
        Set("blue", c.blue);
        Set("saturation", c.saturation);
        Set("brightness", c.brightness);
        Set("contrast", c.contrast);
        Set("gamma", c.gamma);
        // Must be built after the Set calls: it picks up the settings on construction, and nothing
        // else loads this case's values before IsIdentity is asked.
        const SheetColors colours(unit);
        // Brightness and gamma are absent from the expectation because the cases above change them
        // only together with contrast. A case that changes one of them alone needs a longer
        // condition.
        EXPECT_EQ(colours.IsIdentity(), c.red == 0 && c.blue == 0 && c.saturation == 0 && c.contrast == 0);
        // With rows rounded up to four bytes, 1844 pixels take 5532 bytes and need no padding,
        // while 333 take 999 and need one byte.
        for (auto [w, h] : {std::pair{1844, 40}, {333, 200}, {5, 3}}) {
            SCOPED_TRACE(testing::Message() << "saturation " << c.saturation << " contrast " << c.contrast << ", "
                                            << w << " x " << h);
            tvx::image::CIplImage expected, inPlace, source, lines;
            ASSERT_TRUE(tvx::test::MakePicture(expected, w, h, pattern));
            ASSERT_TRUE(tvx::test::MakePicture(inPlace, w, h, pattern));
            ASSERT_TRUE(tvx::test::MakePicture(source, w, h, pattern));
            unit.ApplyColorAdjust(expected);
            ASSERT_TRUE(colours.AdjustInPlace(inPlace));
            // Rows 1 .. h - 1 of the source into red-green-blue rows.
            ASSERT_TRUE(lines.Create(w, h - 1));
            // Starting at source row 1 and writing from row 0 shows that the two row numbers are
            // independent; source row y ends up in lines row y - 1.
            ASSERT_TRUE(colours.Adjust(source, 1, h - 1, lines, 0, true));
            int changed = 0;
            for (int y = 0; y < h; ++y) {
                const uint8_t* want = expected.GetRowPtr(y);
                ASSERT_EQ(std::memcmp(inPlace.GetRowPtr(y), want, static_cast<size_t>(w) * 3), 0) << "row " << y;
                if (y == 0)
                    continue;
                const uint8_t* got = lines.GetRowPtr(y - 1);
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(got[x * 3], want[x * 3 + 2]) << x << "," << y;
                    ASSERT_EQ(got[x * 3 + 1], want[x * 3 + 1]) << x << "," << y;
                    ASSERT_EQ(got[x * 3 + 2], want[x * 3]) << x << "," << y;
                    uint8_t raw[3];
                    // The pattern is taken from the opposite end of the picture, h - 1 - y,
                    // because row pointers and pattern rows count in opposite directions.
                    pattern(x, h - 1 - y, raw);
                    changed += std::memcmp(raw, want + x * 3, 3) != 0;
                }
            }
            // The source rows are read, never written.
            tvx::image::CIplImage fresh;
            ASSERT_TRUE(tvx::test::MakePicture(fresh, w, h, pattern));
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(source.GetRowPtr(y), fresh.GetRowPtr(y), static_cast<size_t>(w) * 3), 0);
            // Without this count, two paths that both did nothing would agree and pass. The 5 x 3
            // picture is exempt, as only ten of its pixels are counted.
            if (!colours.IsIdentity() && h > 3) {
                EXPECT_GT(changed, 0);
            }
        }
    }
}
