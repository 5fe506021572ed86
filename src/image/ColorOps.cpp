#include "image/ColorOps.h"

#include "image/IplImage.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace tvx::image {

using namespace tvx::ipl;

const float ColorToLumaMatrix[16] = {
    0.114f, 0.587f, 0.299f, 0.0f,   //
    0.886f, -0.587f, -0.299f, 0.0f, //
    -0.114f, -0.587f, 0.701f, 0.0f, //
    0.0f, 0.0f, 0.0f, 1.0f,
};
const float LumaToColorMatrix[16] = {
    1.0f, 1.0f, 0.0f, 0.0f,      //
    1.0f, -0.194f, -0.509f, 0.0f, //
    1.0f, 0.0f, 1.0f, 0.0f,      //
    0.0f, 0.0f, 0.0f, 1.0f,
};
const float ColorScaleUpMatrix[16] = {
    247.1f, 0, 0, 0, //
    0, 247.1f, 0, 0, //
    0, 0, 247.1f, 0, //
    0, 0, 0, 1.0f,
};
const float ColorScaleDownMatrix[16] = {
    0.004047f, 0, 0, 0, //
    0, 0.004047f, 0, 0, //
    0, 0, 0.004047f, 0, //
    0, 0, 0, 1.0f,
};

float FloatSqrt(float x)
{
    return static_cast<float>(std::sqrt(static_cast<double>(x)));
}

namespace {
void Zero(float out[16])
{
    std::fill(out, out + 16, 0.0f);
}
} // namespace

void MakeBrightnessMatrix(float x, float out[16])
{
    const float s = FloatSqrt(x);
    Zero(out);
    out[0] = out[5] = out[10] = s;
    out[15] = 1.0f;
}

void MakeSaturationMatrix(float x, float out[16])
{
    Zero(out);
    out[0] = 1.0f;
    out[5] = x;
    out[10] = x;
    out[15] = 1.0f;
}

void MakeRedMatrix(float x, float out[16])
{
    const float a = FloatSqrt(x) - 1.0f;
    Zero(out);
    out[0] = 1.0f;
    out[2] = 0.299f * a;
    out[4] = -0.299f * a;
    out[5] = 1.0f - 0.299f * a;
    out[6] = -0.299f * a;
    out[8] = 0.701f * a;
    out[10] = 1.0f + 0.402f * a;
    out[15] = 1.0f;
}

void MakeGreenMatrix(float x, float out[16])
{
    const float a = FloatSqrt(x) - 1.0f;
    Zero(out);
    out[0] = 1.0f;
    out[1] = -0.114f * a;
    out[2] = 0.299f * a;
    out[4] = -0.587f * a;
    out[5] = 1.0f - 0.473f * a;
    out[6] = 0.299f * a;
    out[8] = -0.587f * a;
    out[9] = 0.114f * a;
    out[10] = 1.0f - 0.288f * a;
    out[15] = 1.0f;
}

void MakeBlueMatrix(float x, float out[16])
{
    const float a = FloatSqrt(x) - 1.0f;
    Zero(out);
    out[0] = 1.0f;
    out[1] = 0.114f * a;
    out[4] = 0.886f * a;
    out[5] = 1.0f + 0.772f * a;
    out[8] = -0.114f * a;
    out[9] = -0.114f * a;
    out[10] = 1.0f - 0.114f * a;
    out[15] = 1.0f;
}

void MultiplyMatrix4(const float a[16], const float b[16], float out[16])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = sum;
        }
}

void PostMultiplyMatrix4(float m[16], const float b[16])
{
    for (int r = 0; r < 4; ++r) {
        float row[4];
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m[r * 4 + k] * b[k * 4 + c];
            row[c] = sum;
        }
        std::copy(row, row + 4, m + r * 4);
    }
}

void TransformVector4(const float m[16], const float v[4], float out[4])
{
    float result[4];
    for (int r = 0; r < 4; ++r)
        result[r] = m[r * 4] * v[0] + m[r * 4 + 1] * v[1] + m[r * 4 + 2] * v[2] + m[r * 4 + 3] * v[3];
    std::copy(result, result + 4, out);
}

