#include "image/IplImage.h"

#include "image/ColorOps.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace tvx::image {

using namespace tvx::ipl;

namespace {

std::atomic<int> g_serial{0};
thread_local unsigned t_absorbed = 0;

// Blocks from this size on come from anonymous mappings, kept for reuse when
// released (PixelBlocks).
constexpr std::size_t kMapThreshold = 256 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Released pixel mappings, kept for the next images. A fresh mapping faults
// on every page at its first write, which costs a decode about a third of its
// time; a kept one is backed already. Large mappings are laid on 2 MiB
// boundaries and asked for transparent huge pages, which the kernel gives
// where it has them (fewer faults and TLB misses). The pool holds at most
// kKeptBytes; beyond that blocks go back to the system.
class PixelBlocks {
public:
    static PixelBlocks& Instance()
    {
        static PixelBlocks* pool = new PixelBlocks;  // lives as long as any image
        return *pool;
    }

    // A block of at least bytes, its size in capacity; fresh blocks are
    // zero, kept ones hold what their last image left (fresh says which).
    void* Take(std::size_t bytes, std::size_t& capacity, bool& fresh)
    {
        {
            std::lock_guard lock(mutex_);
            // The smallest kept block that fits without wasting more than
            // half of it.
            std::size_t best = blocks_.size();
            for (std::size_t i = 0; i < blocks_.size(); ++i)
                if (blocks_[i].bytes >= bytes && blocks_[i].bytes / 2 <= bytes &&
                    (best == blocks_.size() || blocks_[i].bytes < blocks_[best].bytes))
                    best = i;
            if (best != blocks_.size()) {
                const Block b = blocks_[best];
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
                kept_ -= b.bytes;
                capacity = b.bytes;
                fresh = false;
                return b.p;
            }
        }
        fresh = true;
        return Map(bytes, capacity);
    }

    void Give(void* p, std::size_t capacity)
    {
        {
            std::lock_guard lock(mutex_);
            if (capacity <= kKeptBytes) {
                // Oldest first out until the new block fits.
                while (!blocks_.empty() && kept_ + capacity > kKeptBytes) {
                    ::munmap(blocks_.front().p, blocks_.front().bytes);
                    kept_ -= blocks_.front().bytes;
                    blocks_.erase(blocks_.begin());
                }
                blocks_.push_back({p, capacity});
                kept_ += capacity;
                return;
            }
        }
        ::munmap(p, capacity);
    }

private:
    static constexpr std::size_t kKeptBytes = 256u * 1024 * 1024;
    struct Block {
        void* p;
        std::size_t bytes;
    };

    static void* Map(std::size_t bytes, std::size_t& capacity)
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        if (bytes < kHugePage) {
            capacity = (bytes + page - 1) / page * page;
            void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return p == MAP_FAILED ? nullptr : p;
        }
        // Whole huge pages on a huge-page boundary: map one more and trim.
        capacity = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        const std::size_t span = capacity + kHugePage;
        void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(static_cast<std::uintptr_t>(kHugePage) - 1);
        if (aligned > start)
            ::munmap(raw, aligned - start);
        if (const std::size_t tail = start + span - (aligned + capacity); tail > 0)
            ::munmap(reinterpret_cast<void*>(aligned + capacity), tail);
        void* p = reinterpret_cast<void*>(aligned);
        ::madvise(p, capacity, MADV_HUGEPAGE);  // a hint: refused where the kernel has none
        return p;
    }

    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::size_t kept_ = 0;
};

// 96 dpi in dots per metre, the resolution of a drawing surface.
constexpr int kSurfaceDotsPerMeter = 3780;

struct LayerInit {
    LayerInit() { RegisterIplErrorHandler(); }
};
const LayerInit g_layerInit;

// Counts the library errors raised while it lives.
class ErrorWatch {
public:
    ErrorWatch() : start_(t_absorbed) {}
    bool Failed() const { return t_absorbed != start_; }

private:
    unsigned start_;
};

