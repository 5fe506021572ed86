// Colour matrices against their defining numbers, the contrast curve and its
// table, the windowed blur and the Gaussian blurs on flat fields.
#include "image/ColorOps.h"
#include "image/IplImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <lcms2.h>
#include "TestEnv.h"

using namespace tvx::image;

namespace {
void ExpectMatrix(const float* got, std::initializer_list<float> want)
{
    int i = 0;
    for (float w : want) {
        EXPECT_NEAR(got[i], w, 1e-6f) << "element " << i;
        ++i;
    }
}

void Flat(CIplImage& img, int w, int h, int cn, uint8_t v)
{
    ASSERT_EQ(img.Create(w, h, cn == 4, true, v), 1);
}
} // namespace

TEST(ColorOpsTest, FactorMatricesMatchTheirDefinitions)
{
    float m[16];
    const float a = FloatSqrt(2.25f) - 1.0f; // 0.5
    MakeRedMatrix(2.25f, m);
    ExpectMatrix(m, {1, 0, 0.299f * a, 0, -0.299f * a, 1 - 0.299f * a, -0.299f * a, 0, 0.701f * a, 0,
                     1 + 0.402f * a, 0, 0, 0, 0, 1});
    MakeGreenMatrix(2.25f, m);
    ExpectMatrix(m, {1, -0.114f * a, 0.299f * a, 0, -0.587f * a, 1 - 0.473f * a, 0.299f * a, 0, -0.587f * a,
                     0.114f * a, 1 - 0.288f * a, 0, 0, 0, 0, 1});
    MakeBlueMatrix(2.25f, m);
    ExpectMatrix(m, {1, 0.114f * a, 0, 0, 0.886f * a, 1 + 0.772f * a, 0, 0, -0.114f * a, -0.114f * a,
                     1 - 0.114f * a, 0, 0, 0, 0, 1});
    MakeBrightnessMatrix(4.0f, m);
    ExpectMatrix(m, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    MakeSaturationMatrix(0.3f, m);
    ExpectMatrix(m, {1, 0, 0, 0, 0, 0.3f, 0, 0, 0, 0, 0.3f, 0, 0, 0, 0, 1});
    EXPECT_FLOAT_EQ(ColorToLumaMatrix[2], 0.299f);
    EXPECT_FLOAT_EQ(LumaToColorMatrix[6], -0.509f);
    EXPECT_FLOAT_EQ(ColorScaleUpMatrix[0] * ColorScaleDownMatrix[0], 247.1f * 0.004047f);

    // A factor of 1 is the identity, and the whole chain nearly so.
    for (auto make : {MakeRedMatrix, MakeGreenMatrix, MakeBlueMatrix, MakeBrightnessMatrix, MakeSaturationMatrix}) {
        make(1.0f, m);
        ExpectMatrix(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    }
    float id[16], single[16];
    MakeRedMatrix(1, id);
    MakeColorMatrix(id, id, id, id, id, single);
    const float colour[4] = {0.2f, 0.5f, 0.9f, 1.0f};
    float out[4];
    TransformVector4(single, colour, out);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(out[i], colour[i], 2e-3f);
}

TEST(ColorOpsTest, MatrixHelpers)
{
    const float a[16] = {1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 0, 0, 0, 1};
    const float b[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1};
    float ab[16];
    MultiplyMatrix4(a, b, ab);
    ExpectMatrix(ab, {2, 6, 0, 0, 0, 3, 0, 0, 3, 3, 7, 3, 1, 1, 1, 1});
    float m[16];
    std::memcpy(m, a, sizeof m);
    PostMultiplyMatrix4(m, b);
    ExpectMatrix(m, {2, 6, 0, 0, 0, 3, 0, 0, 3, 3, 7, 3, 1, 1, 1, 1});
    const double affine[2][3] = {{2, 0, 5}, {0.5, 1, -1}};
    const float p[2] = {3, 4};
    float q[2];
    AffineTransformPoint(p, affine, q);
    EXPECT_FLOAT_EQ(q[0], 11);
    EXPECT_FLOAT_EQ(q[1], 4.5f);
}

TEST(ColorOpsTest, ContrastCurveAndTable)
{
    for (float v : {0.0f, 0.2f, 0.49f, 0.5f, 0.8f, 1.0f}) {
        EXPECT_FLOAT_EQ(ContrastCurve(v, 0.0f), 0.5f);
        EXPECT_FLOAT_EQ(ContrastCurve(v, 1.0f), v < 0.5f ? 0.0f : 1.0f);
        EXPECT_NEAR(ContrastCurve(v, 0.5f), v, 1e-6f);
    }
    EXPECT_GT(ContrastCurve(0.8f, 0.8f), 0.8f); // more contrast pushes away from the middle
    EXPECT_LT(ContrastCurve(0.2f, 0.8f), 0.2f);

    CLut lut;
    EXPECT_EQ(lut.GetLut()->num, 257);
    EXPECT_EQ(lut.GetLut()->key[256], 256);
    FillContrastLut(1.0f, lut);
    EXPECT_EQ(lut.Values()[127], 0);
    EXPECT_EQ(lut.Values()[128], 255);
    FillContrastLut(0.5f, lut);
    int off = 0;
    for (int i = 0; i < 256; ++i)
        off += std::abs(lut.Values()[i] - i) > 1;
    EXPECT_EQ(off, 0);

    // Through the library: contrast 1 on a ramp gives a hard step.
    CIplImage ramp;
    ASSERT_EQ(ramp.Create(256, 1), 1);
    for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 3; ++c)
            ramp.GetBits()[x * 3 + c] = static_cast<uint8_t>(x);
    FillContrastLut(1.0f, lut);
    tvx::ipl::IplLUT* tables[3] = {lut.GetLut(), lut.GetLut(), lut.GetLut()};
    tvx::ipl::iplContrastStretch(ramp.GetIplImage(), ramp.GetIplImage(), tables);
    EXPECT_EQ(ramp.GetBits()[127 * 3], 0);
    EXPECT_EQ(ramp.GetBits()[128 * 3 + 2], 255);
}

TEST(ColorOpsTest, BlurWindowAndFlatFields)
{
    const float want[5] = {0.0f, 0.0556f, 0.2222f, 0.5f, 0.7778f};
    for (int l = 0; l < 5; ++l)
        EXPECT_NEAR(BlurWindow(l, 5), want[l], 1e-4f);
    float taps[11];
    BlurKernel(5, taps);
    float sum = 0;
    for (float t : taps)
        sum += t;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(taps[3], taps[7]);

    // A flat field keeps its level away from the edges (the kernel as first
    // written summed to 1.32 and lifted 100 to 132, then 174).
    CIplImage src, dst;
    Flat(src, 40, 30, 3, 100);
    Flat(dst, 40, 30, 4, 7);
    ASSERT_EQ(BlurImage(src, dst, 1, 3, 5, 5), 1);
    EXPECT_EQ(dst.GetRowPtr(15)[20 * 4 + 3], 100);
    EXPECT_LT(dst.GetRowPtr(0)[0 * 4 + 3], 100); // taps outside the picture are skipped
    EXPECT_EQ(dst.GetRowPtr(15)[20 * 4 + 0], 7);  // other channels untouched

    // An edge is smoothed symmetrically.
    CIplImage edge, out;
    ASSERT_EQ(edge.Create(21, 1, false, true, 0), 1);
    edge.GetBits()[10 * 3] = 255;
    ASSERT_EQ(out.Create(21, 1, false, true, 0), 1);
    ASSERT_EQ(BlurImage(edge, out, 0, 0, 3, 0), 1);
    EXPECT_EQ(out.GetBits()[8 * 3], out.GetBits()[12 * 3]);
    EXPECT_GT(out.GetBits()[10 * 3], out.GetBits()[9 * 3]);

    CIplImage small;
    Flat(small, 10, 10, 3, 0);
    EXPECT_EQ(BlurImage(src, small, 0, 0, 2, 2), 0); // destination smaller than source
}

TEST(ColorOpsTest, GaussianBlursKeepFlatFieldsAndSpreadImpulses)
{
    for (float sigma : {1.0f, 3.0f, 8.0f}) {
        CIplImage src, dst;
        Flat(src, 64, 48, 3, 90);
        Flat(dst, 64, 48, 3, 0);
        ASSERT_EQ(GaussianBlurImage(src, dst, sigma), 1);
        EXPECT_EQ(dst.GetRowPtr(24)[32 * 3], 90) << sigma;
        ASSERT_EQ(RecursiveGaussianBlur(src, dst, sigma), 1);
        EXPECT_NEAR(dst.GetRowPtr(24)[32 * 3 + 2], 90, 1) << sigma;

        // A wide sigma really blurs: an impulse spreads beyond sigma / 2.
        CIplImage dot, spread;
        Flat(dot, 64, 48, 3, 0);
        dot.GetRowPtr(24)[32 * 3] = 255;
        Flat(spread, 64, 48, 3, 0);
        ASSERT_EQ(GaussianBlurImage(dot, spread, sigma), 1);
        EXPECT_LT(spread.GetRowPtr(24)[32 * 3], 255);
        const int far = static_cast<int>(sigma / 2) + 1;
        float weight = 0;
        for (int x = 32 + far; x < 64; ++x)
            weight += spread.GetRowPtr(24)[x * 3];
        EXPECT_GT(weight, 0) << sigma;
    }
    // One channel of the whole image; the others are untouched.
    CIplImage src, dst;
    Flat(src, 16, 16, 4, 50);
    Flat(dst, 16, 16, 4, 9);
    ASSERT_EQ(RecursiveGaussianBlurChannel(src, dst, 2.0f, 3), 1);
    EXPECT_NEAR(dst.GetRowPtr(8)[8 * 4 + 3], 50, 1);
    EXPECT_EQ(dst.GetRowPtr(8)[8 * 4 + 0], 9);
}

TEST(ColorOpsTest, WorkingProfileNeedsAnEmbeddedProfile)
{
    CIplImage img;
    ASSERT_EQ(img.Create(4, 4), 1);
    EXPECT_EQ(ConvertToWorkingProfile("/nonexistent/photo.jpg", img.GetIplImage(), ""), 0);
    EXPECT_EQ(ConvertToWorkingProfile("", nullptr, "ICC_ADOBE_1998"), 0);
}

namespace {
// A file that carries an ICC profile the way JPEG files do (APP2
// "ICC_PROFILE" segment); the pixels come from the image, not the file.
std::string FileWithProfile(const tvx::test::TempDir& dir, cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    const std::string path = dir.file("photo.jpg");
    std::ofstream out(path, std::ios::binary);
    const int length = static_cast<int>(size) + 2 + 14;
    const char head[] = {'\xFF', '\xD8', '\xFF', '\xE2', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    out.write(head, sizeof head);
    out.write("ICC_PROFILE\0\x01\x01", 14);
    out.write(bytes.data(), size);
    out.write("\xFF\xD9", 2);
    return path;
}
} // namespace

TEST(ColorOpsTest, WorkingProfileConversion)
{
    tvx::test::TempDir dir;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::string same = FileWithProfile(dir, srgb);
    cmsCloseProfile(srgb);
    CIplImage img;
    ASSERT_EQ(img.Create(3, 1), 1);
    const uint8_t px[9] = {100, 150, 100, 20, 200, 240, 128, 128, 128};
    std::memcpy(img.GetBits(), px, 9);
    // sRGB to sRGB: unchanged within rounding.
    ASSERT_EQ(ConvertToWorkingProfile(same, img.GetIplImage(), ""), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(img.GetBits()[i], px[i], 1) << i;
    // sRGB to Adobe RGB: a saturated colour becomes less saturated numbers.
    ASSERT_EQ(ConvertToWorkingProfile(same, img.GetIplImage(), "ICC_ADOBE_1998"), 1);
    const uint8_t* q = img.GetBits();
    EXPECT_LT(q[4] - q[3], px[4] - px[3]);
    EXPECT_NEAR(q[6], 128, 3); // grey stays grey
    EXPECT_NEAR(q[6], q[8], 1);
    // A missing profile file as the working profile: not converted.
    EXPECT_EQ(ConvertToWorkingProfile(same, img.GetIplImage(), dir.file("missing.icc")), 0);
}
