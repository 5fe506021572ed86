#include "platform/ipl/Ipl.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace tvx::ipl {

namespace {

std::atomic<IplErrorCallBack> g_handler{nullptr};
thread_local int t_status = IPL_StsOk;

#define IPL_FAIL(status, context) iplError((status), __func__, (context), __FILE__, __LINE__)

int CvDepthOf(int depth)
{
    switch (depth) {
    case IPL_DEPTH_8U: return CV_8U;
    case IPL_DEPTH_8S: return CV_8S;
    case IPL_DEPTH_16U: return CV_16U;
    case IPL_DEPTH_16S: return CV_16S;
    case IPL_DEPTH_32S: return CV_32S;
    case IPL_DEPTH_32F: return CV_32F;
    default: return -1;
    }
}

int BytesPerChannel(int depth)
{
    return (depth & 0xFF) / 8;
}

struct Region {
    int x = 0, y = 0, w = 0, h = 0, coi = 0;
};

Region RegionOf(const IplImage* img)
{
    if (img->roi)
        return {img->roi->xOffset, img->roi->yOffset, img->roi->width, img->roi->height, img->roi->coi};
    return {0, 0, img->width, img->height, 0};
}

// Checks everything an operation relies on before it builds a view.
bool CheckImage(const IplImage* img, const char* func)
{
    auto fail = [&](int status, const char* what) {
        iplError(status, func, what, __FILE__, __LINE__);
        return false;
    };
    if (!img)
        return fail(IPL_HeaderIsNull, "image header is null");
    if (!img->imageData)
        return fail(IPL_BadDataPtr, img->tileInfo ? "tiled images are not supported here" : "image has no pixels");
    if (img->dataOrder != IPL_DATA_ORDER_PIXEL)
        return fail(IPL_BadOrder, "only pixel-ordered images are supported");
    if (CvDepthOf(img->depth) < 0)
        return fail(IPL_BadDepth, "unsupported depth");
    if (img->nChannels < 1 || img->nChannels > 4)
        return fail(IPL_BadNumChannels, "1 to 4 channels are supported");
    if (img->width < 1 || img->height < 1)
        return fail(IPL_BadImageSize, "empty image");
    if (static_cast<int64_t>(img->widthStep) <
        static_cast<int64_t>(img->width) * img->nChannels * BytesPerChannel(img->depth))
        return fail(IPL_BadStep, "row step shorter than a row");
    const Region r = RegionOf(img);
    if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.x > img->width - r.w || r.y > img->height - r.h)
        return fail(IPL_BadROISize, "region of interest outside the image");
    if (r.coi < 0 || r.coi > img->nChannels)
        return fail(IPL_BadCOI, "channel of interest out of range");
    return true;
}

cv::Mat ViewOf(const IplImage* img, const Region& r)
{
    const int type = CV_MAKETYPE(CvDepthOf(img->depth), img->nChannels);
    char* start = img->imageData + static_cast<std::ptrdiff_t>(r.y) * img->widthStep +
                  static_cast<std::ptrdiff_t>(r.x) * img->nChannels * BytesPerChannel(img->depth);
    return cv::Mat(r.h, r.w, type, start, static_cast<size_t>(img->widthStep));
}

cv::Mat ViewOf(const IplImage* img)
{
    return ViewOf(img, RegionOf(img));
}

// Byte span of a view, to tell whether two views share memory.
bool Overlap(const cv::Mat& a, const cv::Mat& b)
{
    const uchar* a0 = a.data;
    const uchar* a1 = a.data + (a.rows - 1) * a.step[0] + a.cols * a.elemSize();
    const uchar* b0 = b.data;
    const uchar* b1 = b.data + (b.rows - 1) * b.step[0] + b.cols * b.elemSize();
    return a0 < b1 && b0 < a1;
}

bool SameView(const cv::Mat& a, const cv::Mat& b)
{
    return a.data == b.data && a.step[0] == b.step[0] && a.size() == b.size() && a.type() == b.type();
}

// Runs an OpenCV call; exceptions become errors of this layer. The view's
// data pointer is checked afterwards: OpenCV must have written in place.
template <class F>
void Guarded(const char* func, const cv::Mat& dst, F&& body)
{
    const uchar* before = dst.data;
    try {
        cv::Mat out = dst;
        body(out);
        if (out.data != before)
            iplError(IPL_StsInternal, func, "destination would have been reallocated", __FILE__, __LINE__);
    } catch (const cv::Exception& e) {
        iplError(e.code == cv::Error::StsNoMem ? IPL_StsNoMem : IPL_StsError, func, e.what(), __FILE__,
                 __LINE__);
    } catch (const std::bad_alloc&) {
        iplError(IPL_StsNoMem, func, "out of memory", __FILE__, __LINE__);
    } catch (const std::exception& e) {
        iplError(IPL_StsError, func, e.what(), __FILE__, __LINE__);
    } catch (...) {
        iplError(IPL_StsError, func, "unknown failure", __FILE__, __LINE__);
    }
}

