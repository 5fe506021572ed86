// The image class: creation limits and layout, regions, resampling, turns,
// warps, colour twists and drawing through its surface on bottom-up rows.
#include "image/ColorOps.h"
#include "image/IplImage.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/resource.h>
#include <string>
#include <thread>

using namespace tvx::image;
using tvx::ipl::IplImage;

namespace {

int WarningCount(const std::string& out)
{
    int n = 0;
    for (size_t p = out.find("img_warning : "); p != std::string::npos; p = out.find("img_warning : ", p + 1))
        ++n;
    return n;
}

// Fills each pixel with a pattern of its memory position.
void Pattern(CIplImage& img)
{
    for (int y = 0; y < img.GetHeight(); ++y) {
        uint8_t* row = img.GetRowPtr(y);
        for (int x = 0; x < img.GetWidth(); ++x)
            for (int c = 0; c < img.GetChannels(); ++c)
                row[x * img.GetChannels() + c] = static_cast<uint8_t>(x * 7 + y * 13 + c * 50);
    }
}

uint8_t Px(const CIplImage& img, int x, int y, int c)
{
    return img.GetRowPtr(y)[x * img.GetChannels() + c];
}

} // namespace

TEST(IplImageTest, ReleasedPixelMemoryIsReusedAndComesBackZero)
{
    // A 4 MB image written whole, released, and made again at the same size:
    // the second one faults on no page (its memory is the first one's), and
    // holds zeros as every new image does; a decoder's image keeps padding zero.
    auto faults = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_minflt;
    };
    CIplImage img;
    ASSERT_EQ(img.Create(1366, 1024, true), 1);
    std::memset(img.GetBits(), 0xAB, size_t(img.GetRowBytes()) * 1024);
    img.Destroy();
    const long before = faults();
    ASSERT_EQ(img.Create(1366, 1024, true), 1);
    bool zero = true;
    for (int y = 0; y < 1024 && zero; ++y)
        for (int i = 0; i < img.GetRowBytes() && zero; ++i)
            zero = img.GetRowPtr(y)[i] == 0;
    std::memset(img.GetBits(), 0xCD, size_t(img.GetRowBytes()) * 1024);
    EXPECT_LT(faults() - before, 64);
    EXPECT_TRUE(zero);

    img.Destroy();
    CIplImage decoded;
    ASSERT_EQ(decoded.CreateForOverwrite(1365, 1023, false), 1);
    ASSERT_EQ(decoded.GetRowBytes(), 4096);
    for (int y = 0; y < 1023; ++y)
        for (int i = 1365 * 3; i < 4096; ++i)
            ASSERT_EQ(decoded.GetRowPtr(y)[i], 0) << y;
}

TEST(IplImageTest, CreationLimitsAndFailureWarnings)
{
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {{0, 1, false}, {1, 0, false}, {1, 1, true}, {32768, 1, true},
                 {1, 32768, true}, {32769, 1, false}, {1, 32769, false}, {-5, 3, false}};
    for (const Case& c : cases) {
        CIplImage img;
        testing::internal::CaptureStdout();
        const int rc = img.Create(c.w, c.h, false, true, 9);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.ok ? 1 : 0) << c.w << "x" << c.h;
        EXPECT_EQ(img.IsValid(), c.ok);
        EXPECT_EQ(WarningCount(out), c.ok ? 0 : 1) << out;
        if (c.ok) {
            EXPECT_EQ(img.GetWidth(), c.w);
            EXPECT_EQ(Px(img, c.w - 1, c.h - 1, 2), 9);
        } else {
            EXPECT_EQ(img.GetAspect(), 0.0f);
            EXPECT_EQ(img.GetRowBytes(), -1);
            EXPECT_EQ(img.GetPixelStep(), -1);
            EXPECT_EQ(img.GetBits(), nullptr);
        }
    }
}