void AffineTransformPoint(const float point[2], const double m[2][3], float out[2])
{
    const double x = point[0], y = point[1];
    const double nx = x * m[0][0] + y * m[0][1] + m[0][2];
    const double ny = x * m[1][0] + y * m[1][1] + m[1][2];
    out[0] = static_cast<float>(nx);
    out[1] = static_cast<float>(ny);
}

namespace {
// m = m x red x green x blue x saturation x brightness x ColorToLuma.
void PostMultiplyFactors(float m[16], const float red[16], const float green[16], const float blue[16],
                         const float saturation[16], const float brightness[16])
{
    for (const float* f : {red, green, blue, saturation, brightness, ColorToLumaMatrix})
        PostMultiplyMatrix4(m, f);
}
} // namespace

void MakeImageColorMatrix(const float red[16], const float green[16], const float blue[16],
                          const float saturation[16], const float brightness[16], float out[16])
{
    MultiplyMatrix4(ColorScaleUpMatrix, LumaToColorMatrix, out);
    PostMultiplyFactors(out, red, green, blue, saturation, brightness);
    PostMultiplyMatrix4(out, ColorScaleDownMatrix);
}

void MakeColorMatrix(const float red[16], const float green[16], const float blue[16], const float saturation[16],
                     const float brightness[16], float out[16])
{
    std::copy(LumaToColorMatrix, LumaToColorMatrix + 16, out);
    PostMultiplyFactors(out, red, green, blue, saturation, brightness);
}

float ContrastCurve(float v, float contrast)
{
    const float k = 1.0f - contrast;
    if (k == 1.0f)
        return 0.5f;
    if (k == 0.0f)
        return v < 0.5f ? 0.0f : 1.0f;
    const double t = (1.0 / k - 2.0) * (1.0 - 2.0 * v);
    if (v < 0.5f)
        return static_cast<float>(v / (t + 1.0));
    return static_cast<float>((t - v) / (t - 1.0));
}

CLut::CLut()
{
    for (int i = 0; i < 257; ++i)
        keys_[i] = i;
    SetIdentity();
    lut_.num = 257;
    lut_.key = keys_;
    lut_.value = values_;
    lut_.factor = nullptr;
    lut_.interpolateType = IPL_LUT_LOOKUP;
}

CLut::~CLut() = default;

void CLut::SetIdentity()
{
    for (int i = 0; i < 256; ++i)
        values_[i] = i;
}

void FillContrastLut(float contrast, int values[256])
{
    for (int i = 0; i < 256; ++i)
        values[i] = static_cast<int>(255.0f * ContrastCurve(static_cast<float>(i) / 255.0f, contrast));
}

void FillContrastLut(float contrast, CLut& table)
{
    FillContrastLut(contrast, table.Values());
}

// ---- windowed blur -------------------------------------------------------------

float BlurWindow(int l, int radius)
{
    const double x = l;
    const double c = (radius + 1) / 2;
    const double g = radius + 1;
    double w;
    if (x <= 0)
        w = 0;
    else if (x <= c)
        w = 2 * (x / g) * (x / g);
    else if (x <= g)
        w = 1 - 2 * ((x - g) / g) * ((x - g) / g);
    else
        w = 1;
    return static_cast<float>(w);
}

void BlurKernel(int radius, float* taps)
{
    // The side taps carry the window, the centre weighs 1. All are divided by
    // the total, centre included, so that the kernel sums to 1 and a flat
    // field keeps its level.
    double total = 1.0;
    for (int l = 0; l < radius; ++l)
        total += 2.0 * BlurWindow(l, radius);
    for (int l = 0; l < radius; ++l) {
        const float w = static_cast<float>(BlurWindow(l, radius) / total);
        taps[l] = w;
        taps[2 * radius - l] = w;
    }
    taps[radius] = static_cast<float>(1.0 / total);
}

