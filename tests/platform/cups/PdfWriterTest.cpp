#include "JpegDecode.h"
#include "PdfInspect.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"
#include "platform/cups/PdfWriter.h"

#include <gtest/gtest.h>

using namespace tvx::cups;

namespace {

// A picture whose top half is red and bottom half blue, in the image class's
// bottom-up rows, encoded the way print pages are.
void TwoBands(tvx::image::CIplImage& img, int w, int h)
{
    ASSERT_EQ(img.Create(w, h), 1);
    for (int row = 0; row < h; ++row) {
        const bool top = row >= h / 2; // bottom-up: high rows are the top of the picture
        uint8_t* line = img.GetRowPtr(row);
        for (int x = 0; x < w; ++x) {
            line[x * 3 + 0] = top ? 0 : 255;
            line[x * 3 + 2] = top ? 255 : 0;
        }
    }
}

std::vector<uint8_t> Jpeg(const tvx::image::CIplImage& img, int quality = 90)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(tvx::image::EncodeJpeg(img, quality, false, out), 1);
    return out;
}

} // namespace

TEST(PrintPageJpeg, KeepsOrientationSizeAndDensity)
{
    const int w = 37, h = 20; // odd width: padded rows
    tvx::image::CIplImage img;
    TwoBands(img, w, h);
    img.SetDpi(300, 300);
    auto jpeg = Jpeg(img, 95);
    ASSERT_FALSE(jpeg.empty());
    auto decoded = tvx::test::DecodeJpeg(std::string(jpeg.begin(), jpeg.end()));
    ASSERT_EQ(decoded.width, w);
    ASSERT_EQ(decoded.height, h);
    EXPECT_EQ(decoded.xdensity, 300);
    EXPECT_GT(decoded.At(10, 2)[2], 200);  // top: red
    EXPECT_LT(decoded.At(10, 2)[0], 60);
    EXPECT_GT(decoded.At(10, 17)[0], 200); // bottom: blue
    EXPECT_LT(decoded.At(10, 17)[2], 60);
}

TEST(PrintPageJpeg, EmptyImageGivesNothing)
{
    tvx::image::CIplImage empty;
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(tvx::image::EncodeJpeg(empty, 90, false, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(PdfWriter, PagesImagesAndPlacementReadBack)
{
    const int w = 16, h = 8;
    tvx::image::CIplImage bands;
    TwoBands(bands, w, h);
    auto jpeg = Jpeg(bands);
    PdfPage one{288, 432, {PdfImage{jpeg, w, h, 10, 20, 100.5, 50}, PdfImage{jpeg, w, h, 0, 216, 288, 216}}};
    PdfPage two{595.28, 841.89, {PdfImage{jpeg, w, h, 12, 12, 571.28, 817.89}}};
    const std::string pdf = WritePdf({one, two});
    auto pages = tvx::test::InspectPdf(pdf);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_DOUBLE_EQ(pages[0].width, 288);
    EXPECT_DOUBLE_EQ(pages[1].height, 841.89);
    ASSERT_EQ(pages[0].images.size(), 2u);
    const auto& a = pages[0].images[0];
    EXPECT_DOUBLE_EQ(a.x, 10);
    EXPECT_DOUBLE_EQ(a.y, 432 - 20 - 50); // from the top in, from the bottom out
    EXPECT_DOUBLE_EQ(a.width, 100.5);
    EXPECT_EQ(a.pixelWidth, w);
    EXPECT_EQ(a.jpeg, std::string(jpeg.begin(), jpeg.end()));
    EXPECT_DOUBLE_EQ(pages[0].images[1].y, 0);
    ASSERT_EQ(pages[1].images.size(), 1u);
}

TEST(PdfWriter, RefusesIncompleteDocuments)
{
    EXPECT_TRUE(WritePdf({}).empty());
    EXPECT_TRUE(WritePdf({PdfPage{0, 100, {}}}).empty());
    EXPECT_TRUE(WritePdf({PdfPage{100, 100, {PdfImage{{}, 4, 4, 0, 0, 10, 10}}}}).empty());
    EXPECT_FALSE(WritePdf({PdfPage{100, 100, {}}}).empty()); // a blank page is a page
}

TEST(PdfWriter, TurnAndMirrorKeepTheCoveredRectangle)
{
    const int w = 16, h = 8;
    tvx::image::CIplImage bands;
    TwoBands(bands, w, h);
    auto jpeg = Jpeg(bands);
    struct Case {
        bool turn, mirror;
    };
    for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        PdfImage img{jpeg, w, h, 30, 40, 80, 160};
        img.turn = c.turn;
        img.mirror = c.mirror;
        auto pages = tvx::test::InspectPdf(WritePdf({PdfPage{288, 432, {img}}}));
        const auto& got = pages.at(0).images.at(0);
        EXPECT_DOUBLE_EQ(got.x, 30);
        EXPECT_DOUBLE_EQ(got.y, 432 - 40 - 160);
        EXPECT_DOUBLE_EQ(got.width, 80);
        EXPECT_DOUBLE_EQ(got.height, 160);
        EXPECT_EQ(got.turned, c.turn);
        EXPECT_EQ(got.mirrored, c.mirror);
    }
}