TEST(IplImageTest, LayoutOfBothChannelForms)
{
    CIplImage rgb, rgba;
    ASSERT_EQ(rgb.Create(5, 3), 1);
    ASSERT_EQ(rgba.Create(5, 3, true), 1);
    const IplImage* h3 = rgb.GetIplImage();
    const IplImage* h4 = rgba.GetIplImage();
    EXPECT_EQ(std::string(h3->channelSeq, 3), "BGR");
    EXPECT_EQ(std::string(h4->channelSeq, 4), "BGRA");
    EXPECT_EQ(rgb.GetAlphaChannel(), 0);
    EXPECT_EQ(rgba.GetAlphaChannel(), 4);
    EXPECT_EQ(h3->origin, tvx::ipl::IPL_ORIGIN_BL);
    EXPECT_EQ(rgb.GetRowBytes(), 16);
    EXPECT_EQ(rgba.GetRowBytes(), 20);
    EXPECT_EQ(rgb.GetPixelStep(), 3);
    EXPECT_FLOAT_EQ(rgb.GetAspect(), 5.0f / 3.0f);
    EXPECT_EQ(rgb.GetRowPtr(2), rgb.GetBits() + 32);
    EXPECT_EQ(rgb.GetRowPtr(3), nullptr);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(rgb.GetBits()[i], 0); // fresh pixels are zero
    const BITMAPINFO* bi = rgba.GetBitmapInfo();
    ASSERT_NE(bi, nullptr);
    EXPECT_EQ(bi->bmiHeader.biBitCount, 32);
    EXPECT_EQ(bi->bmiHeader.biHeight, 3);
    EXPECT_EQ(bi->bmiHeader.biXPelsPerMeter, 9000);
    EXPECT_NE(rgb.GetSerial(), rgba.GetSerial());
    int dx = 0, dy = 0;
    rgb.GetDpi(dx, dy);
    EXPECT_EQ(dx, 72);

    // A large image comes from fresh zero pages.
    CIplImage big;
    ASSERT_EQ(big.Create(6000, 4000), 1);
    EXPECT_EQ(big.GetRowPtr(3999)[17999], 0);

    // A caller's block is used, not copied.
    std::vector<uint8_t> block(16 * 3, 0);
    CIplImage wrapped;
    ASSERT_EQ(wrapped.Create(5, 3, false, false, 0, block.data()), 1);
    EXPECT_EQ(wrapped.GetBits(), block.data());
}

