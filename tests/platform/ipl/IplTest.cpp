// Reference loops for the ipl operations on small, odd-sized images: regions
// of interest, channels of interest, untouched padding, rotation and warp in
// picture terms, and the error path.
#include "platform/ipl/Ipl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tvx::ipl;

namespace {

constexpr uint8_t kPad = 0xAB;

struct Errors {
    static inline int count = 0;
    static inline int last = 0;
    static int Handler(int status, const char*, const char*, const char*, int)
    {
        ++count;
        last = status;
        iplSetErrStatus(0);
        return status;
    }
};

class IplTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = iplRedirectError(&Errors::Handler);
        Errors::count = 0;
        Errors::last = 0;
    }
    void TearDown() override { iplRedirectError(previous_); }
    IplErrorCallBack previous_ = nullptr;
};

// An 8-bit image whose padding bytes hold kPad and whose pixels hold a
// pattern that differs per channel, column and row.
struct Img {
    IplImage* h = nullptr;
    IplROI roi{};
    Img(int w, int hgt, int cn, int align = IPL_ALIGN_4BYTES)
    {
        h = iplCreateImageHeader(cn, cn == 4 ? 4 : 0, IPL_DEPTH_8U, cn == 1 ? "GRAY" : "RGB",
                                 cn == 1 ? "GRAY" : cn == 3 ? "BGR" : "BGRA", IPL_DATA_ORDER_PIXEL, IPL_ORIGIN_BL,
                                 align, w, hgt, nullptr, nullptr, nullptr, nullptr);
        iplAllocateImage(h, 0, 0);
        std::memset(h->imageData, kPad, h->imageSize);
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < cn; ++c)
                    at(x, y, c) = static_cast<uint8_t>(x * 16 + y * 3 + c * 61 + 1);
    }
    ~Img() { iplDeallocate(h, IPL_IMAGE_HEADER | IPL_IMAGE_DATA); }
    uint8_t& at(int x, int y, int c) { return reinterpret_cast<uint8_t*>(h->imageData)[y * h->widthStep + x * h->nChannels + c]; }
    void setRoi(int coi, int x, int y, int w, int hgt)
    {
        iplSetROI(&roi, coi, x, y, w, hgt);
        h->roi = &roi;
    }
    // Zeroes the pixels, keeping the padding.
    void clear()
    {
        for (int y = 0; y < h->height; ++y)
            std::memset(h->imageData + y * h->widthStep, 0, static_cast<size_t>(h->width) * h->nChannels);
    }
    std::vector<uint8_t> bytes() const { return {h->imageData, h->imageData + h->imageSize}; }
    bool paddingIntact() const
    {
        const int used = h->width * h->nChannels;
        for (int y = 0; y < h->height; ++y)
            for (int b = used; b < h->widthStep; ++b)
                if (static_cast<uint8_t>(h->imageData[y * h->widthStep + b]) != kPad)
                    return false;
        return true;
    }
};

} // namespace