int CvInterpolation(int interpolate)
{
    switch (interpolate) {
    case IPL_INTER_NN: return cv::INTER_NEAREST;
    case IPL_INTER_LINEAR: return cv::INTER_LINEAR;
    case IPL_INTER_CUBIC: return cv::INTER_CUBIC;
    case IPL_INTER_SUPER: return cv::INTER_AREA;
    default: return -1;
    }
}

bool SameFormat(const IplImage* a, const IplImage* b, const char* func)
{
    if (a->depth != b->depth || a->nChannels != b->nChannels) {
        iplError(IPL_StsUnmatchedFormats, func, "source and destination differ in depth or channels", __FILE__,
                 __LINE__);
        return false;
    }
    return true;
}

// Source and destination views of equal size and format for an operation
// that works pixel by pixel: the same region in and out is allowed, any
// other overlap is not.
bool PixelwiseViews(const char* func, IplImage* src, IplImage* dst, cv::Mat& s, cv::Mat& d)
{
    if (!CheckImage(src, func) || !CheckImage(dst, func) || !SameFormat(src, dst, func))
        return false;
    s = ViewOf(src);
    d = ViewOf(dst);
    if (s.size() != d.size()) {
        iplError(IPL_StsUnmatchedSizes, func, "regions differ in size", __FILE__, __LINE__);
        return false;
    }
    if (Overlap(s, d) && !SameView(s, d)) {
        iplError(IPL_StsBadArg, func, "source and destination overlap", __FILE__, __LINE__);
        return false;
    }
    return true;
}

void CopyName(char (&out)[4], const char* in)
{
    std::memset(out, 0, sizeof out);
    if (in)
        std::memcpy(out, in, std::min<size_t>(strnlen(in, 4), 4));
}

void ResampleCommon(const char* func, IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc,
                    int interpolate)
{
    if (!CheckImage(src, func) || !CheckImage(dst, func) || !SameFormat(src, dst, func))
        return;
    const int interp = CvInterpolation(interpolate);
    if (interp < 0 || xDst < 1 || xSrc < 1 || yDst < 1 || ySrc < 1) {
        iplError(IPL_StsBadArg, func, "bad scale fraction or interpolation", __FILE__, __LINE__);
        return;
    }
    const cv::Mat s = ViewOf(src);
    cv::Mat d = ViewOf(dst);
    if (Overlap(s, d)) {
        iplError(IPL_StsBadArg, func, "source and destination overlap", __FILE__, __LINE__);
        return;
    }
    const int64_t tw64 = (static_cast<int64_t>(s.cols) * xDst + xSrc / 2) / xSrc;
    const int64_t th64 = (static_cast<int64_t>(s.rows) * yDst + ySrc / 2) / ySrc;
    const int tw = static_cast<int>(std::clamp<int64_t>(tw64, 1, 1 << 20));
    const int th = static_cast<int>(std::clamp<int64_t>(th64, 1, 1 << 20));
    Guarded(func, d, [&](cv::Mat& out) {
        if (tw == out.cols && th == out.rows) {
            cv::resize(s, out, out.size(), 0, 0, interp);
            return;
        }
        // The scaled picture does not match the destination region: scale
        // into a scratch image and copy what fits.
        cv::Mat scratch;
        cv::resize(s, scratch, cv::Size(tw, th), 0, 0, interp);
        const cv::Rect fit(0, 0, std::min(tw, out.cols), std::min(th, out.rows));
        cv::Mat target = out(fit);
        scratch(fit).copyTo(target);
    });
}

// True when m (2 x 2) is a rotation by a multiple of 90 degrees; quarter
// gives the number of quarter turns in the layer's sense (see iplRotate).
bool QuarterTurn(const double a[2][3], int& quarter)
{
    auto is = [](double v, double want) { return v == want; };
    if (is(a[0][0], 1) && is(a[0][1], 0) && is(a[1][0], 0) && is(a[1][1], 1))
        quarter = 0;
    else if (is(a[0][0], 0) && is(a[0][1], 1) && is(a[1][0], -1) && is(a[1][1], 0))
        quarter = 1;
    else if (is(a[0][0], -1) && is(a[0][1], 0) && is(a[1][0], 0) && is(a[1][1], -1))
        quarter = 2;
    else if (is(a[0][0], 0) && is(a[0][1], -1) && is(a[1][0], 1) && is(a[1][1], 0))
        quarter = 3;
    else
        return false;
    return true;
}