namespace {

bool IsPlain8(const CIplImage& img)
{
    const IplImage* h = img.GetIplImage();
    return h && h->imageData && h->depth == IPL_DEPTH_8U && h->dataOrder == IPL_DATA_ORDER_PIXEL;
}

void BlurLine(const uint8_t* in, int inStride, uint8_t* out, int outStride, int n, const std::vector<float>& k,
              int r)
{
    for (int i = 0; i < n; ++i) {
        float sum = 0.0f;
        const int j0 = std::max(0, r - i);
        const int j1 = std::min(2 * r, n - 1 - i + r);
        for (int j = j0; j <= j1; ++j)
            sum += in[static_cast<std::ptrdiff_t>(i + j - r) * inStride] * k[j];
        out[static_cast<std::ptrdiff_t>(i) * outStride] = static_cast<uint8_t>(std::clamp(sum, 0.0f, 255.0f));
    }
}

} // namespace

int BlurImage(CIplImage& src, CIplImage& dst, int srcOffset, int dstOffset, int hRadius, int vRadius)
{
    if (!IsPlain8(src) || !IsPlain8(dst) || dst.GetWidth() < src.GetWidth() || dst.GetHeight() < src.GetHeight() ||
        srcOffset < 0 || srcOffset >= src.GetChannels() || dstOffset < 0 || dstOffset >= dst.GetChannels() ||
        hRadius < 0 || vRadius < 0 || hRadius > 4096 || vRadius > 4096) {
        ImgWarning("BlurImage: bad images, channels or radii");
        return 0;
    }
    const int w = src.GetWidth(), h = src.GetHeight();
    const int sStep = src.GetChannels(), dStep = dst.GetChannels();
    std::vector<float> kh(2 * static_cast<size_t>(hRadius) + 1), kv(2 * static_cast<size_t>(vRadius) + 1);
    BlurKernel(hRadius, kh.data());
    BlurKernel(vRadius, kv.data());
    for (int y = 0; y < h; ++y)
        BlurLine(src.GetRowPtr(y) + srcOffset, sStep, dst.GetRowPtr(y) + dstOffset, dStep, w, kh, hRadius);
    std::vector<uint8_t> column(static_cast<size_t>(h));
    const int rowBytes = dst.GetRowBytes();
    for (int x = 0; x < w; ++x) {
        uint8_t* base = dst.GetRowPtr(0) + static_cast<std::ptrdiff_t>(x) * dStep + dstOffset;
        for (int y = 0; y < h; ++y)
            column[y] = base[static_cast<std::ptrdiff_t>(y) * rowBytes];
        BlurLine(column.data(), 1, base, rowBytes, h, kv, vRadius);
    }
    return 1;
}

// ---- Gaussian blurs ------------------------------------------------------------

int GaussianBlurImage(CIplImage& src, CIplImage& dst, float sigma)
{
    if (!src.IsValid() || !dst.IsValid() || !(sigma > 0.0f) || sigma > 1000.0f) {
        ImgWarning("GaussianBlurImage: bad images or sigma");
        return 0;
    }
    const double s2 = 2.0 * sigma * sigma;
    auto g = [&](double x) { return std::exp(-x * x / s2); };
    auto tap = [&](int i) { return (g(i - 0.5) + g(i) + g(i + 0.5)) / 3.0 / (M_PI * s2); };
    // The cut-off compares each tap with the one-dimensional normalisation
    // (taps scaled by sqrt(2 pi) sigma): against the two-dimensional factor
    // alone every tap of a wide Gaussian falls under it and nothing is blurred.
    const double cutScale = std::sqrt(2.0 * M_PI) * sigma;
    std::vector<double> half{tap(0)};
    while (half.size() <= 128 && tap(static_cast<int>(half.size())) * cutScale > 0.005)
        half.push_back(tap(static_cast<int>(half.size())));
    const int n = static_cast<int>(half.size()) - 1;
    double sum = half[0];
    for (int i = 1; i <= n; ++i)
        sum += 2.0 * half[i];
    std::vector<int> taps(2 * static_cast<size_t>(n) + 1);
    int total = 0;
    for (int i = -n; i <= n; ++i) {
        taps[i + n] = static_cast<int>(std::lround(1024.0 * half[std::abs(i)] / sum));
        total += taps[i + n];
    }
    taps[n] += 1024 - total;
    const unsigned before = AbsorbedIplErrors();
    IplConvKernel* kx = iplCreateConvKernel(2 * n + 1, 1, n, 0, taps.data(), 10);
    IplConvKernel* ky = iplCreateConvKernel(1, 2 * n + 1, 0, n, taps.data(), 10);
    if (kx && ky)
        iplConvolveSep2D(src.GetIplImage(), dst.GetIplImage(), kx, ky);
    iplDeleteConvKernel(kx);
    iplDeleteConvKernel(ky);
    return kx && ky && AbsorbedIplErrors() == before ? 1 : 0;
}