int ResampleInto(IplImage* src, IplImage* dst, int interpolation)
{
    const int sw = src->roi ? src->roi->width : src->width;
    const int sh = src->roi ? src->roi->height : src->height;
    const int dw = dst->roi ? dst->roi->width : dst->width;
    const int dh = dst->roi ? dst->roi->height : dst->height;
    ErrorWatch watch;
    if (sw >= dw && sh >= dh)
        iplDecimate(src, dst, dw, sw, dh, sh, interpolation);
    else if (sw < dw && sh < dh)
        iplZoom(src, dst, dw, sw, dh, sh, interpolation);
    else
        iplResize(src, dst, dw, sw, dh, sh, interpolation);
    return watch.Failed() ? 0 : 1;
}

// Sets both alpha-channel numbers to 0 for a call that must treat alpha as a
// plain fourth channel, and puts them back afterwards.
class AlphaAsPlainChannel {
public:
    AlphaAsPlainChannel(IplImage* a, IplImage* b) : a_(a), b_(b), alphaA_(a->alphaChannel), alphaB_(b->alphaChannel)
    {
        a_->alphaChannel = 0;
        b_->alphaChannel = 0;
    }
    ~AlphaAsPlainChannel()
    {
        a_->alphaChannel = alphaA_;
        b_->alphaChannel = alphaB_;
    }

private:
    IplImage* a_;
    IplImage* b_;
    int alphaA_, alphaB_;
};

int SaturateToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v); // truncation towards zero
}

} // namespace

// ---- warnings and the error handler ----------------------------------------

void ImgWarning(const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string line = "\n\nimg_warning : ";
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        line.append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, copy);
        big.resize(static_cast<size_t>(n));
        line += big;
    }
    va_end(copy);
    // Whatever stdio holds goes first, then the warning as one write.
    std::fflush(stdout);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        p += w;
        left -= static_cast<size_t>(w);
    }
}

int IplErrorHandler(int status, const char* funcName, const char* context, const char* file, int line)
{
    ++t_absorbed;
    iplSetErrStatus(status == IPL_StsNoMem ? IPL_StsError : IPL_StsOk);
    ImgWarning("%s: %s (status %d)", funcName ? funcName : "ipl", context ? context : "", status);
    return IPL_StsError;
}

void RegisterIplErrorHandler()
{
    iplRedirectError(&IplErrorHandler);
}

unsigned AbsorbedIplErrors()
{
    return t_absorbed;
}

// ---- drawing surface -------------------------------------------------------

CImageDC::CImageDC(uchar* bits, int width, int height, int rowBytes, QImage::Format format)
    : image_(bits, width, height, rowBytes, format)
{
    image_.setDotsPerMeterX(kSurfaceDotsPerMeter);
    image_.setDotsPerMeterY(kSurfaceDotsPerMeter);
}

CImageDC::~CImageDC()
{
    End();
}

QPainter* CImageDC::Painter()
{
    if (!painter_) {
        painter_ = std::make_unique<QPainter>();
        if (!painter_->begin(&image_)) {
            painter_.reset();
            return nullptr;
        }
        // Picture coordinates: y runs down from the picture's top line, which
        // is the last memory row.
        painter_->translate(0, image_.height());
        painter_->scale(1, -1);
    }
    return painter_.get();
}

void CImageDC::End()
{
    if (painter_) {
        painter_->end();
        painter_.reset();
    }
}

// ---- CIplImage ---------------------------------------------------------------

CIplImage::CIplImage() : serial_(g_serial.fetch_add(1) + 1) {}

CIplImage::~CIplImage()
{
    Destroy();
}

void CIplImage::Destroy()
{
    DestroyTiles();
    ReleaseDC(true);
    bitmapInfo_.clear();
    if (header_) {
        header_->roi = nullptr; // our own record is never the library's to free
        iplDeallocate(header_, libraryPixels_ ? (IPL_IMAGE_HEADER | IPL_IMAGE_DATA) : IPL_IMAGE_HEADER);
        header_ = nullptr;
    }
    if (mapped_) {
        PixelBlocks::Instance().Give(mapped_, mappedBytes_);
        mapped_ = nullptr;
        mappedBytes_ = 0;
    }
    std::free(heapPixels_);
    heapPixels_ = nullptr;
    libraryPixels_ = false;
    aspect_ = 0.0f;
    roi_ = IplROI{};
}