void WarpCommon(const char* func, IplImage* src, IplImage* dst, const double m[2][3], int interpolate)
{
    if (!CheckImage(src, func) || !CheckImage(dst, func) || !SameFormat(src, dst, func))
        return;
    const int interp = CvInterpolation(interpolate);
    if (interp < 0 || interp == cv::INTER_AREA) {
        iplError(IPL_StsBadArg, func, "bad interpolation", __FILE__, __LINE__);
        return;
    }
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(m[r][c])) {
                iplError(IPL_StsBadArg, func, "non-finite transform", __FILE__, __LINE__);
                return;
            }
    const Region sr = RegionOf(src);
    const Region dr = RegionOf(dst);
    const cv::Mat s = ViewOf(src, sr);
    cv::Mat d = ViewOf(dst, dr);
    if (Overlap(s, d)) {
        iplError(IPL_StsBadArg, func, "source and destination overlap", __FILE__, __LINE__);
        return;
    }
    // The same mapping between the two region views.
    double rel[2][3];
    for (int r = 0; r < 2; ++r) {
        rel[r][0] = m[r][0];
        rel[r][1] = m[r][1];
        rel[r][2] = m[r][0] * sr.x + m[r][1] * sr.y + m[r][2] - (r == 0 ? dr.x : dr.y);
    }
    Guarded(func, d, [&](cv::Mat& out) {
        int quarter = 0;
        if (QuarterTurn(rel, quarter)) {
            // Exact placement of a quarter turn that covers the destination
            // region: a plain pixel permutation, whatever the interpolation.
            const bool swap = quarter % 2 == 1;
            const int w = swap ? s.rows : s.cols;
            const int h = swap ? s.cols : s.rows;
            const double ex = quarter == 0 ? 0 : quarter == 1 ? 0 : w - 1;
            const double ey = quarter == 0 ? 0 : quarter == 3 ? 0 : h - 1;
            const bool covers = w == out.cols && h == out.rows && rel[0][2] == ex && rel[1][2] == ey;
            if (covers) {
                switch (quarter) {
                case 0: s.copyTo(out); break;
                case 1: cv::rotate(s, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
                case 2: cv::rotate(s, out, cv::ROTATE_180); break;
                case 3: cv::rotate(s, out, cv::ROTATE_90_CLOCKWISE); break;
                }
                return;
            }
        }
        // Sample with the edge replicated so that the picture's border pixels
        // keep their full weight, then write only the destination pixels whose
        // nearest source pixel lies inside the source region.
        const cv::Matx23d mat(rel[0][0], rel[0][1], rel[0][2], rel[1][0], rel[1][1], rel[1][2]);
        cv::Mat warped, inside;
        cv::warpAffine(s, warped, mat, out.size(), interp, cv::BORDER_REPLICATE);
        const cv::Mat all(s.size(), CV_8UC1, cv::Scalar(255));
        cv::warpAffine(all, inside, mat, out.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
        warped.copyTo(out, inside);
    });
}

// Expands one DIB row into BGRA quads.
void DecodeDibRow(const BITMAPINFOHEADER& h, const RGBQUAD* palette, uint32_t paletteSize, const uint8_t* row,
                  uint8_t* bgra)
{
    const int w = h.biWidth;
    auto fromPalette = [&](uint32_t index, uint8_t* out) {
        if (index < paletteSize) {
            out[0] = palette[index].rgbBlue;
            out[1] = palette[index].rgbGreen;
            out[2] = palette[index].rgbRed;
        } else {
            out[0] = out[1] = out[2] = 0;
        }
        out[3] = 255;
    };
    for (int x = 0; x < w; ++x) {
        uint8_t* out = bgra + 4 * x;
        switch (h.biBitCount) {
        case 1: fromPalette((row[x >> 3] >> (7 - (x & 7))) & 1u, out); break;
        case 4: fromPalette((x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4), out); break;
        case 8: fromPalette(row[x], out); break;
        case 16: {
            const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            const unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
            out[0] = static_cast<uint8_t>((b << 3) | (b >> 2));
            out[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
            out[2] = static_cast<uint8_t>((r << 3) | (r >> 2));
            out[3] = 255;
            break;
        }
        case 24:
            out[0] = row[3 * x];
            out[1] = row[3 * x + 1];
            out[2] = row[3 * x + 2];
            out[3] = 255;
            break;
        case 32: std::memcpy(out, row + 4 * x, 4); break;
        }
    }
}

bool CheckDib(const BITMAPINFOHEADER* h, const char* func)
{
    if (!h) {
        iplError(IPL_HeaderIsNull, func, "bitmap header is null", __FILE__, __LINE__);
        return false;
    }
    const int bits = h->biBitCount;
    if (h->biSize < 40 || h->biWidth < 1 || h->biHeight == 0 || h->biHeight == std::numeric_limits<int32_t>::min() ||
        h->biCompression != BI_RGB ||
        !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        iplError(IPL_StsBadArg, func, "unsupported bitmap layout", __FILE__, __LINE__);
        return false;
    }
    if (DibRowBytes(h->biWidth, bits) > std::numeric_limits<int>::max() / 4) {
        iplError(IPL_BadImageSize, func, "bitmap too wide", __FILE__, __LINE__);
        return false;
    }
    return true;
}

const RGBQUAD* DibPalette(const BITMAPINFOHEADER* h, uint32_t& count)
{
    count = h->biBitCount <= 8 ? std::min<uint32_t>(DibColorCount(*h), 1u << h->biBitCount) : 0;
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + h->biSize);
}

const uint8_t* DibPixels(const BITMAPINFOHEADER* h)
{
    const uint32_t colours = DibColorCount(*h);
    return reinterpret_cast<const uint8_t*>(h) + h->biSize + 4 * static_cast<size_t>(colours);
}

bool IsGreyPalette(const RGBQUAD* p, uint32_t count)
{
    if (count != 256)
        return false;
    for (uint32_t i = 0; i < 256; ++i)
        if (p[i].rgbBlue != i || p[i].rgbGreen != i || p[i].rgbRed != i)
            return false;
    return true;
}

// Converts all rows of a DIB into an 8-bit image of equal size; memory rows
// are reversed when the DIB's row order and the image's origin disagree.
void DibToImage(const BITMAPINFOHEADER* h, const uint8_t* pixels, IplImage* image)
{
    uint32_t paletteSize = 0;
    const RGBQUAD* palette = DibPalette(h, paletteSize);
    const int height = std::abs(h->biHeight);
    const bool dibBottomUp = h->biHeight > 0;
    const bool imageBottomUp = image->origin == IPL_ORIGIN_BL;
    const int64_t srcStep = DibRowBytes(h->biWidth, h->biBitCount);
    std::vector<uint8_t> quads(static_cast<size_t>(h->biWidth) * 4);
    for (int y = 0; y < height; ++y) {
        const int target = dibBottomUp == imageBottomUp ? y : height - 1 - y;
        DecodeDibRow(*h, palette, paletteSize, pixels + srcStep * y, quads.data());
        auto* out = reinterpret_cast<uint8_t*>(image->imageData) + static_cast<int64_t>(target) * image->widthStep;
        for (int x = 0; x < h->biWidth; ++x) {
            const uint8_t* q = &quads[4 * static_cast<size_t>(x)];
            switch (image->nChannels) {
            case 1: out[x] = static_cast<uint8_t>((q[0] * 117 + q[1] * 601 + q[2] * 306 + 512) >> 10); break;
            case 3: std::memcpy(out + 3 * x, q, 3); break;
            case 4:
                std::memcpy(out + 4 * x, q, 3);
                out[4 * x + 3] = h->biBitCount == 32 ? q[3] : 255;
                break;
            }
        }
    }
}

} // namespace