TEST_F(IplTest, HeaderAlignsRowsAndRejectsBadLayouts)
{
    IplImage* a = iplCreateImageHeader(3, 0, IPL_DEPTH_8U, "RGB", "BGR", IPL_DATA_ORDER_PIXEL, IPL_ORIGIN_BL,
                                       IPL_ALIGN_4BYTES, 5, 3, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->widthStep, 16);
    EXPECT_EQ(a->imageSize, 48u);
    EXPECT_EQ(std::string(a->channelSeq, 3), "BGR");
    iplAllocateImage(a, 1, 7);
    ASSERT_NE(a->imageData, nullptr);
    EXPECT_EQ(static_cast<uint8_t>(a->imageData[46]), 7);
    iplDeallocate(a, IPL_IMAGE_ALL);

    IplImage* b = iplCreateImageHeader(3, 0, IPL_DEPTH_8U, "RGB", "BGR", IPL_DATA_ORDER_PIXEL, IPL_ORIGIN_BL,
                                       IPL_ALIGN_8BYTES, 5, 3, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(b->widthStep, 16);
    iplDeallocate(b, IPL_IMAGE_HEADER);

    EXPECT_EQ(iplCreateImageHeader(3, 0, IPL_DEPTH_8U, "RGB", "BGR", 0, 1, 4, 0, 3, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(iplCreateImageHeader(5, 0, IPL_DEPTH_8U, "RGB", "BGR", 0, 1, 4, 3, 3, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(iplCreateImageHeader(3, 0, IPL_DEPTH_8U, "RGB", "BGR", 0, 1, 4, 1 << 30, 1 << 30, nullptr, nullptr,
                                   nullptr, nullptr),
              nullptr);
    EXPECT_EQ(Errors::count, 3);
}

TEST_F(IplTest, SetHonoursRegionAndChannelOfInterest)
{
    Img img(7, 5, 3);
    const auto before = img.bytes();
    img.setRoi(2, 1, 2, 3, 2);
    iplSet(img.h, 200);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c) {
                const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4 && c == 1;
                const uint8_t old = before[y * img.h->widthStep + x * 3 + c];
                EXPECT_EQ(img.at(x, y, c), inside ? 200 : old) << x << "," << y << "," << c;
            }
    EXPECT_TRUE(img.paddingIntact());
    EXPECT_EQ(Errors::count, 0);
}

TEST_F(IplTest, CopyBetweenRegionsAndSingleChannels)
{
    Img src(7, 5, 3), dst(9, 6, 4);
    dst.clear();
    // Channel 3 (red) of a 3 x 2 source region into the alpha of a region at (4, 3).
    src.setRoi(3, 2, 1, 3, 2);
    dst.setRoi(4, 4, 3, 3, 2);
    iplCopy(src.h, dst.h);
    ASSERT_EQ(Errors::count, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 4; ++c) {
                const bool inside = x >= 4 && x < 7 && y >= 3 && y < 5 && c == 3;
                EXPECT_EQ(dst.at(x, y, c), inside ? src.at(x - 2, y - 2, 2) : 0);
            }

    // Whole regions of equal channel counts.
    Img a(5, 3, 3), b(5, 3, 3);
    b.clear();
    a.setRoi(0, 1, 1, 3, 2);
    b.setRoi(0, 0, 0, 3, 2);
    iplCopy(a.h, b.h);
    EXPECT_EQ(b.at(0, 0, 0), a.at(1, 1, 0));
    EXPECT_EQ(b.at(2, 1, 2), a.at(3, 2, 2));
    EXPECT_EQ(b.at(3, 0, 0), 0);

    // Mismatched sizes: an error, the destination untouched.
    const auto kept = b.bytes();
    b.setRoi(0, 0, 0, 2, 2);
    iplCopy(a.h, b.h);
    EXPECT_EQ(Errors::count, 1);
    EXPECT_EQ(Errors::last, IPL_StsUnmatchedSizes);
    EXPECT_EQ(b.bytes(), kept);
}

TEST_F(IplTest, MirrorAllAxesInPlaceAndOutOfPlace)
{
    for (int axis : {0, 1, -1}) {
        Img ref(7, 5, 3), inPlace(7, 5, 3), out(7, 5, 3);
        iplMirror(inPlace.h, inPlace.h, axis);
        iplMirror(ref.h, out.h, axis);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const int sx = axis != 0 ? 6 - x : x;
                const int sy = axis != 1 ? 4 - y : y;
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(inPlace.at(x, y, c), ref.at(sx, sy, c)) << "axis " << axis;
                    EXPECT_EQ(out.at(x, y, c), ref.at(sx, sy, c)) << "axis " << axis;
                }
            }
        EXPECT_TRUE(inPlace.paddingIntact());
    }
    EXPECT_EQ(Errors::count, 0);
}

// Picture terms: memory row h - 1 is the picture's top line (bottom-left origin).
TEST_F(IplTest, RotateQuarterTurnsInPictureTerms)
{
    const int w = 5, h = 3;
    Img src(w, h, 1);
    {
        // -90 with xShift = width' - 1: the top line becomes the left column.
        Img dst(h, w, 1);
        iplRotate(src.h, dst.h, -90, h - 1, 0, IPL_INTER_NN);
        ASSERT_EQ(Errors::count, 0);
        // Memory rows count upwards in the picture: the top line, read from
        // the left, runs up the left column (a quarter turn counter-clockwise).
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(dst.at(0, x, 0), src.at(x, h - 1, 0));
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < h; ++x)
                EXPECT_EQ(dst.at(x, y, 0), src.at(y, h - 1 - x, 0));
        EXPECT_TRUE(dst.paddingIntact());
    }
    {
        // +90 with yShift = height' - 1: the top line becomes the right column,
        // read from the top (a quarter turn clockwise).
        Img dst(h, w, 1);
        iplRotate(src.h, dst.h, 90, 0, w - 1, IPL_INTER_NN);
        ASSERT_EQ(Errors::count, 0);
        for (int i = 0; i < w; ++i)
            EXPECT_EQ(dst.at(h - 1, w - 1 - i, 0), src.at(i, h - 1, 0));
        // and the left column becomes the top line
        for (int i = 0; i < h; ++i)
            EXPECT_EQ(dst.at(i, w - 1, 0), src.at(0, i, 0));
    }
    {
        // A general angle about the centre leaves unreached pixels alone.
        Img dst(w, h, 1);
        dst.clear();
        double xs = 0, ys = 0;
        iplGetRotateShift(2, 1, 30, &xs, &ys);
        iplRotate(src.h, dst.h, 30, xs, ys, IPL_INTER_NN);
        EXPECT_EQ(Errors::count, 0);
        EXPECT_EQ(dst.at(2, 1, 0), src.at(2, 1, 0)); // the centre stays put
    }
}

TEST_F(IplTest, WarpAffineUsesTheSameForwardMapping)
{
    Img src(6, 4, 3), viaRotate(4, 6, 3), viaWarp(4, 6, 3);
    iplRotate(src.h, viaRotate.h, -90, 3, 0, IPL_INTER_NN);
    const double m[2][3] = {{0, -1, 3}, {1, 0, 0}};
    iplWarpAffine(src.h, viaWarp.h, m, IPL_INTER_CUBIC);
    EXPECT_EQ(viaWarp.bytes(), viaRotate.bytes());

    // A pure translation by (2, 1) into a larger destination, with regions:
    // source region (1, 1, 3 x 2) lands at absolute (3, 2).
    Img big(9, 7, 3);
    big.clear();
    src.setRoi(0, 1, 1, 3, 2);
    const double t[2][3] = {{1, 0, 2}, {0, 1, 1}};
    iplWarpAffine(src.h, big.h, t, IPL_INTER_LINEAR);
    EXPECT_EQ(Errors::count, 0);
    EXPECT_TRUE(big.paddingIntact());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool inside = x >= 3 && x < 6 && y >= 2 && y < 4;
            EXPECT_EQ(big.at(x, y, 1), inside ? src.at(x - 2, y - 1, 1) : 0) << x << "," << y;
        }
}

