#include "JpegDecode.h"
#include "PdfInspect.h"
#include "platform/cups/JpegEncoder.h"
#include "platform/cups/PdfWriter.h"

#include <gtest/gtest.h>

using namespace tvx::cups;

namespace {

// A bottom-up BGR raster: the top half red, the bottom half blue.
std::vector<uint8_t> TwoBands(int w, int h, int stride)
{
    std::vector<uint8_t> px(static_cast<size_t>(stride) * h, 0);
    for (int row = 0; row < h; ++row) {
        const bool top = row >= h / 2; // bottom-up: high rows are the top of the picture
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[static_cast<size_t>(row) * stride + x * 3];
            p[0] = top ? 0 : 255;
            p[2] = top ? 255 : 0;
        }
    }
    return px;
}

} // namespace

TEST(JpegEncoder, KeepsOrientationSizeAndDensity)
{
    const int w = 37, h = 20, stride = 112; // padded rows
    auto px = TwoBands(w, h, stride);
    auto jpeg = EncodeJpeg({px.data(), w, h, stride, 3, true}, 95, 300);
    ASSERT_FALSE(jpeg.empty());
    auto img = tvx::test::DecodeJpeg(std::string(jpeg.begin(), jpeg.end()));
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    EXPECT_EQ(img.xdensity, 300);
    EXPECT_GT(img.At(10, 2)[2], 200);  // top: red
    EXPECT_LT(img.At(10, 2)[0], 60);
    EXPECT_GT(img.At(10, 17)[0], 200); // bottom: blue
    EXPECT_LT(img.At(10, 17)[2], 60);
}

TEST(JpegEncoder, RejectsInvalidRasters)
{
    std::vector<uint8_t> px(100);
    std::string why;
    EXPECT_TRUE(EncodeJpeg({nullptr, 4, 4, 12, 3, true}, 90, 0, &why).empty());
    EXPECT_TRUE(EncodeJpeg({px.data(), 4, 4, 8, 3, true}, 90, 0, &why).empty()); // stride too small
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(EncodeJpeg({px.data(), 2, 2, 8, 2, true}, 90).empty());
}

TEST(PdfWriter, PagesImagesAndPlacementReadBack)
{
    const int w = 16, h = 8, stride = 48;
    auto px = TwoBands(w, h, stride);
    auto jpeg = EncodeJpeg({px.data(), w, h, stride, 3, true}, 90);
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
    const int w = 16, h = 8, stride = 48;
    auto px = TwoBands(w, h, stride);
    auto jpeg = EncodeJpeg({px.data(), w, h, stride, 3, true}, 90);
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