// ---- errors ---------------------------------------------------------------

IplErrorCallBack iplRedirectError(IplErrorCallBack handler)
{
    return g_handler.exchange(handler);
}

int iplGetErrStatus()
{
    return t_status;
}

void iplSetErrStatus(int status)
{
    t_status = status;
}

void iplError(int status, const char* funcName, const char* context, const char* file, int line)
{
    t_status = status;
    if (IplErrorCallBack handler = g_handler.load()) {
        handler(status, funcName ? funcName : "", context ? context : "", file ? file : "", line);
        return;
    }
    std::fprintf(stderr, "ipl error %d in %s: %s\n", status, funcName ? funcName : "?", context ? context : "");
}

// ---- headers and memory ---------------------------------------------------

IplImage* iplCreateImageHeader(int nChannels, int alphaChannel, int depth, const char* colorModel,
                               const char* channelSeq, int dataOrder, int origin, int align, int width,
                               int height, IplROI* roi, IplImage* maskROI, void* imageId, IplTileInfo* tileInfo)
{
    if (nChannels < 1 || nChannels > 4) {
        IPL_FAIL(IPL_BadNumChannels, "1 to 4 channels are supported");
        return nullptr;
    }
    if (alphaChannel < 0 || alphaChannel > nChannels) {
        IPL_FAIL(IPL_StsBadArg, "alpha channel out of range");
        return nullptr;
    }
    if (CvDepthOf(depth) < 0) {
        IPL_FAIL(IPL_BadDepth, "unsupported depth");
        return nullptr;
    }
    if (dataOrder != IPL_DATA_ORDER_PIXEL && dataOrder != IPL_DATA_ORDER_PLANE) {
        IPL_FAIL(IPL_BadOrder, "bad data order");
        return nullptr;
    }
    if (align != IPL_ALIGN_4BYTES && align != IPL_ALIGN_8BYTES) {
        IPL_FAIL(IPL_BadAlign, "rows align to 4 or 8 bytes");
        return nullptr;
    }
    if (width < 1 || height < 1) {
        IPL_FAIL(IPL_BadImageSize, "width and height must be at least 1");
        return nullptr;
    }
    const int64_t perRow = static_cast<int64_t>(width) * BytesPerChannel(depth) *
                           (dataOrder == IPL_DATA_ORDER_PIXEL ? nChannels : 1);
    const int64_t step = (perRow + align - 1) / align * align;
    const int64_t planes = dataOrder == IPL_DATA_ORDER_PIXEL ? 1 : nChannels;
    if (step > std::numeric_limits<int>::max() ||
        static_cast<uint64_t>(step) * height * planes > std::numeric_limits<std::size_t>::max() / 2) {
        IPL_FAIL(IPL_BadImageSize, "image too large");
        return nullptr;
    }
    auto* img = new (std::nothrow) IplImage;
    if (!img) {
        IPL_FAIL(IPL_StsNoMem, "out of memory");
        return nullptr;
    }
    img->nChannels = nChannels;
    img->alphaChannel = alphaChannel;
    img->depth = depth;
    CopyName(img->colorModel, colorModel);
    CopyName(img->channelSeq, channelSeq);
    img->dataOrder = dataOrder;
    img->origin = origin;
    img->align = align;
    img->width = width;
    img->height = height;
    img->roi = roi;
    img->maskROI = maskROI;
    img->imageId = imageId;
    img->tileInfo = tileInfo;
    img->widthStep = static_cast<int>(step);
    img->imageSize = static_cast<std::size_t>(step) * height * planes;
    return img;
}