TEST_F(IplTest, ResampleNearestAndArea)
{
    Img src(5, 3, 3), dst(10, 6, 3);
    iplZoom(src.h, dst.h, 10, 5, 6, 3, IPL_INTER_NN);
    ASSERT_EQ(Errors::count, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(dst.at(x, y, 2), src.at(x / 2, y / 2, 2));
    EXPECT_TRUE(dst.paddingIntact());

    Img small(5, 3, 3);
    iplDecimate(dst.h, small.h, 5, 10, 3, 6, IPL_INTER_SUPER);
    EXPECT_EQ(small.bytes(), src.bytes());

    // Into a region: only the region changes.
    Img target(9, 7, 1), gray(3, 2, 1);
    target.clear();
    target.setRoi(0, 2, 3, 6, 4);
    iplResize(gray.h, target.h, 6, 3, 4, 2, IPL_INTER_NN);
    EXPECT_EQ(target.at(2, 3, 0), gray.at(0, 0, 0));
    EXPECT_EQ(target.at(7, 6, 0), gray.at(2, 1, 0));
    EXPECT_EQ(target.at(1, 3, 0), 0);
    EXPECT_EQ(target.at(8, 6, 0), 0);
    EXPECT_TRUE(target.paddingIntact());

    // Differing channel counts: refused, nothing written.
    Img four(10, 6, 4);
    const auto kept = four.bytes();
    iplResize(src.h, four.h, 10, 5, 6, 3, IPL_INTER_LINEAR);
    EXPECT_EQ(Errors::last, IPL_StsUnmatchedFormats);
    EXPECT_EQ(four.bytes(), kept);
}

TEST_F(IplTest, ColorTwistFixedPoint)
{
    const int one = 1 << 24;
    {
        Img src(7, 3, 3), dst(7, 3, 3);
        const int identity[16] = {one, 0, 0, 0, 0, one, 0, 0, 0, 0, one, 0, 0, 0, 0, one};
        IplColorTwist* t = iplCreateColorTwist(identity, 24);
        iplApplyColorTwist(src.h, dst.h, t, 0);
        iplDeleteColorTwist(t);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(dst.at(x, y, c), src.at(x, y, c));
        EXPECT_TRUE(dst.paddingIntact());
    }
    {
        // Swap blue and red, add 10 through the fourth column (the constant 1), saturate.
        Img img(5, 2, 3);
        Img ref(5, 2, 3);
        const int swap[16] = {0, 0, one, 10 * one, 0, one, 0, 0, one, 0, 0, 0, 0, 0, 0, one};
        IplColorTwist* t = iplCreateColorTwist(swap, 24);
        iplApplyColorTwist(img.h, img.h, t, 0); // in place
        iplDeleteColorTwist(t);
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(img.at(x, 1, 0), std::min(255, ref.at(x, 1, 2) + 10));
            EXPECT_EQ(img.at(x, 1, 1), ref.at(x, 1, 1));
            EXPECT_EQ(img.at(x, 1, 2), ref.at(x, 1, 0));
        }
    }
    {
        // Four channels: the fourth component is the alpha.
        Img src(3, 2, 4), dst(3, 2, 4);
        const int alphaToBlue[16] = {0, 0, 0, one, 0, one, 0, 0, 0, 0, one, 0, 0, 0, 0, one};
        IplColorTwist* t = iplCreateColorTwist(alphaToBlue, 24);
        iplApplyColorTwist(src.h, dst.h, t, 0);
        iplDeleteColorTwist(t);
        EXPECT_EQ(dst.at(2, 1, 0), src.at(2, 1, 3));
        EXPECT_EQ(dst.at(2, 1, 3), src.at(2, 1, 3));
    }
    EXPECT_EQ(Errors::count, 0);
}

