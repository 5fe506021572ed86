// The bitmap class: creation rules, the compiled-in resources, drawing into
// an image's surface, alpha and transparent drawing, BMP storage.
#include "image/Dib.h"
#include "image/IplImage.h"

#include "TestEnv.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace tvx::image;

TEST(DibTest, EmptyAndCreationRules)
{
    CDib dib;
    EXPECT_EQ(dib.GetSize(), QSize(0, 0));
    EXPECT_EQ(dib.GetColorTable(), nullptr);
    EXPECT_EQ(dib.CreateSection(4, 4, 8), 0);
    ASSERT_EQ(dib.CreateSection(5, 3, 24), 1);
    EXPECT_EQ(dib.GetSize(), QSize(5, 3));
    EXPECT_EQ(dib.GetImageSize(), 48u);
    EXPECT_EQ(dib.GetHeaderSize(), 40);

    // Copies are deep; self-assignment keeps the bitmap.
    dib.GetBits()[0] = 9;
    CDib copy(dib);
    copy.GetBits()[0] = 1;
    EXPECT_EQ(dib.GetBits()[0], 9);
    CDib& self = dib;
    dib = self;
    EXPECT_EQ(dib.GetBits()[0], 9);
    dib.DeleteObject();
    EXPECT_EQ(dib.GetSize(), QSize(0, 0));
}

TEST(DibTest, PremultiplyAlpha)
{
    CDib dib;
    const uint8_t px[4] = {200, 100, 50, 128};
    ASSERT_EQ(dib.CreateSection(1, 1, 32, px), 1);
    ASSERT_EQ(dib.PremultiplyAlpha(), 1);
    EXPECT_EQ(dib.GetBits()[0], 100);
    EXPECT_EQ(dib.GetBits()[1], 50);
    EXPECT_EQ(dib.GetBits()[2], 25);
    EXPECT_EQ(dib.GetBits()[3], 128);
    CDib rgb;
    ASSERT_EQ(rgb.CreateSection(1, 1, 24), 1);
    EXPECT_EQ(rgb.PremultiplyAlpha(), 0);
}

TEST(DibTest, ResourcesLoadAndDrawIntoAnImage)
{
    for (int id : {138, 143, 144, 1003}) {
        CDib dib;
        ASSERT_EQ(dib.LoadFromResourceId(id), 1) << id;
        EXPECT_GT(dib.GetSize().width(), 0);
        EXPECT_EQ(dib.GetBitmapInfo()->bmiHeader.biBitCount, 32);
    }
    CDib missing;
    EXPECT_EQ(missing.LoadFromResourceId(4242), 0);

    // As the textured picture does: a 4-channel image filled with 0, the
    // bitmap drawn 1:1 with SRCCOPY into its surface.
    CDib handle;
    ASSERT_EQ(handle.LoadFromResourceId(144), 1);
    const QSize size = handle.GetSize();
    CIplImage img;
    ASSERT_EQ(img.Create(size.width(), size.height(), true, true, 0), 1);
    CImageDC* dc = img.GetDC();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(handle.Draw(dc->Painter()), 1);
    img.ReleaseDC();
    // Same memory rows: both are bottom-up, so the bytes match exactly
    // where the bitmap is opaque, and the clear margin stays clear.
    const uint8_t* dibRow = handle.GetBits() + 8 * size.width() * 4;
    EXPECT_EQ(std::memcmp(img.GetRowPtr(8) + 2 * 4, dibRow + 2 * 4, 12 * 4), 0);
    EXPECT_EQ(img.GetRowPtr(0)[3], 0);
    EXPECT_EQ(img.GetRowPtr(8)[2 * 4 + 3], 255);

    // The menu strip: 16-pixel images on the mask colour RGB(192, 192, 192).
    CDib strip;
    ASSERT_EQ(strip.LoadFromResourceId(138), 1);
    EXPECT_EQ(strip.GetSize(), QSize(32, 16));
    const uint8_t* corner = strip.GetBits();
    EXPECT_EQ(corner[0], 192);
    EXPECT_EQ(corner[2], 192);
}