void iplAllocateImage(IplImage* image, int doFill, int fillValue)
{
    if (!image) {
        IPL_FAIL(IPL_HeaderIsNull, "image header is null");
        return;
    }
    if (image->imageSize == 0) {
        IPL_FAIL(IPL_BadImageSize, "image has no size");
        return;
    }
    // calloc hands large blocks out as fresh zero pages.
    void* mem = std::calloc(image->imageSize, 1);
    if (!mem) {
        IPL_FAIL(IPL_StsNoMem, "out of memory for pixels");
        return;
    }
    image->imageData = static_cast<char*>(mem);
    image->imageDataOrigin = image->imageData;
    if (doFill && fillValue != 0) {
        IplROI* saved = image->roi;
        image->roi = nullptr;
        iplSet(image, fillValue);
        image->roi = saved;
    }
}

void iplAllocateImageFP(IplImage* image, int doFill, float fillValue)
{
    iplAllocateImage(image, 0, 0);
    if (doFill && image && image->imageData && fillValue != 0.0f) {
        IplROI* saved = image->roi;
        image->roi = nullptr;
        iplSetFP(image, fillValue);
        image->roi = saved;
    }
}

void iplDeallocate(IplImage* image, int flag)
{
    if (!image)
        return;
    if (flag & IPL_IMAGE_DATA) {
        // Only memory this layer allocated is released; a caller's own block
        // (imageData set without imageDataOrigin) stays the caller's.
        std::free(image->imageDataOrigin);
        image->imageDataOrigin = nullptr;
        image->imageData = nullptr;
    }
    if (flag & IPL_IMAGE_ROI) {
        delete image->roi;
        image->roi = nullptr;
    }
    if (flag & IPL_IMAGE_HEADER)
        delete image;
}

void iplDeallocateHeader(IplImage* image)
{
    iplDeallocate(image, IPL_IMAGE_HEADER);
}

void iplDeallocateImage(IplImage* image)
{
    iplDeallocate(image, IPL_IMAGE_DATA);
}

IplROI* iplCreateROI(int coi, int xOffset, int yOffset, int width, int height)
{
    auto* roi = new (std::nothrow) IplROI{coi, xOffset, yOffset, width, height};
    if (!roi)
        IPL_FAIL(IPL_StsNoMem, "out of memory");
    return roi;
}

void iplDeleteROI(IplROI* roi)
{
    delete roi;
}

void iplSetROI(IplROI* roi, int coi, int xOffset, int yOffset, int width, int height)
{
    if (!roi) {
        IPL_FAIL(IPL_StsBadArg, "region record is null");
        return;
    }
    *roi = IplROI{coi, xOffset, yOffset, width, height};
}

// ---- pixel operations -------------------------------------------------------

namespace {
void SetValue(const char* func, IplImage* image, double value)
{
    if (!CheckImage(image, func))
        return;
    cv::Mat v = ViewOf(image);
    const int coi = RegionOf(image).coi;
    Guarded(func, v, [&](cv::Mat& out) {
        if (coi == 0) {
            out.setTo(cv::Scalar::all(value));
            return;
        }
        const cv::Mat plane(out.size(), CV_MAKETYPE(out.depth(), 1), cv::Scalar(value));
        const int fromTo[] = {0, coi - 1};
        cv::mixChannels(&plane, 1, &out, 1, fromTo, 1);
    });
}
} // namespace

void iplSet(IplImage* image, int fillValue)
{
    SetValue(__func__, image, fillValue);
}

void iplSetFP(IplImage* image, float fillValue)
{
    SetValue(__func__, image, fillValue);
}