TEST_F(IplTest, ContrastStretchSaturatesAndHonoursChannelOfInterest)
{
    int keys[257], plus[256], minus[256], ident[256];
    for (int i = 0; i < 257; ++i)
        keys[i] = i;
    for (int i = 0; i < 256; ++i) {
        plus[i] = i + 1;  // 255 -> 256: saturates to 255
        minus[i] = i - 5; // negative values saturate to 0
        ident[i] = i;
    }
    IplLUT lp{257, keys, plus, nullptr, IPL_LUT_LOOKUP};
    IplLUT lm{257, keys, minus, nullptr, IPL_LUT_LOOKUP};
    IplLUT li{257, keys, ident, nullptr, IPL_LUT_LOOKUP};
    IplLUT* tables[3] = {&lp, &lm, &li};

    Img img(3, 2, 3), ref(3, 2, 3);
    img.at(0, 0, 0) = 255;
    img.at(1, 0, 1) = 3;
    ref.at(0, 0, 0) = 255;
    ref.at(1, 0, 1) = 3;
    iplContrastStretch(img.h, img.h, tables);
    ASSERT_EQ(Errors::count, 0);
    EXPECT_EQ(img.at(0, 0, 0), 255);
    EXPECT_EQ(img.at(1, 0, 1), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            if (!(x == 0 && y == 0)) {
                EXPECT_EQ(img.at(x, y, 0), ref.at(x, y, 0) + 1);
            }
            if (!(x == 1 && y == 0)) {
                EXPECT_EQ(img.at(x, y, 1), std::max(0, ref.at(x, y, 1) - 5));
            }
            EXPECT_EQ(img.at(x, y, 2), ref.at(x, y, 2));
        }
    EXPECT_TRUE(img.paddingIntact());

    // Interpolating table with 3 keys: 0 -> 0, 128 -> 255, 256 -> 255.
    int k3[3] = {0, 128, 256}, v3[3] = {0, 255, 255};
    IplLUT inter{3, k3, v3, nullptr, IPL_LUT_INTER};
    IplLUT* one[1] = {&inter};
    Img g(2, 1, 3);
    g.at(0, 0, 1) = 64;
    g.at(1, 0, 1) = 200;
    const uint8_t blueBefore = g.at(0, 0, 0);
    g.setRoi(2, 0, 0, 2, 1);
    iplContrastStretch(g.h, g.h, one);
    EXPECT_EQ(g.at(0, 0, 1), 127);
    EXPECT_EQ(g.at(1, 0, 1), 255);
    EXPECT_EQ(g.at(0, 0, 0), blueBefore);
}