int CIplImage::InitHeader(IplImage* header)
{
    header_ = header;
    header_->ID = serial_;
    roi_ = IplROI{0, 0, 0, header_->width, header_->height};
    header_->roi = &roi_;
    aspect_ = static_cast<float>(header_->width) / static_cast<float>(header_->height);
    BuildBitmapInfo();
    return 1;
}

void CIplImage::BuildBitmapInfo()
{
    bitmapInfo_.clear();
    if (!header_ || (header_->depth & 0xFF) != 8 || header_->dataOrder != IPL_DATA_ORDER_PIXEL ||
        !(header_->nChannels == 1 || header_->nChannels == 3 || header_->nChannels == 4))
        return;
    const bool grey = header_->nChannels == 1;
    bitmapInfo_.assign(sizeof(BITMAPINFOHEADER) + (grey ? 256 * sizeof(ipl::RGBQUAD) : 0), 0);
    BITMAPINFOHEADER h;
    h.biSize = 40;
    h.biWidth = header_->width;
    h.biHeight = header_->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(8 * header_->nChannels);
    h.biCompression = ipl::BI_RGB;
    h.biSizeImage = 0;
    h.biXPelsPerMeter = 9000;
    h.biYPelsPerMeter = 9000;
    std::memcpy(bitmapInfo_.data(), &h, sizeof h);
    if (grey) {
        auto* table = reinterpret_cast<ipl::RGBQUAD*>(bitmapInfo_.data() + sizeof h);
        for (int i = 0; i < 256; ++i)
            table[i] = ipl::RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    }
}

int CIplImage::AllocatePixels(bool zero)
{
    const std::size_t bytes = header_->imageSize;
    // 1. An anonymous mapping (the stand-in for a drawable section): large
    //    blocks only, kept for reuse once released.
    if (bytes >= kMapThreshold) {
        std::size_t capacity = 0;
        bool fresh = true;
        if (void* p = PixelBlocks::Instance().Take(bytes, capacity, fresh)) {
            if (zero && !fresh)
                std::memset(p, 0, bytes);
            mapped_ = p;
            mappedBytes_ = capacity;
            header_->imageData = static_cast<char*>(p);
            return 1;
        }
    }
    // 2. Library memory.
    iplSetErrStatus(IPL_StsOk);
    iplAllocateImage(header_, 0, 0);
    if (header_->imageData && iplGetErrStatus() == IPL_StsOk) {
        libraryPixels_ = true;
        return 1;
    }
    iplSetErrStatus(IPL_StsOk);
    // 3. A plain heap block.
    heapPixels_ = std::calloc(bytes, 1);
    if (heapPixels_) {
        header_->imageData = static_cast<char*>(heapPixels_);
        return 1;
    }
    return 0;
}

int CIplImage::Create(int width, int height, bool alpha, bool fill, int fillValue, void* data)
{
    return CreatePixels(width, height, alpha, fill, fillValue, data, true);
}

int CIplImage::CreateForOverwrite(int width, int height, bool alpha)
{
    if (!CreatePixels(width, height, alpha, false, 0, nullptr, false))
        return 0;
    // The bytes past each row's pixels are zero as in any other image.
    const int used = width * header_->nChannels;
    const int pad = header_->widthStep - used;
    if (pad > 0)
        for (int y = 0; y < height; ++y)
            std::memset(GetRowPtr(y) + used, 0, static_cast<std::size_t>(pad));
    return 1;
}