void iplCopy(IplImage* src, IplImage* dst)
{
    if (!CheckImage(src, __func__) || !CheckImage(dst, __func__))
        return;
    const Region sr = RegionOf(src), dr = RegionOf(dst);
    if (sr.w != dr.w || sr.h != dr.h) {
        IPL_FAIL(IPL_StsUnmatchedSizes, "regions differ in size");
        return;
    }
    if (src->depth != dst->depth) {
        IPL_FAIL(IPL_StsUnmatchedFormats, "depths differ");
        return;
    }
    const cv::Mat s = ViewOf(src, sr);
    cv::Mat d = ViewOf(dst, dr);
    if (Overlap(s, d) && !SameView(s, d)) {
        IPL_FAIL(IPL_StsBadArg, "source and destination overlap");
        return;
    }
    if (sr.coi == 0 && dr.coi == 0) {
        if (src->nChannels != dst->nChannels) {
            IPL_FAIL(IPL_StsUnmatchedFormats, "channel counts differ");
            return;
        }
        Guarded(__func__, d, [&](cv::Mat& out) { s.copyTo(out); });
        return;
    }
    const int from = (sr.coi ? sr.coi : dr.coi) - 1;
    const int to = (dr.coi ? dr.coi : sr.coi) - 1;
    if (from >= src->nChannels || to >= dst->nChannels) {
        IPL_FAIL(IPL_BadCOI, "channel of interest out of range");
        return;
    }
    Guarded(__func__, d, [&](cv::Mat& out) {
        const int fromTo[] = {from, to};
        cv::mixChannels(&s, 1, &out, 1, fromTo, 1);
    });
}

void iplResize(IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc, int interpolate)
{
    ResampleCommon(__func__, src, dst, xDst, xSrc, yDst, ySrc, interpolate);
}

void iplDecimate(IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc, int interpolate)
{
    ResampleCommon(__func__, src, dst, xDst, xSrc, yDst, ySrc, interpolate);
}

void iplZoom(IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc, int interpolate)
{
    ResampleCommon(__func__, src, dst, xDst, xSrc, yDst, ySrc, interpolate);
}

void iplMirror(IplImage* src, IplImage* dst, int flipAxis)
{
    cv::Mat s, d;
    if (!PixelwiseViews(__func__, src, dst, s, d))
        return;
    if (flipAxis < -1 || flipAxis > 1) {
        IPL_FAIL(IPL_StsBadArg, "axis must be 0, 1 or -1");
        return;
    }
    // cv::flip swaps symmetric pairs, so the same view in and out is safe.
    Guarded(__func__, d, [&](cv::Mat& out) { cv::flip(s, out, flipAxis); });
}

void iplRotate(IplImage* src, IplImage* dst, double angle, double xShift, double yShift, int interpolate)
{
    double c, s;
    const double turns = angle / 90.0;
    if (std::isfinite(angle) && turns == std::round(turns)) {
        // Exact coefficients for quarter turns, so that they place pixels exactly.
        const int q = static_cast<int>(std::fmod(std::fmod(turns, 4.0) + 4.0, 4.0));
        static constexpr double cosq[4] = {1, 0, -1, 0};
        static constexpr double sinq[4] = {0, 1, 0, -1};
        c = cosq[q];
        s = sinq[q];
    } else {
        const double rad = angle * M_PI / 180.0;
        c = std::cos(rad);
        s = std::sin(rad);
    }
    const double m[2][3] = {{c, s, xShift}, {-s, c, yShift}};
    WarpCommon(__func__, src, dst, m, interpolate);
}

void iplGetRotateShift(double xCenter, double yCenter, double angle, double* xShift, double* yShift)
{
    const double rad = angle * M_PI / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    // The centre must map to itself.
    if (xShift)
        *xShift = xCenter - (c * xCenter + s * yCenter);
    if (yShift)
        *yShift = yCenter - (-s * xCenter + c * yCenter);
}

void iplWarpAffine(IplImage* src, IplImage* dst, const double coeffs[2][3], int interpolate)
{
    if (!coeffs) {
        IPL_FAIL(IPL_StsBadArg, "no transform");
        return;
    }
    WarpCommon(__func__, src, dst, coeffs, interpolate);
}

void iplGetAffineTransform(const IplImage* image, double coeffs[2][3], const double quad[4][2])
{
    if (!image || !coeffs || !quad) {
        IPL_FAIL(IPL_StsBadArg, "null argument");
        return;
    }
    const Region r = RegionOf(image);
    if (r.w < 1 || r.h < 1) {
        IPL_FAIL(IPL_BadROISize, "empty region");
        return;
    }
    for (int i = 0; i < 2; ++i) {
        const double a = (quad[1][i] - quad[0][i]) / r.w;
        const double b = (quad[2][i] - quad[1][i]) / r.h;
        coeffs[i][0] = a;
        coeffs[i][1] = b;
        coeffs[i][2] = quad[0][i] - a * r.x - b * r.y;
    }
}

IplColorTwist* iplCreateColorTwist(const int data[16], int scalingValue)
{
    auto* twist = new (std::nothrow) IplColorTwist;
    if (!twist) {
        IPL_FAIL(IPL_StsNoMem, "out of memory");
        return nullptr;
    }
    iplSetColorTwist(twist, data, scalingValue);
    return twist;
}