TEST(IplImageTest, SetRoiClamps)
{
    CIplImage img;
    ASSERT_EQ(img.Create(10, 8), 1);
    struct Case {
        int x, y, w, h;
        int rc;
        ImageRect want;
    } cases[] = {
        {2, 3, 4, 2, 1, {2, 3, 6, 5}},
        {-3, -1, 4, 2, 1, {0, 0, 4, 2}},
        {7, 6, 10, 10, 1, {7, 6, 10, 8}},
        {15, 20, 3, 3, 1, {9, 7, 10, 8}}, // beyond the image: the last column and row
        {10, 0, 5, 5, 0, {9, 7, 10, 8}},  // x equal to the width: width 0, region kept
        {0, 0, 0, 5, 0, {9, 7, 10, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(img.SetRoi(0, c.x, c.y, c.w, c.h), c.rc) << c.x << "," << c.y;
        EXPECT_EQ(img.GetRoiRect(), c.want) << c.x << "," << c.y;
    }
    img.ResetRoi(2);
    EXPECT_EQ(img.GetRoiRect(), (ImageRect{0, 0, 10, 8}));
    EXPECT_EQ(img.GetIplImage()->roi->coi, 2);
}

TEST(IplImageTest, RotateMirrorAndPictureTerms)
{
    // Grey, colour and colour with alpha turn alike.
    for (const int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        CIplImage src, dst;
        if (channels == 1)
            ASSERT_EQ(src.CreateEx(300, 200, "GRAY", "GRAY", 1, 0, tvx::ipl::IPL_ORIGIN_BL, tvx::ipl::IPL_DEPTH_8U,
                                   false, 0),
                      1);
        else
            ASSERT_EQ(src.Create(300, 200, channels == 4), 1);
        Pattern(src);
        const int last = channels - 1;
        ASSERT_EQ(src.Rotate(dst, 90), 1);
        EXPECT_EQ(dst.GetWidth(), 200);
        EXPECT_EQ(dst.GetHeight(), 300);
        EXPECT_EQ(dst.GetChannels(), channels);
        // +90: the picture's left column becomes its top line (the last memory row).
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(Px(dst, i, 299, last), Px(src, 0, i, last));

        CIplImage ccw;
        ASSERT_EQ(src.Rotate(ccw, -90), 1);
        // -90: the top line (memory row 199) becomes the left column.
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(Px(ccw, 0, i, 0), Px(src, i, 199, 0));

        CIplImage half;
        ASSERT_EQ(src.Rotate(half, 180), 1);
        EXPECT_EQ(Px(half, 0, 0, last), Px(src, 299, 199, last));
    }
    CIplImage src;
    ASSERT_EQ(src.Create(300, 200), 1);
    CIplImage untouched;
    EXPECT_EQ(src.Rotate(untouched, 45), 0);
    EXPECT_FALSE(untouched.IsValid());

    CIplImage m;
    ASSERT_EQ(m.Create(3, 2, true), 1);
    Pattern(m);
    const uint8_t corner = Px(m, 2, 0, 3);
    ASSERT_EQ(m.Mirror(1), 1);
    EXPECT_EQ(Px(m, 0, 0, 3), corner);
}

TEST(IplImageTest, ResizeKeepsAlphaAndReportsFailure)
{
    CIplImage src, dst;
    ASSERT_EQ(src.Create(8, 6, true, true, 0), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            src.GetRowPtr(y)[x * 4 + 3] = 200;
    ASSERT_EQ(dst.Create(4, 3, true), 1);
    ASSERT_EQ(src.ResizeTo(dst, tvx::ipl::IPL_INTER_LINEAR), 1);
    EXPECT_EQ(Px(dst, 3, 2, 3), 200); // alpha resampled as a plain channel
    EXPECT_EQ(dst.GetAlphaChannel(), 4);

    // Three channels into four: refused, and the caller hears of it.
    CIplImage rgb, target;
    ASSERT_EQ(rgb.Create(8, 6, false, true, 50), 1);
    ASSERT_EQ(target.Create(16, 12, true, true, 0), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rgb.ResizeTo(target, tvx::ipl::IPL_INTER_CUBIC), 0);
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
    CIplImage empty;
    testing::internal::CaptureStdout();
    EXPECT_EQ(empty.ResizeTo(target, 1), 0);
    testing::internal::GetCapturedStdout();
}

TEST(IplImageTest, WarpPlacesTheRegionCentreOnTheDestinationCentre)
{
    CIplImage src, dst;
    ASSERT_EQ(src.Create(40, 20, false, true, 0), 1);
    // A white 4 x 4 block in the middle of the source.
    for (int y = 8; y < 12; ++y)
        std::memset(src.GetRowPtr(y) + 18 * 3, 255, 4 * 3);
    ASSERT_EQ(dst.Create(100, 40, false, true, 0), 1);
    double m[2][3] = {{1, 0, 0.25}, {0, 1, 0}};
    ASSERT_EQ(src.WarpAffine(m, dst), 1);
    // Scaled by 40 / 20 = 2; centre (20, 10) -> (50 + 0.25 * 40, 20) = (60, 20).
    EXPECT_DOUBLE_EQ(m[0][0], 2.0);
    EXPECT_EQ(Px(dst, 60, 20, 0), 255);
    EXPECT_EQ(Px(dst, 57, 17, 0), 255);
    EXPECT_EQ(Px(dst, 50, 20, 0), 0);
    EXPECT_EQ(Px(dst, 66, 20, 0), 0);
}

TEST(IplImageTest, ColorTwistIdentityNeutralChainAndAlphaCopy)
{
    CIplImage src, dst;
    ASSERT_EQ(src.Create(7, 5, true), 1);
    Pattern(src);
    ASSERT_EQ(dst.Create(7, 5, true), 1);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(src.ColorTwist(identity, dst), 1);
    for (int y = 0; y < 5; ++y)
        ASSERT_EQ(std::memcmp(src.GetRowPtr(y), dst.GetRowPtr(y), 7 * 4), 0);

    // The printer chain with every factor neutral stays within 1.
    float red[16], green[16], blue[16], sat[16], bright[16], m[16];
    MakeRedMatrix(1, red);
    MakeGreenMatrix(1, green);
    MakeBlueMatrix(1, blue);
    MakeSaturationMatrix(1, sat);
    MakeBrightnessMatrix(1, bright);
    MakeImageColorMatrix(red, green, blue, sat, bright, m);
    CIplImage photo, out;
    ASSERT_EQ(photo.Create(64, 4), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64 * 3; ++x)
            photo.GetRowPtr(y)[x] = static_cast<uint8_t>((x * 37 + y * 101) & 255);
    ASSERT_EQ(out.Create(64, 4), 1);
    ASSERT_EQ(photo.ColorTwist(m, out), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64 * 3; ++x)
            ASSERT_NEAR(out.GetRowPtr(y)[x], photo.GetRowPtr(y)[x], 1) << x;

    // Saturation 0: grey at 0.114 B + 0.587 G + 0.299 R.
    MakeSaturationMatrix(0, sat);
    MakeImageColorMatrix(red, green, blue, sat, bright, m);
    CIplImage one, grey;
    ASSERT_EQ(one.Create(1, 1), 1);
    one.GetBits()[0] = 200;
    one.GetBits()[1] = 100;
    one.GetBits()[2] = 50;
    ASSERT_EQ(grey.Create(1, 1), 1);
    ASSERT_EQ(one.ColorTwist(m, grey), 1);
    const double want = 0.114 * 200 + 0.587 * 100 + 0.299 * 50;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(grey.GetBits()[c], want, 1.0);
}

TEST(IplImageTest, RowAccess)
{
    CIplImage img;
    ASSERT_EQ(img.Create(5, 3), 1);
    std::vector<uint8_t> row(img.GetRowBytes(), 0);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(img.PutRow(2, row.data()), 1);
    std::vector<uint8_t> back(img.GetRowBytes(), 0);
    ASSERT_EQ(img.GetRow(2, back.data()), 1);
    EXPECT_EQ(back, row);
    EXPECT_EQ(img.GetRow(3, back.data()), 0);
    EXPECT_EQ(img.PutRow(-1, row.data()), 0);
}

// Drawing through the surface on a bottom-up image lands at the picture's top.
TEST(IplImageTest, SurfaceDrawsInPictureCoordinates)
{
    CIplImage img;
    ASSERT_EQ(img.Create(120, 60, false, true, 255), 1);
    CImageDC* dc = img.GetDC();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->Image().logicalDpiX(), 96);
    QPainter* p = dc->Painter();
    ASSERT_NE(p, nullptr);
    p->fillRect(QRect(10, 0, 20, 5), Qt::red); // the top 5 lines
    p->setPen(Qt::black);
    QFont font("Liberation Sans");
    font.setPixelSize(14);
    p->setFont(font);
    p->drawText(QRect(40, 0, 80, 20), Qt::AlignLeft | Qt::AlignTop, "Tavolux");
    EXPECT_EQ(img.GetDC(), dc); // reference counted
    img.ReleaseDC();
    img.ReleaseDC();

    // Red (B 0, G 0, R 255) in the last memory rows, not the first.
    EXPECT_EQ(Px(img, 15, 59, 0), 0);
    EXPECT_EQ(Px(img, 15, 59, 2), 255);
    EXPECT_EQ(Px(img, 15, 55, 0), 0);
    EXPECT_EQ(Px(img, 15, 54, 0), 255);
    EXPECT_EQ(Px(img, 15, 0, 0), 255);
    // Dark text pixels in the top 20 lines, none below.
    int top = 0, rest = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 40; x < 120; ++x)
            if (Px(img, x, y, 1) < 128)
                (y >= 40 ? top : rest)++;
    EXPECT_GT(top, 20);
    EXPECT_EQ(rest, 0);
    // Glyphs upright: a "T" has its widest line of ink at its top.
    CIplImage t;
    ASSERT_EQ(t.Create(40, 40, false, true, 255), 1);
    CImageDC* tdc = t.GetDC();
    font.setPixelSize(30);
    tdc->Painter()->setFont(font);
    tdc->Painter()->setPen(Qt::black);
    tdc->Painter()->drawText(QRect(0, 0, 40, 40), Qt::AlignCenter, "T");
    t.ReleaseDC();
    int firstInk = -1, lastInk = -1, widest = -1, widestCount = 0;
    for (int line = 0; line < 40; ++line) {
        int ink = 0;
        for (int x = 0; x < 40; ++x)
            ink += Px(t, x, 39 - line, 0) < 128;
        if (ink && firstInk < 0)
            firstInk = line;
        if (ink)
            lastInk = line;
        if (ink > widestCount) {
            widestCount = ink;
            widest = line;
        }
    }
    ASSERT_GE(firstInk, 0);
    EXPECT_LT(widest - firstInk, lastInk - widest);
}

TEST(IplImageTest, SurfaceWorksOnWorkerThreads)
{
    CIplImage img;
    ASSERT_EQ(img.Create(32, 16, true, true, 0), 1);
    std::thread worker([&] {
        CImageDC* dc = img.GetDC();
        ASSERT_NE(dc, nullptr);
        dc->Painter()->setCompositionMode(QPainter::CompositionMode_Source);
        dc->Painter()->fillRect(QRect(0, 0, 32, 1), QColor(10, 20, 30, 40));
        img.ReleaseDC();
    });
    worker.join();
    EXPECT_EQ(Px(img, 0, 15, 0), 30);
    EXPECT_EQ(Px(img, 0, 15, 2), 10);
    EXPECT_EQ(Px(img, 0, 15, 3), 40);
    EXPECT_EQ(Px(img, 0, 14, 3), 0);
}

TEST(IplImageTest, DrawOntoASurfaceKeepsTheTopAtTheTop)
{
    CIplImage src;
    ASSERT_EQ(src.Create(4, 4, false, true, 0), 1);
    std::memset(src.GetRowPtr(3), 255, 12); // picture top line white
    QImage target(8, 8, QImage::Format_RGB32);
    target.fill(Qt::blue);
    {
        QPainter p(&target);
        EXPECT_EQ(src.Draw(&p, 0, 0, 8, 8, 0, 0, 4, 4), 8);
    }
    EXPECT_EQ(target.pixel(3, 0), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(3, 1), qRgb(255, 255, 255));
    EXPECT_EQ(target.pixel(3, 2), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(3, 7), qRgb(0, 0, 0));

    // Prescaled, and a source rectangle of the top half only.
    target.fill(Qt::blue);
    {
        QPainter p(&target);
        EXPECT_EQ(src.Draw(&p, 0, 0, 2, 2, 0, 0, 4, 2, SRCCOPY, true), 2);
    }
    EXPECT_EQ(qBlue(target.pixel(0, 0)), 255);
    EXPECT_EQ(qRed(target.pixel(0, 0)), qGreen(target.pixel(0, 0)));
    EXPECT_EQ(target.pixel(3, 3), qRgb(0, 0, 255)); // outside the target: untouched

    CIplImage empty;
    QPainter p(&target);
    EXPECT_EQ(empty.Draw(&p, 0, 0, 2, 2, 0, 0, 2, 2), 0);
}

TEST(IplImageTest, ImgWarningIsOneLine)
{
    testing::internal::CaptureStdout();
    ImgWarning("file %s: %d", "a.jpg", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\nimg_warning : file a.jpg: 42");
}

TEST(IplImageTest, CreateExAndFromDib)
{
    // Library layouts outside the bitmap forms get library memory, filled.
    CIplImage fp;
    ASSERT_EQ(fp.CreateEx(5, 3, "GRAY", "GRAY", 1, 0, tvx::ipl::IPL_ORIGIN_TL, tvx::ipl::IPL_DEPTH_32F, true, 2), 1);
    EXPECT_EQ(fp.GetBitmapInfo(), nullptr);
    EXPECT_EQ(fp.GetDC(), nullptr);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(fp.GetRowPtr(2))[4], 2.0f);
    CIplImage grey;
    ASSERT_EQ(grey.CreateEx(5, 3, "GRAY", "GRAY", 1, 0, tvx::ipl::IPL_ORIGIN_BL, tvx::ipl::IPL_DEPTH_8U, true, 9), 1);
    EXPECT_EQ(grey.GetRowPtr(0)[0], 0); // bitmap memory starts zeroed; fill is not applied
    EXPECT_EQ(grey.GetBitmapInfo()->bmiColors[200].rgbGreen, 200);

    // Overflowing byte counts fail cleanly with one warning.
    CIplImage huge;
    testing::internal::CaptureStdout();
    EXPECT_EQ(huge.CreateEx(1 << 30, 1 << 30, "RGB", "BGR", 3, 0, 1, tvx::ipl::IPL_DEPTH_8U, false, 0), 0);
    EXPECT_EQ(WarningCount(testing::internal::GetCapturedStdout()), 1);
    EXPECT_FALSE(huge.IsValid());

    // From a 24-bit DIB: mode 1 converts, mode 0 wraps the caller's pixels.
    struct {
        BITMAPINFOHEADER h;
        tvx::ipl::RGBQUAD pad;
    } info{};
    info.h.biWidth = 2;
    info.h.biHeight = 2;
    info.h.biBitCount = 24;
    uint8_t px[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    const auto* bi = reinterpret_cast<const BITMAPINFO*>(&info);
    CIplImage converted, wrapped, bad;
    EXPECT_EQ(converted.CreateFromDib(bi, px, 1), 1);
    EXPECT_EQ(Px(converted, 1, 1, 2), 12);
    EXPECT_NE(converted.GetBits(), px);
    EXPECT_EQ(wrapped.CreateFromDib(bi, px, 0), 2);
    EXPECT_EQ(wrapped.GetBits(), px);
    info.h.biHeight = -2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(bad.CreateFromDib(bi, px, 1), 0);
    testing::internal::GetCapturedStdout();
}