int CIplImage::CreatePixels(int width, int height, bool alpha, bool fill, int fillValue, void* data, bool zero)
{
    Destroy();
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
        ImgWarning("Create: size %d x %d outside 1..%d", width, height, kMaxImageSide);
        return 0;
    }
    try {
        IplImage* h = iplCreateImageHeader(alpha ? 4 : 3, alpha ? 4 : 0, IPL_DEPTH_8U, alpha ? "RGBA" : "RGB",
                                           alpha ? "BGRA" : "BGR", IPL_DATA_ORDER_PIXEL, IPL_ORIGIN_BL,
                                           IPL_ALIGN_4BYTES, width, height, nullptr, nullptr, nullptr, nullptr);
        if (!h)
            return 0;
        InitHeader(h);
        if (data) {
            header_->imageData = static_cast<char*>(data);
        } else if (!AllocatePixels(zero)) {
            ImgWarning("Create: no memory for %d x %d pixels", width, height);
            Destroy();
            return 0;
        }
        if (fill && !Fill(fillValue)) {
            Destroy();
            return 0;
        }
        return 1;
    } catch (...) {
        ImgWarning("Create: failed for %d x %d", width, height);
        Destroy();
        return 0;
    }
}

int CIplImage::CreateEx(int width, int height, const char* colorModel, const char* channelSeq, int channels,
                        int alphaChannel, int origin, int depth, bool fill, int fillValue, void* data)
{
    Destroy();
    if (width < 1 || height < 1) {
        ImgWarning("CreateEx: size %d x %d", width, height);
        return 0;
    }
    try {
        IplImage* h = iplCreateImageHeader(channels, alphaChannel, depth, colorModel, channelSeq,
                                           IPL_DATA_ORDER_PIXEL, origin, IPL_ALIGN_4BYTES, width, height, nullptr,
                                           nullptr, nullptr, nullptr);
        if (!h)
            return 0;
        InitHeader(h);
        if (data) {
            header_->imageData = static_cast<char*>(data);
            return 1;
        }
        if (!bitmapInfo_.empty()) {
            if (!AllocatePixels()) {
                ImgWarning("CreateEx: no memory for %d x %d pixels", width, height);
                Destroy();
                return 0;
            }
            return 1;
        }
        iplSetErrStatus(IPL_StsOk);
        ErrorWatch watch;
        if (depth == IPL_DEPTH_32F)
            iplAllocateImageFP(header_, fill, static_cast<float>(fillValue));
        else
            iplAllocateImage(header_, fill, fillValue);
        if (!header_->imageData || watch.Failed()) {
            iplSetErrStatus(IPL_StsOk);
            Destroy();
            return 0;
        }
        libraryPixels_ = true;
        return 1;
    } catch (...) {
        ImgWarning("CreateEx: failed for %d x %d", width, height);
        Destroy();
        return 0;
    }
}

int CIplImage::CreateFromDib(const BITMAPINFO* info, const void* bits, int mode)
{
    Destroy();
    if (!info || !bits || info->bmiHeader.biWidth < 1 || info->bmiHeader.biHeight < 1 ||
        info->bmiHeader.biWidth > kMaxImageSide || info->bmiHeader.biHeight > kMaxImageSide) {
        ImgWarning("CreateFromDib: bad bitmap description");
        return 0;
    }
    const BITMAPINFOHEADER& bh = info->bmiHeader;
    const int bitCount = bh.biBitCount;
    const bool wrappable = bh.biCompression == ipl::BI_RGB && (bitCount == 24 || bitCount == 32);
    if (mode != 1 && wrappable) {
        const int cn = bitCount / 8;
        IplImage* h = iplCreateImageHeader(cn, cn == 4 ? 4 : 0, IPL_DEPTH_8U, cn == 4 ? "RGBA" : "RGB",
                                           cn == 4 ? "BGRA" : "BGR", IPL_DATA_ORDER_PIXEL, IPL_ORIGIN_BL,
                                           IPL_ALIGN_4BYTES, bh.biWidth, bh.biHeight, nullptr, nullptr, nullptr,
                                           nullptr);
        if (!h)
            return 0;
        InitHeader(h);
        header_->imageData = const_cast<char*>(static_cast<const char*>(bits));
        if (mode == 2) {
            header_->imageDataOrigin = header_->imageData;
            libraryPixels_ = true;
        }
        return 2;
    }
    // Convert into pixels of our own.
    if (!Create(bh.biWidth, bh.biHeight, bitCount > 24, true, 0))
        return 0;
    ErrorWatch watch;
    iplConvertFromDIBSep(&bh, static_cast<const char*>(bits), header_);
    if (watch.Failed()) {
        Destroy();
        return 0;
    }
    return 1;
}