void iplSetColorTwist(IplColorTwist* cTwist, const int data[16], int scalingValue)
{
    if (!cTwist || !data || scalingValue < 0 || scalingValue > 30) {
        IPL_FAIL(IPL_StsBadArg, "bad colour twist");
        return;
    }
    std::memcpy(cTwist->data, data, sizeof cTwist->data);
    cTwist->scalingValue = scalingValue;
}

void iplDeleteColorTwist(IplColorTwist* cTwist)
{
    delete cTwist;
}

void iplApplyColorTwist(IplImage* src, IplImage* dst, IplColorTwist* cTwist, int offset)
{
    if (!cTwist) {
        IPL_FAIL(IPL_StsBadArg, "no colour twist");
        return;
    }
    cv::Mat s, d;
    if (!PixelwiseViews(__func__, src, dst, s, d))
        return;
    if (src->depth != IPL_DEPTH_8U || src->nChannels < 3) {
        IPL_FAIL(IPL_StsUnmatchedFormats, "colour twist needs 8-bit images with 3 or 4 channels");
        return;
    }
    const int cn = src->nChannels;
    const double scale = std::ldexp(1.0, -cTwist->scalingValue);
    // cn x (cn + 1): the last column is added as a constant.
    cv::Mat m(cn, cn + 1, CV_32F, cv::Scalar(0));
    for (int r = 0; r < cn; ++r) {
        for (int c = 0; c < cn; ++c)
            m.at<float>(r, c) = static_cast<float>(cTwist->data[r * 4 + c] * scale);
        double constant = offset;
        if (cn == 3)
            constant += cTwist->data[r * 4 + 3] * scale; // fourth component is 1
        m.at<float>(r, cn) = static_cast<float>(constant);
    }
    Guarded(__func__, d, [&](cv::Mat& out) { cv::transform(s, out, m); });
}

void iplContrastStretch(IplImage* src, IplImage* dst, IplLUT** lut)
{
    if (!lut) {
        IPL_FAIL(IPL_StsBadArg, "no look-up tables");
        return;
    }
    cv::Mat s, d;
    if (!PixelwiseViews(__func__, src, dst, s, d))
        return;
    if (src->depth != IPL_DEPTH_8U) {
        IPL_FAIL(IPL_BadDepth, "look-up tables need 8-bit images");
        return;
    }
    const int cn = src->nChannels;
    const int coi = RegionOf(src).coi;
    cv::Mat table(1, 256, CV_8UC(cn));
    for (int c = 0; c < cn; ++c) {
        const IplLUT* t = coi == 0 ? lut[c] : (c == coi - 1 ? lut[0] : nullptr);
        if (coi == 0 && (!t || t->num < 2 || !t->key || !t->value)) {
            IPL_FAIL(IPL_StsBadArg, "look-up table missing or empty");
            return;
        }
        for (int v = 0; v < 256; ++v) {
            int out = v;
            if (t && t->num >= 2 && t->key && t->value) {
                for (int i = 0; i + 1 < t->num; ++i) {
                    const int k0 = t->key[i], k1 = t->key[i + 1];
                    if (v < k0 || v >= k1)
                        continue;
                    if (t->interpolateType == IPL_LUT_INTER)
                        out = t->value[i] +
                              static_cast<int>(static_cast<int64_t>(t->value[i + 1] - t->value[i]) * (v - k0) /
                                               (k1 - k0));
                    else
                        out = t->value[i];
                    break;
                }
            }
            table.ptr<uchar>(0)[v * cn + c] = cv::saturate_cast<uchar>(out);
        }
    }
    Guarded(__func__, d, [&](cv::Mat& out) { cv::LUT(s, table, out); });
}

IplConvKernel* iplCreateConvKernel(int nCols, int nRows, int anchorX, int anchorY, const int* values, int nShiftR)
{
    if (nCols < 1 || nRows < 1 || nCols > 4096 || nRows > 4096 || anchorX < 0 || anchorX >= nCols ||
        anchorY < 0 || anchorY >= nRows || !values || nShiftR < 0 || nShiftR > 30) {
        IPL_FAIL(IPL_StsBadArg, "bad convolution kernel");
        return nullptr;
    }
    auto* k = new (std::nothrow) IplConvKernel;
    int* copy = new (std::nothrow) int[static_cast<size_t>(nCols) * nRows];
    if (!k || !copy) {
        delete k;
        delete[] copy;
        IPL_FAIL(IPL_StsNoMem, "out of memory");
        return nullptr;
    }
    std::memcpy(copy, values, sizeof(int) * static_cast<size_t>(nCols) * nRows);
    *k = IplConvKernel{nCols, nRows, anchorX, anchorY, copy, nShiftR};
    return k;
}

void iplDeleteConvKernel(IplConvKernel* kernel)
{
    if (!kernel)
        return;
    delete[] kernel->values;
    delete kernel;
}

