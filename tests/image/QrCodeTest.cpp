// The QR raster: layout, quiet zone, module size, and a round trip through a
// real decoder (zbarimg) back to the text.
#include "image/IplImage.h"
#include "image/QrCode.h"

#include "TestEnv.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace tvx::image;

namespace {

// A PGM file of the picture, top line first.
std::string WritePgm(const CIplImage& img, const tvx::test::TempDir& dir)
{
    const std::string path = dir.file("qr.pgm");
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << img.GetWidth() << " " << img.GetHeight() << "\n255\n";
    for (int y = img.GetHeight() - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char*>(img.GetRowPtr(y)), img.GetWidth());
    return path;
}

bool Light(const CIplImage& img, int x, int y)
{
    return img.GetRowPtr(y)[x] == 255;
}

} // namespace

TEST(QrCodeTest, Version1LayoutWithQuietZone)
{
    CIplImage img;
    RenderQrCode(img, "TVX-1", kQrLevelH, kQrMode8, 1);
    ASSERT_TRUE(img.IsValid());
    EXPECT_EQ(img.GetWidth(), 31);
    EXPECT_EQ(img.GetHeight(), 31);
    EXPECT_EQ(img.GetChannels(), 1);
    EXPECT_EQ(std::string(img.GetIplImage()->channelSeq, 4), "GRAY");
    for (int i = 0; i < 31; ++i)
        for (int q = 0; q < 5; ++q) {
            EXPECT_TRUE(Light(img, i, q));
            EXPECT_TRUE(Light(img, i, 30 - q));
            EXPECT_TRUE(Light(img, q, i));
            EXPECT_TRUE(Light(img, 30 - q, i));
        }
    // The finder pattern's dark corner at the picture's top-left: column 5,
    // top symbol line = memory row 25.
    EXPECT_FALSE(Light(img, 5, 25));
    EXPECT_FALSE(Light(img, 11, 25));
    EXPECT_TRUE(Light(img, 12, 25)); // separator
    EXPECT_FALSE(Light(img, 5, 19));
}

TEST(QrCodeTest, ModuleSizeScalesEveryModule)
{
    CIplImage one, four;
    const std::string text = "https://foto.example/d/ABCD1234";
    RenderQrCode(one, text, kQrLevelH, kQrMode8, 1);
    RenderQrCode(four, text, kQrLevelH, kQrMode8, 4);
    ASSERT_TRUE(one.IsValid());
    ASSERT_EQ(four.GetWidth(), 4 * one.GetWidth());
    ASSERT_EQ(four.GetHeight(), 4 * one.GetHeight());
    for (int y = 0; y < four.GetHeight(); ++y)
        for (int x = 0; x < four.GetWidth(); ++x)
            ASSERT_EQ(four.GetRowPtr(y)[x], one.GetRowPtr(y / 4)[x / 4]) << x << "," << y;
}

TEST(QrCodeTest, TooLongTextLeavesTheImageAlone)
{
    CIplImage img;
    ASSERT_EQ(img.Create(8, 8, false, true, 77), 1);
    RenderQrCode(img, std::string(4000, 'x'), kQrLevelH, kQrMode8, 1);
    EXPECT_EQ(img.GetChannels(), 3);
    EXPECT_EQ(img.GetWidth(), 8);
    EXPECT_EQ(img.GetBits()[0], 77);
}

TEST(QrCodeTest, DecodesBackToItsText)
{
#ifndef TVX_ZBARIMG
    GTEST_FAIL() << "zbarimg (package zbar-tools) was not found when the tests were configured";
#else
    tvx::test::TempDir dir;
    for (const std::string text : {"https://foto.example/d/0042-XYZ", "TVX:0042/17?op=A&n=3"}) {
        CIplImage img;
        RenderQrCode(img, text, kQrLevelH, kQrMode8, 4);
        ASSERT_TRUE(img.IsValid());
        const std::string pgm = WritePgm(img, dir);
        QProcess zbar;
        zbar.start(TVX_ZBARIMG, QStringList{"--raw", "-q", QString::fromStdString(pgm)});
        ASSERT_TRUE(zbar.waitForFinished(30000));
        std::string decoded = zbar.readAllStandardOutput().toStdString();
        while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r'))
            decoded.pop_back();
        EXPECT_EQ(decoded, text);
    }
#endif
}