TEST(DibTest, StretchAlphaAndTransparentDrawing)
{
    // 2 x 2, bottom-up: bottom row blue, top row red.
    CDib dib;
    const uint8_t px[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    ASSERT_EQ(dib.CreateSection(2, 2, 32, px), 1);
    QImage target(4, 4, QImage::Format_ARGB32);
    target.fill(Qt::white);
    {
        QPainter p(&target);
        const ImageRect dst{0, 0, 4, 4};
        EXPECT_EQ(dib.Draw(&p, &dst), 1);
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(3, 1), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(0, 3), qRgb(0, 0, 255));

    // Transparent: red is keyed out, blue drawn.
    target.fill(Qt::white);
    {
        QPainter p(&target);
        const ImageRect dst{0, 0, 4, 4};
        EXPECT_EQ(dib.DrawTransparent(&p, &dst, nullptr, RGB(255, 0, 0)), 1);
    }
    EXPECT_EQ(target.pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(1, 3), qRgb(0, 0, 255));

    // Alpha: a premultiplied half-transparent black over white gives grey.
    CDib shade;
    const uint8_t half[4] = {0, 0, 0, 128};
    ASSERT_EQ(shade.CreateSection(1, 1, 32, half), 1);
    target.fill(Qt::white);
    {
        QPainter p(&target);
        const ImageRect dst{0, 0, 2, 2};
        EXPECT_EQ(shade.DrawAlpha(&p, &dst, nullptr), 1);
        BLENDFUNCTION constant{AC_SRC_OVER, 0, 64, 0};
        const ImageRect dst2{2, 2, 4, 4};
        EXPECT_EQ(shade.DrawAlpha(&p, &dst2, nullptr, &constant), 1);
    }
    EXPECT_NEAR(qRed(target.pixel(0, 0)), 127, 2);
    EXPECT_NEAR(qRed(target.pixel(3, 3)), 255 - 64, 2); // constant alpha 64, pixels opaque
    EXPECT_EQ(target.pixel(3, 0), qRgb(255, 255, 255));

    // Into another bitmap.
    CDib canvas;
    ASSERT_EQ(canvas.CreateSection(2, 2, 24), 1);
    EXPECT_EQ(dib.DrawToBitmap(canvas), 1);
    EXPECT_EQ(canvas.GetBits()[0], 255); // bottom row blue (B first)
    EXPECT_EQ(canvas.GetBits()[8 + 2], 255); // top row red
}

TEST(DibTest, BmpStorageRoundTripAndBadStreams)
{
    CDib dib;
    ASSERT_EQ(dib.CreateSection(3, 2, 24), 1);
    for (uint32_t i = 0; i < dib.GetImageSize(); ++i)
        dib.GetBits()[i] = static_cast<uint8_t>(i * 11);
    std::stringstream stream;
    ASSERT_TRUE(dib.Store(stream));
    const std::string bytes = stream.str();
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(bytes.size(), 14u + 40 + 24);
    EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 54);

    CDib back;
    ASSERT_TRUE(back.Load(stream));
    EXPECT_EQ(back.GetSize(), dib.GetSize());
    EXPECT_EQ(std::memcmp(back.GetBits(), dib.GetBits(), dib.GetImageSize()), 0);

    // Through a file, and a palette bitmap written by another program.
    tvx::test::TempDir dir;
    ASSERT_TRUE(dib.SaveToFile(dir.file("a.bmp")));
    CDib fromFile;
    ASSERT_EQ(fromFile.LoadFromFile(dir.file("a.bmp")), 1);
    EXPECT_EQ(std::memcmp(fromFile.GetBits(), dib.GetBits(), dib.GetImageSize()), 0);

    struct Case {
        std::string data;
        DibArchiveError want;
    } cases[] = {
        {"BM12", DibArchiveError::EndOfFile},
        {"PK" + bytes.substr(2), DibArchiveError::BadIndex},
        {bytes.substr(0, 60), DibArchiveError::EndOfFile},
    };
    std::string rle = bytes;
    rle[14 + 16] = 1; // BI_RLE8
    std::string huge = bytes;
    huge[14 + 4 + 3] = 0x7F; // width far beyond the largest image
    for (const Case& c : {cases[0], cases[1], cases[2], Case{rle, DibArchiveError::BadIndex},
                          Case{huge, DibArchiveError::BadIndex}}) {
        std::stringstream in(c.data);
        CDib bad;
        DibArchiveError error = DibArchiveError::None;
        EXPECT_FALSE(bad.Load(in, &error));
        EXPECT_EQ(error, c.want);
        EXPECT_EQ(bad.GetSize(), QSize(0, 0));
    }
    CDib none;
    EXPECT_EQ(none.LoadFromFile(dir.file("missing.bmp")), 0);
}

TEST(DibTest, PaletteBitmapsDraw)
{
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[2];
    } info{};
    info.h.biWidth = 2;
    info.h.biHeight = 1;
    info.h.biBitCount = 8;
    info.h.biClrUsed = 2;
    info.colours[0] = {0, 0, 0, 0};
    info.colours[1] = {0, 255, 0, 0};
    const uint8_t px[4] = {1, 0, 0, 0};
    CDib dib;
    ASSERT_EQ(dib.CreateFromBitmapInfo(reinterpret_cast<const BITMAPINFO*>(&info), px), 1);
    EXPECT_EQ(dib.GetColorCount(), 2);
    EXPECT_EQ(dib.GetHeaderSize(), 48);
    ASSERT_EQ(dib.GetPalette().size(), 2u);
    QImage target(2, 1, QImage::Format_RGB32);
    QPainter p(&target);
    EXPECT_EQ(dib.DrawDib(&p, nullptr, nullptr, true), 1);
    p.end();
    EXPECT_EQ(target.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(1, 0), qRgb(0, 0, 0));
}