namespace {

struct YvvCoefficients {
    double b1, b2, b3, B;
};

YvvCoefficients Yvv(double sigma)
{
    const double q = sigma >= 2.5 ? 0.98711 * sigma - 0.96330 : 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * sigma);
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q * q + 0.422205 * q * q * q;
    YvvCoefficients c;
    c.b1 = (2.44413 * q + 2.85619 * q * q + 1.26661 * q * q * q) / b0;
    c.b2 = -(1.4281 * q * q + 1.26661 * q * q * q) / b0;
    c.b3 = 0.422205 * q * q * q / b0;
    c.B = 1 - (c.b1 + c.b2 + c.b3);
    return c;
}

// Filters n samples (stride apart) from in to out, forward then backward,
// with the line mirrored by m samples at both ends.
void YvvLine(const uint8_t* in, int inStride, uint8_t* out, int outStride, int n, int m, const YvvCoefficients& c,
             std::vector<double>& buf)
{
    m = std::min(m, n - 1);
    const int total = n + 2 * m;
    buf.assign(static_cast<size_t>(total), 0.0);
    auto sample = [&](int i) {
        // i in -m .. n + m - 1, mirrored at the ends
        if (i < 0)
            i = -i;
        if (i >= n)
            i = 2 * (n - 1) - i;
        return static_cast<double>(in[static_cast<std::ptrdiff_t>(i) * inStride]);
    };
    for (int i = 0; i < total; ++i) {
        const double x = sample(i - m);
        const double w1 = i >= 1 ? buf[i - 1] : x;
        const double w2 = i >= 2 ? buf[i - 2] : x;
        const double w3 = i >= 3 ? buf[i - 3] : x;
        buf[i] = c.B * x + c.b1 * w1 + c.b2 * w2 + c.b3 * w3;
    }
    for (int i = total - 1; i >= 0; --i) {
        const double w = buf[i];
        const double y1 = i + 1 < total ? buf[i + 1] : w;
        const double y2 = i + 2 < total ? buf[i + 2] : w;
        const double y3 = i + 3 < total ? buf[i + 3] : w;
        buf[i] = c.B * w + c.b1 * y1 + c.b2 * y2 + c.b3 * y3;
    }
    for (int i = 0; i < n; ++i)
        out[static_cast<std::ptrdiff_t>(i) * outStride] =
            static_cast<uint8_t>(std::clamp(std::lround(buf[i + m]), 0L, 255L));
}

int RecursiveBlur(CIplImage& src, CIplImage& dst, float sigma, int firstChannel, int channels, const ImageRect& r)
{
    if (!IsPlain8(src) || !IsPlain8(dst) || src.GetWidth() != dst.GetWidth() ||
        src.GetHeight() != dst.GetHeight() || src.GetChannels() != dst.GetChannels() || !(sigma >= 0.5f) ||
        sigma > 1000.0f || firstChannel < 0 || firstChannel + channels > src.GetChannels()) {
        ImgWarning("RecursiveGaussianBlur: bad images, channel or sigma");
        return 0;
    }
    const YvvCoefficients c = Yvv(sigma);
    const int m = static_cast<int>(sigma);
    const int cn = src.GetChannels();
    const int rowBytes = dst.GetRowBytes();
    std::vector<double> buf;
    for (int ch = firstChannel; ch < firstChannel + channels; ++ch) {
        for (int y = r.top; y < r.bottom; ++y)
            YvvLine(src.GetRowPtr(y) + static_cast<std::ptrdiff_t>(r.left) * cn + ch, cn,
                    dst.GetRowPtr(y) + static_cast<std::ptrdiff_t>(r.left) * cn + ch, cn, r.Width(), m, c, buf);
        for (int x = r.left; x < r.right; ++x) {
            uint8_t* col = dst.GetRowPtr(r.top) + static_cast<std::ptrdiff_t>(x) * cn + ch;
            YvvLine(col, rowBytes, col, rowBytes, r.Height(), m, c, buf);
        }
    }
    return 1;
}

} // namespace