void iplConvolveSep2D(IplImage* src, IplImage* dst, IplConvKernel* xKernel, IplConvKernel* yKernel)
{
    if (!CheckImage(src, __func__) || !CheckImage(dst, __func__) || !SameFormat(src, dst, __func__))
        return;
    if ((xKernel && xKernel->nRows != 1) || (yKernel && yKernel->nCols != 1)) {
        IPL_FAIL(IPL_StsBadArg, "row kernel must be one row, column kernel one column");
        return;
    }
    cv::Mat s = ViewOf(src);
    cv::Mat d = ViewOf(dst);
    if (s.size() != d.size()) {
        IPL_FAIL(IPL_StsUnmatchedSizes, "regions differ in size");
        return;
    }
    auto taps = [](const IplConvKernel* k, int n, int& anchor) {
        if (!k) {
            anchor = 0;
            return cv::Mat(1, 1, CV_32F, cv::Scalar(1));
        }
        cv::Mat m(1, n, CV_32F);
        const double scale = std::ldexp(1.0, -k->nShiftR);
        for (int i = 0; i < n; ++i)
            m.at<float>(0, i) = static_cast<float>(k->values[i] * scale);
        return m;
    };
    int ax = 0, ay = 0;
    const cv::Mat kx = taps(xKernel, xKernel ? xKernel->nCols : 1, ax);
    const cv::Mat ky = taps(yKernel, yKernel ? yKernel->nRows : 1, ay);
    if (xKernel)
        ax = xKernel->anchorX;
    if (yKernel)
        ay = yKernel->anchorY;
    Guarded(__func__, d, [&](cv::Mat& out) {
        const cv::Mat input = Overlap(s, out) ? s.clone() : s;
        cv::sepFilter2D(input, out, out.depth(), kx, ky, cv::Point(ax, ay), 0, cv::BORDER_REPLICATE);
    });
}

// ---- device-independent bitmaps --------------------------------------------

IplImage* iplTranslateDIB(const BITMAPINFOHEADER* dib, int* cloneData)
{
    if (cloneData)
        *cloneData = 0;
    if (!CheckDib(dib, __func__))
        return nullptr;
    uint32_t paletteSize = 0;
    const RGBQUAD* palette = DibPalette(dib, paletteSize);
    const uint8_t* pixels = DibPixels(dib);
    const int w = dib->biWidth;
    const int h = std::abs(dib->biHeight);
    const int origin = dib->biHeight > 0 ? IPL_ORIGIN_BL : IPL_ORIGIN_TL;
    const int bits = dib->biBitCount;

    if (bits == 24 || bits == 32 || (bits == 8 && IsGreyPalette(palette, paletteSize))) {
        const int cn = bits / 8;
        IplImage* img = iplCreateImageHeader(cn, cn == 4 ? 4 : 0, IPL_DEPTH_8U, cn == 1 ? "GRAY" : cn == 3 ? "RGB" : "RGBA",
                                             cn == 1 ? "GRAY" : cn == 3 ? "BGR" : "BGRA", IPL_DATA_ORDER_PIXEL,
                                             origin, IPL_ALIGN_4BYTES, w, h, nullptr, nullptr, nullptr, nullptr);
        if (img)
            img->imageData = const_cast<char*>(reinterpret_cast<const char*>(pixels));
        return img;
    }
    IplImage* img = iplCreateImageHeader(3, 0, IPL_DEPTH_8U, "RGB", "BGR", IPL_DATA_ORDER_PIXEL, origin,
                                         IPL_ALIGN_4BYTES, w, h, nullptr, nullptr, nullptr, nullptr);
    if (!img)
        return nullptr;
    iplAllocateImage(img, 0, 0);
    if (!img->imageData) {
        iplDeallocate(img, IPL_IMAGE_HEADER);
        return nullptr;
    }
    DibToImage(dib, pixels, img);
    if (cloneData)
        *cloneData = 1;
    return img;
}

void iplConvertFromDIBSep(const BITMAPINFOHEADER* dibHeader, const char* dibData, IplImage* image)
{
    if (!CheckDib(dibHeader, __func__))
        return;
    if (!dibData) {
        IPL_FAIL(IPL_BadDataPtr, "no bitmap pixels");
        return;
    }
    if (!image || !image->imageData || image->depth != IPL_DEPTH_8U ||
        !(image->nChannels == 1 || image->nChannels == 3 || image->nChannels == 4) ||
        image->dataOrder != IPL_DATA_ORDER_PIXEL) {
        IPL_FAIL(IPL_StsUnmatchedFormats, "destination must be an 8-bit image with 1, 3 or 4 channels");
        return;
    }
    if (image->width != dibHeader->biWidth || image->height != std::abs(dibHeader->biHeight)) {
        IPL_FAIL(IPL_StsUnmatchedSizes, "bitmap and image differ in size");
        return;
    }
    DibToImage(dibHeader, reinterpret_cast<const uint8_t*>(dibData), image);
}

} // namespace tvx::ipl