TEST_F(IplTest, SeparableConvolution)
{
    Img img(7, 5, 1), out(7, 5, 1);
    img.clear();
    img.at(3, 2, 0) = 160;
    const int taps[3] = {1, 2, 1};
    IplConvKernel* kx = iplCreateConvKernel(3, 1, 1, 0, taps, 2);
    IplConvKernel* ky = iplCreateConvKernel(1, 3, 0, 1, taps, 2);
    iplConvolveSep2D(img.h, out.h, kx, ky);
    iplDeleteConvKernel(kx);
    iplDeleteConvKernel(ky);
    ASSERT_EQ(Errors::count, 0);
    EXPECT_EQ(out.at(3, 2, 0), 40);
    EXPECT_EQ(out.at(2, 2, 0), 20);
    EXPECT_EQ(out.at(2, 1, 0), 10);
    EXPECT_EQ(out.at(0, 0, 0), 0);
    EXPECT_TRUE(out.paddingIntact());
}

TEST_F(IplTest, ErrorsReachTheHandlerAndNothingIsWritten)
{
    Img a(5, 3, 3), b(5, 3, 3);
    const auto kept = b.bytes();
    iplSet(nullptr, 1);
    EXPECT_EQ(Errors::last, IPL_HeaderIsNull);
    a.setRoi(0, 3, 0, 4, 3); // runs past the right edge
    iplCopy(a.h, b.h);
    EXPECT_EQ(Errors::last, IPL_BadROISize);
    a.h->roi = nullptr;
    iplResize(a.h, a.h, 1, 1, 1, 1, IPL_INTER_LINEAR); // in place resampling
    EXPECT_EQ(Errors::last, IPL_StsBadArg);
    iplRotate(a.h, b.h, 0, 0, 0, 7); // unknown interpolation
    EXPECT_EQ(Errors::last, IPL_StsBadArg);
    EXPECT_EQ(Errors::count, 4);
    EXPECT_EQ(b.bytes(), kept);

    // Without a handler the status stays pending for the caller to read.
    iplRedirectError(nullptr);
    iplSetErrStatus(0);
    testing::internal::CaptureStderr();
    iplMirror(a.h, b.h, 5);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(iplGetErrStatus(), IPL_StsBadArg);
    iplSetErrStatus(0);
}

TEST_F(IplTest, DibTranslationAndConversion)
{
    // A 3 x 2 bitmap of 24 bits with its pixels right after the header.
    struct {
        BITMAPINFOHEADER h;
        uint8_t px[2][12];
    } dib{};
    dib.h.biWidth = 3;
    dib.h.biHeight = 2;
    dib.h.biBitCount = 24;
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i)
            dib.px[y][i] = static_cast<uint8_t>(10 * y + i);
    int clone = -1;
    IplImage* h = iplTranslateDIB(&dib.h, &clone);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(clone, 0);
    EXPECT_EQ(h->imageData, reinterpret_cast<char*>(dib.px));
    EXPECT_EQ(h->widthStep, 12);
    EXPECT_EQ(h->origin, IPL_ORIGIN_BL);
    iplDeallocate(h, IPL_IMAGE_HEADER);

    // Into a 4-channel image: alpha 255 for a 24-bit source.
    Img four(3, 2, 4);
    iplConvertFromDIBSep(&dib.h, reinterpret_cast<const char*>(dib.px), four.h);
    EXPECT_EQ(four.at(2, 1, 2), 18);
    EXPECT_EQ(four.at(2, 1, 3), 255);
    EXPECT_TRUE(four.paddingIntact());

    // A 4-bit bitmap with a colour table is expanded into new BGR pixels.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[16];
        uint8_t px[1][4];
    } pal{};
    pal.h.biWidth = 3;
    pal.h.biHeight = -1; // top-down
    pal.h.biBitCount = 4;
    pal.h.biClrUsed = 16;
    pal.colours[1] = {1, 2, 3, 0};
    pal.colours[2] = {4, 5, 6, 0};
    pal.px[0][0] = 0x12;
    pal.px[0][1] = 0x10;
    h = iplTranslateDIB(&pal.h, &clone);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(clone, 1);
    EXPECT_EQ(h->origin, IPL_ORIGIN_TL);
    const auto* p = reinterpret_cast<uint8_t*>(h->imageData);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[3], 4);
    EXPECT_EQ(p[6], 1);
    iplDeallocate(h, IPL_IMAGE_HEADER | IPL_IMAGE_DATA);

    dib.h.biCompression = BI_RLE8;
    EXPECT_EQ(iplTranslateDIB(&dib.h, &clone), nullptr);
    EXPECT_EQ(Errors::count, 1);
}