// ---- queries -----------------------------------------------------------------

int CIplImage::GetWidth() const { return header_ ? header_->width : 0; }
int CIplImage::GetHeight() const { return header_ ? header_->height : 0; }
float CIplImage::GetAspect() const { return header_ ? aspect_ : 0.0f; }
int CIplImage::GetChannels() const { return header_ ? header_->nChannels : 0; }
int CIplImage::GetDepth() const { return header_ ? header_->depth : 0; }
int CIplImage::GetAlphaChannel() const { return header_ ? header_->alphaChannel : 0; }
int CIplImage::GetRowBytes() const { return tiles_ ? TiledRowBytes() : header_ ? header_->widthStep : -1; }
int CIplImage::GetPixelStep() const { return header_ ? header_->widthStep / header_->width : -1; }

uint8_t* CIplImage::GetBits() const
{
    return header_ ? reinterpret_cast<uint8_t*>(header_->imageData) : nullptr;
}

uint8_t* CIplImage::GetRowPtr(int y) const
{
    if (!header_ || !header_->imageData || y < 0 || y >= header_->height)
        return nullptr;
    return reinterpret_cast<uint8_t*>(header_->imageData) + static_cast<std::ptrdiff_t>(y) * header_->widthStep;
}

const BITMAPINFO* CIplImage::GetBitmapInfo() const
{
    return bitmapInfo_.empty() ? nullptr : reinterpret_cast<const BITMAPINFO*>(bitmapInfo_.data());
}

ImageRect CIplImage::GetRoiRect() const
{
    if (!header_)
        return {};
    return {roi_.xOffset, roi_.yOffset, roi_.xOffset + roi_.width, roi_.yOffset + roi_.height};
}

QImage::Format CIplImage::DrawFormat() const
{
    if (!header_ || bitmapInfo_.empty() || header_->depth != IPL_DEPTH_8U)
        return QImage::Format_Invalid;
    switch (header_->nChannels) {
    case 1: return QImage::Format_Grayscale8;
    case 3: return QImage::Format_BGR888;
    case 4: return QImage::Format_ARGB32; // bytes B, G, R, A on little-endian machines
    default: return QImage::Format_Invalid;
    }
}

QImage CIplImage::PixelView() const
{
    const QImage::Format f = DrawFormat();
    if (f == QImage::Format_Invalid || !header_->imageData)
        return {};
    return QImage(reinterpret_cast<const uchar*>(header_->imageData), header_->width, header_->height,
                  header_->widthStep, f);
}

QImage CIplImage::GetBitmap() const
{
    return PixelView();
}

int CIplImage::GetRow(int y, void* buffer) const
{
    if (tiles_) {
        uint8_t* rows[1] = {static_cast<uint8_t*>(buffer)};
        return TiledRows(y, 1, 1, rows, RowAccess::Read);
    }
    const uint8_t* row = GetRowPtr(y);
    if (!row || !buffer)
        return 0;
    std::memcpy(buffer, row, static_cast<size_t>(header_->widthStep));
    return 1;
}

int CIplImage::PutRow(int y, const void* buffer)
{
    if (tiles_) {
        uint8_t* rows[1] = {static_cast<uint8_t*>(const_cast<void*>(buffer))};
        return TiledRows(y, 1, 1, rows, RowAccess::Write);
    }
    uint8_t* row = GetRowPtr(y);
    if (!row || !buffer)
        return 0;
    std::memcpy(row, buffer, static_cast<size_t>(header_->widthStep));
    return 1;
}