int RecursiveGaussianBlur(CIplImage& src, CIplImage& dst, float sigma)
{
    if (!src.IsValid())
        return 0;
    return RecursiveBlur(src, dst, sigma, 0, std::min(3, src.GetChannels()), src.GetRoiRect());
}

int RecursiveGaussianBlurChannel(CIplImage& src, CIplImage& dst, float sigma, int channel)
{
    if (!src.IsValid())
        return 0;
    return RecursiveBlur(src, dst, sigma, channel, 1, ImageRect{0, 0, src.GetWidth(), src.GetHeight()});
}

// ---- colour profiles --------------------------------------------------------------

namespace {

// The ICC profile carried in a JPEG file's APP2 "ICC_PROFILE" segments, in
// sequence order; empty when there is none.
std::vector<uint8_t> EmbeddedJpegProfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    auto byte = [&]() { return in.get(); };
    if (byte() != 0xFF || byte() != 0xD8)
        return {};
    std::vector<std::vector<uint8_t>> chunks;
    for (;;) {
        int c = byte();
        if (c != 0xFF)
            return {};
        int marker;
        do
            marker = byte();
        while (marker == 0xFF);
        if (marker == EOF || marker == 0xD9 || marker == 0xDA)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const int hi = byte(), lo = byte();
        if (hi == EOF || lo == EOF)
            return {};
        const int length = (hi << 8) | lo;
        if (length < 2)
            return {};
        std::vector<uint8_t> body(static_cast<size_t>(length - 2));
        if (!in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size())))
            return {};
        static const char tag[] = "ICC_PROFILE";
        if (marker == 0xE2 && body.size() > 14 && std::memcmp(body.data(), tag, 12) == 0) {
            const size_t seq = body[12];
            if (seq == 0 || seq > 255)
                return {};
            if (chunks.size() < seq)
                chunks.resize(seq);
            chunks[seq - 1].assign(body.begin() + 14, body.end());
        }
    }
    std::vector<uint8_t> profile;
    for (const auto& chunk : chunks) {
        if (chunk.empty())
            return {};
        profile.insert(profile.end(), chunk.begin(), chunk.end());
    }
    return profile;
}

cmsHPROFILE AdobeRgb1998()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0}; // D65
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return p;
}

struct ProfileCloser {
    void operator()(void* p) const
    {
        if (p)
            cmsCloseProfile(p);
    }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

} // namespace

int ConvertToWorkingProfile(const std::string& path, IplImage* image, const std::string& workingProfile)
{
    if (!image || !image->imageData || image->depth != IPL_DEPTH_8U || image->dataOrder != IPL_DATA_ORDER_PIXEL ||
        !(image->nChannels == 3 || image->nChannels == 4))
        return 0;
    const std::vector<uint8_t> embedded = EmbeddedJpegProfile(path);
    if (embedded.empty())
        return 0;
    ProfilePtr source(cmsOpenProfileFromMem(embedded.data(), static_cast<cmsUInt32Number>(embedded.size())));
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData)
        return 0;
    ProfilePtr target(workingProfile.empty()                 ? cmsCreate_sRGBProfile()
                      : workingProfile == "ICC_ADOBE_1998" ? AdobeRgb1998()
                                                             : cmsOpenProfileFromFile(workingProfile.c_str(), "r"));
    if (!target || cmsGetColorSpace(target.get()) != cmsSigRgbData)
        return 0;
    const cmsUInt32Number format = image->nChannels == 4 ? TYPE_BGRA_8 : TYPE_BGR_8;
    cmsHTRANSFORM xf = cmsCreateTransform(source.get(), format, target.get(), format, INTENT_PERCEPTUAL,
                                          image->nChannels == 4 ? cmsFLAGS_COPY_ALPHA : 0);
    if (!xf)
        return 0;
    for (int y = 0; y < image->height; ++y) {
        char* row = image->imageData + static_cast<std::ptrdiff_t>(y) * image->widthStep;
        cmsDoTransform(xf, row, row, static_cast<cmsUInt32Number>(image->width));
    }
    cmsDeleteTransform(xf);
    return 1;
}

} // namespace tvx::image