int CIplImage::PutRows(int y, int count, int step, const uint8_t* const* buffers)
{
    if (tiles_)
        return TiledRows(y, count, step, const_cast<uint8_t* const*>(buffers), RowAccess::Stream);
    if (!buffers || count < 1)
        return 0;
    for (int k = 0; k < count; ++k)
        if (!PutRow(y + k * step, buffers[k]))
            return 0;
    return 1;
}

// ---- region of interest ------------------------------------------------------

int CIplImage::SetRoi(int coi, int x, int y, int width, int height)
{
    if (!header_)
        return 0;
    const int w = header_->width, h = header_->height;
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    if (x > w)
        x = w - 1;
    if (y > h)
        y = h - 1;
    if (width > w - x)
        width = w - x;
    if (height > h - y)
        height = h - y;
    if (width < 1 || height < 1)
        return 0;
    iplSetROI(&roi_, coi, x, y, width, height);
    return 1;
}

void CIplImage::ResetRoi(int coi)
{
    if (header_)
        iplSetROI(&roi_, coi, 0, 0, header_->width, header_->height);
}

// ---- pixel operations --------------------------------------------------------

int CIplImage::Fill(int value)
{
    if (!header_)
        return 0;
    // Every byte of every channel: the whole image, whatever the region.
    const IplROI saved = roi_;
    ResetRoi(0);
    ErrorWatch watch;
    iplSet(header_, value);
    roi_ = saved;
    return watch.Failed() ? 0 : 1;
}

int CIplImage::ResizeTo(CIplImage& dst, int interpolation)
{
    if (!header_ || !dst.header_) {
        ImgWarning("ResizeTo: empty image");
        return 0;
    }
    if (&dst == this)
        return 1;
    ResetRoi(0);
    dst.ResetRoi(0);
    AlphaAsPlainChannel plain(header_, dst.header_);
    return ResampleInto(header_, dst.header_, interpolation);
}

int CIplImage::Rotate(CIplImage& dst, int angle)
{
    if (!header_ || &dst == this) {
        ImgWarning("Rotate: empty image or rotation into itself");
        return 0;
    }
    if (angle != 90 && angle != -90 && angle != 180)
        return 0;
    ResetRoi(0);
    const bool quarter = angle != 180;
    const int tw = quarter ? header_->height : header_->width;
    const int th = quarter ? header_->width : header_->height;
    if (!dst.IsValid() || dst.GetWidth() != tw || dst.GetHeight() != th ||
        dst.GetChannels() != header_->nChannels || dst.GetDepth() != header_->depth) {
        // The turned image has this one's layout, whatever its channels.
        if (!dst.CreateEx(tw, th, header_->colorModel, header_->channelSeq, header_->nChannels,
                          header_->alphaChannel, header_->origin, header_->depth, true, 0))
            return 0;
    }
    dst.ResetRoi(0);
    ErrorWatch watch;
    if (angle == 90)
        iplRotate(header_, dst.header_, 90, 0, th - 1, IPL_INTER_NN);
    else if (angle == -90)
        iplRotate(header_, dst.header_, -90, tw - 1, 0, IPL_INTER_NN);
    else
        iplMirror(header_, dst.header_, -1);
    return watch.Failed() ? 0 : 1;
}

int CIplImage::Mirror(int axis)
{
    if (!header_)
        return 0;
    ErrorWatch watch;
    iplMirror(header_, header_, axis);
    return watch.Failed() ? 0 : 1;
}

int CIplImage::WarpAffine(double m[2][3], CIplImage& dst)
{
    if (!header_ || !dst.header_ || &dst == this || !m) {
        ImgWarning("WarpAffine: empty image");
        return 0;
    }
    const ImageRect r = GetRoiRect();
    const double dw = dst.GetWidth(), dh = dst.GetHeight();
    const double s = dh / r.Height();
    m[0][0] *= s;
    m[0][1] *= s;
    m[1][0] *= s;
    m[1][1] *= s;
    const double tx = m[0][2], ty = m[1][2];
    m[0][2] = 0;
    m[1][2] = 0;
    const float centre[2] = {static_cast<float>((r.left + r.right) / 2.0), static_cast<float>((r.top + r.bottom) / 2.0)};
    float moved[2];
    AffineTransformPoint(centre, m, moved);
    m[0][2] = dh * tx + dw / 2 - moved[0];
    m[1][2] = dh * ty + dh / 2 - moved[1];
    dst.ResetRoi(0);
    AlphaAsPlainChannel plain(header_, dst.header_);
    ErrorWatch watch;
    iplWarpAffine(header_, dst.header_, m, IPL_INTER_CUBIC);
    return watch.Failed() ? 0 : 1;
}

int CIplImage::ColorTwist(const float matrix[16], CIplImage& dst)
{
    if (!header_ || !dst.header_ || !matrix) {
        ImgWarning("ColorTwist: empty image");
        return 0;
    }
    int data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = SaturateToInt(static_cast<double>(matrix[i]) * 16777216.0);
    ErrorWatch watch;
    IplColorTwist* twist = iplCreateColorTwist(data, 24);
    if (!twist)
        return 0;
    iplApplyColorTwist(header_, dst.header_, twist, 0);
    iplDeleteColorTwist(twist);
    if (header_->alphaChannel && dst.header_->alphaChannel && !watch.Failed()) {
        const int srcCoi = roi_.coi, dstCoi = dst.roi_.coi;
        roi_.coi = 4;
        dst.roi_.coi = 4;
        iplCopy(header_, dst.header_);
        roi_.coi = srcCoi;
        dst.roi_.coi = dstCoi;
    }
    return watch.Failed() ? 0 : 1;
}

// ---- drawing -------------------------------------------------------------------

int CIplImage::Draw(QPainter* dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                    int srcHeight, uint32_t rop, bool prescale)
{
    if (!header_ || !dc || bitmapInfo_.empty() || !header_->imageData || width <= 0 || height <= 0 ||
        srcWidth <= 0 || srcHeight <= 0)
        return 0;
    if (prescale && (width != srcWidth || height != srcHeight)) {
        CIplImage scaled;
        if (!scaled.CreateEx(width, height, header_->colorModel, header_->channelSeq, header_->nChannels,
                             header_->alphaChannel, header_->origin, header_->depth, true, 0))
            return 0;
        const IplROI saved = roi_;
        // The source rectangle in memory rows.
        if (!SetRoi(0, srcX, header_->height - srcY - srcHeight, srcWidth, srcHeight)) {
            roi_ = saved;
            return 0;
        }
        const int sw = roi_.width, sh = roi_.height;
        ErrorWatch watch;
        if (sw >= width && sh >= height)
            iplDecimate(header_, scaled.header_, width, sw, height, sh, IPL_INTER_CUBIC);
        else if (sw < width && sh < height)
            iplZoom(header_, scaled.header_, width, sw, height, sh, IPL_INTER_CUBIC);
        else
            iplResize(header_, scaled.header_, width, sw, height, sh, IPL_INTER_CUBIC);
        roi_ = saved;
        if (watch.Failed())
            return 0;
        return scaled.Draw(dc, x, y, width, height, 0, 0, width, height, rop, false);
    }
    const QImage view = PixelView();
    if (!DrawBottomUp(*dc, view, QRect(x, y, width, height), QRect(srcX, srcY, srcWidth, srcHeight), rop))
        return 0;
    return height;
}

CImageDC* CIplImage::GetDC()
{
    if (!dc_) {
        const QImage::Format f = DrawFormat();
        if (f == QImage::Format_Invalid || !header_->imageData)
            return nullptr;
        dc_ = std::make_unique<CImageDC>(reinterpret_cast<uchar*>(header_->imageData), header_->width,
                                         header_->height, header_->widthStep, f);
        dcRefs_ = 0;
    }
    ++dcRefs_;
    return dc_.get();
}

void CIplImage::ReleaseDC(bool force)
{
    if (!dc_)
        return;
    if (--dcRefs_ <= 0 || force) {
        dc_.reset();
        dcRefs_ = 0;
    }
}

} // namespace tvx::image
