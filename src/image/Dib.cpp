#include "image/Dib.h"

#include "image/IplImage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

namespace tvx::image {

using ipl::BI_BITFIELDS;
using ipl::BI_RGB;
using ipl::DibColorCount;
using ipl::DibRowBytes;

namespace {

constexpr uint16_t kBmType = 19778; // "BM"

const BITMAPINFOHEADER& Header(const std::vector<uint8_t>& info)
{
    return *reinterpret_cast<const BITMAPINFOHEADER*>(info.data());
}

bool ValidLayout(const BITMAPINFOHEADER& h)
{
    const int bits = h.biBitCount;
    const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    return h.biWidth >= 1 && h.biWidth <= kMaxImageSide && height >= 1 && height <= kMaxImageSide &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
           h.biCompression == BI_RGB;
}

void Put16(std::ostream& out, uint16_t v)
{
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

void Put32(std::ostream& out, uint32_t v)
{
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.write(b, 4);
}

uint32_t Get32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Fail(DibArchiveError* error, DibArchiveError why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

CDib::CDib() = default;

CDib::CDib(const CDib& other) = default;

CDib& CDib::operator=(const CDib& other)
{
    if (this != &other) {
        info_ = other.info_;
        bits_ = other.bits_;
        colours_ = other.colours_;
        palette_ = other.palette_;
    }
    return *this;
}

CDib::~CDib() = default;

void CDib::DeleteObject()
{
    info_.clear();
    bits_.clear();
    colours_ = 0;
    palette_.clear();
}

int CDib::CreateFromBitmapInfo(const BITMAPINFO* info, const void* bits)
{
    DeleteObject();
    if (!info || info->bmiHeader.biSize < 40 || !ValidLayout(info->bmiHeader))
        return 0;
    BITMAPINFOHEADER h = info->bmiHeader;
    const int colours = h.biBitCount <= 8 ? static_cast<int>(std::min<uint32_t>(DibColorCount(h), 1u << h.biBitCount)) : 0;
    const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    const int64_t size = DibRowBytes(h.biWidth, h.biBitCount) * height;
    h.biSize = 40;
    h.biPlanes = 1;
    h.biSizeImage = static_cast<uint32_t>(size);
    h.biClrUsed = static_cast<uint32_t>(colours);
    try {
        info_.resize(40 + 4 * static_cast<size_t>(colours));
        std::memcpy(info_.data(), &h, 40);
        // The colour table follows the caller's header, whatever its size.
        const auto* table = reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize;
        if (colours)
            std::memcpy(info_.data() + 40, table, 4 * static_cast<size_t>(colours));
        colours_ = colours;
        bits_.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        DeleteObject();
        return 0;
    }
    if (bits)
        std::memcpy(bits_.data(), bits, bits_.size());
    RebuildPalette();
    return 1;
}

int CDib::CreateSection(int width, int height, int bitCount, const void* bits)
{
    if (bitCount < 16) {
        DeleteObject();
        return 0;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<uint16_t>(bitCount);
    return CreateFromBitmapInfo(&info, bits);
}

void CDib::RebuildPalette()
{
    palette_.clear();
    const RGBQUAD* table = GetColorTable();
    for (int i = 0; i < colours_; ++i)
        palette_.push_back(qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue));
}

int CDib::Attach(const QImage& bitmap)
{
    if (bitmap.isNull() || bitmap.width() > kMaxImageSide || bitmap.height() > kMaxImageSide) {
        DeleteObject();
        return 0;
    }
    const QImage argb = bitmap.convertToFormat(QImage::Format_ARGB32);
    if (!CreateSection(argb.width(), argb.height(), 32))
        return 0;
    const size_t rowBytes = static_cast<size_t>(argb.width()) * 4;
    for (int y = 0; y < argb.height(); ++y) // bottom-up rows
        std::memcpy(bits_.data() + rowBytes * (argb.height() - 1 - y), argb.constScanLine(y), rowBytes);
    return 1;
}

int CDib::LoadFromFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        DeleteObject();
        return 0;
    }
    return Load(in) ? 1 : 0;
}

int CDib::LoadFromResourceName(const std::string& name, const void*)
{
    const auto file = FindEmbeddedBitmapFile("bitmaps/" + name + ".png");
    QImage picture;
    if (file.empty() || !picture.loadFromData(file.data(), static_cast<int>(file.size()), "PNG")) {
        DeleteObject();
        return 0;
    }
    return Attach(picture);
}

int CDib::LoadFromResourceId(int id, const void* module)
{
    return LoadFromResourceName(std::to_string(id), module);
}

QSize CDib::GetSize() const
{
    if (info_.empty())
        return {0, 0};
    const BITMAPINFOHEADER& h = Header(info_);
    return {h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight};
}

const RGBQUAD* CDib::GetColorTable() const
{
    return info_.empty() ? nullptr : reinterpret_cast<const RGBQUAD*>(info_.data() + 40);
}

uint32_t CDib::GetImageSize() const
{
    return info_.empty() ? 0 : Header(info_).biSizeImage;
}

const BITMAPINFO* CDib::GetBitmapInfo() const
{
    return info_.empty() ? nullptr : reinterpret_cast<const BITMAPINFO*>(info_.data());
}

QImage CDib::View(bool premultiplied) const
{
    if (info_.empty())
        return {};
    const BITMAPINFOHEADER& h = Header(info_);
    const QSize size = GetSize();
    const auto stride = static_cast<qsizetype>(DibRowBytes(h.biWidth, h.biBitCount));
    const uchar* data = bits_.data();
    switch (h.biBitCount) {
    case 32:
        return QImage(data, size.width(), size.height(), stride,
                      premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    case 24: return QImage(data, size.width(), size.height(), stride, QImage::Format_BGR888);
    case 16: return QImage(data, size.width(), size.height(), stride, QImage::Format_RGB555);
    case 8: {
        QImage v(data, size.width(), size.height(), stride, QImage::Format_Indexed8);
        QList<QRgb> table(palette_.begin(), palette_.end());
        table.resize(256, qRgb(0, 0, 0));
        v.setColorTable(table);
        return v;
    }
    case 1: {
        QImage v(data, size.width(), size.height(), stride, QImage::Format_Mono);
        QList<QRgb> table(palette_.begin(), palette_.end());
        table.resize(2, qRgb(0, 0, 0));
        v.setColorTable(table);
        return v;
    }
    case 4: {
        // No 4-bit form in QImage: expand to 8 bits.
        QImage v(size.width(), size.height(), QImage::Format_Indexed8);
        QList<QRgb> table(palette_.begin(), palette_.end());
        table.resize(16, qRgb(0, 0, 0));
        v.setColorTable(table);
        for (int y = 0; y < size.height(); ++y) {
            const uint8_t* in = data + stride * y;
            uchar* out = v.scanLine(y);
            for (int x = 0; x < size.width(); ++x)
                out[x] = (x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4);
        }
        return v;
    }
    default: return {};
    }
}

bool CDib::Resolve(const ImageRect* dst, const ImageRect* src, QRect& target, QRect& source) const
{
    if (info_.empty())
        return false;
    const QSize size = GetSize();
    const ImageRect s = src ? *src : ImageRect{0, 0, size.width(), size.height()};
    const ImageRect d = dst ? *dst : s;
    if (s.Width() <= 0 || s.Height() <= 0 || d.Width() <= 0 || d.Height() <= 0)
        return false;
    source = QRect(s.left, s.top, s.Width(), s.Height());
    target = QRect(d.left, d.top, d.Width(), d.Height());
    return true;
}

int CDib::Draw(QPainter* dc, const ImageRect* dst, const ImageRect* src, uint32_t rop) const
{
    QRect target, source;
    if (!dc || !Resolve(dst, src, target, source))
        return 0;
    return DrawBottomUp(*dc, View(), target, source, rop, Header(info_).biHeight > 0) ? 1 : 0;
}

int CDib::DrawToBitmap(CDib& target, const ImageRect* dst, const ImageRect* src, uint32_t rop) const
{
    if (target.info_.empty() || &target == this)
        return 0;
    const BITMAPINFOHEADER& th = Header(target.info_);
    QImage::Format format = QImage::Format_Invalid;
    switch (th.biBitCount) {
    case 32: format = QImage::Format_ARGB32; break;
    case 24: format = QImage::Format_BGR888; break;
    case 16: format = QImage::Format_RGB555; break;
    default: return 0; // palette bitmaps are not painted into
    }
    const QSize size = target.GetSize();
    QImage surface(target.bits_.data(), size.width(), size.height(),
                   static_cast<qsizetype>(DibRowBytes(th.biWidth, th.biBitCount)), format);
    QPainter painter(&surface);
    if (th.biHeight > 0) {
        painter.translate(0, size.height());
        painter.scale(1, -1);
    }
    return Draw(&painter, dst, src, rop);
}

int CDib::DrawAlpha(QPainter* dc, const ImageRect* dst, const ImageRect* src, const BLENDFUNCTION* blend) const
{
    QRect target, source;
    if (!dc || !Resolve(dst, src, target, source))
        return 0;
    const bool is32 = Header(info_).biBitCount == 32;
    const bool perPixel = blend ? (blend->AlphaFormat & AC_SRC_ALPHA) != 0 : is32;
    const double opacity = (blend ? blend->SourceConstantAlpha : 255) / 255.0;
    QImage view;
    if (perPixel && is32)
        view = View(true); // the blend takes premultiplied pixels
    else
        view = View().convertToFormat(QImage::Format_RGB32);
    return DrawBlended(*dc, view, target, source, opacity, Header(info_).biHeight > 0) ? 1 : 0;
}

int CDib::DrawTransparent(QPainter* dc, const ImageRect* dst, const ImageRect* src, COLORREF transparent) const
{
    QRect target, source;
    if (!dc || !Resolve(dst, src, target, source))
        return 0;
    QImage keyed = View().convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(transparent & 0xFF, (transparent >> 8) & 0xFF, (transparent >> 16) & 0xFF) & 0x00FFFFFF;
    for (int y = 0; y < keyed.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            row[x] = (row[x] & 0x00FFFFFF) == key ? 0u : (row[x] | 0xFF000000u);
    }
    return DrawBlended(*dc, keyed, target, source, 1.0, Header(info_).biHeight > 0) ? 1 : 0;
}

int CDib::DrawDib(QPainter* dc, const ImageRect* dst, const ImageRect* src, bool, const std::vector<QRgb>*,
                  bool) const
{
    return Draw(dc, dst, src, SRCCOPY);
}

int CDib::PremultiplyAlpha()
{
    if (info_.empty() || Header(info_).biBitCount != 32)
        return 0;
    for (size_t i = 0; i + 3 < bits_.size(); i += 4) {
        const unsigned a = bits_[i + 3];
        for (int c = 0; c < 3; ++c)
            bits_[i + c] = static_cast<uint8_t>(bits_[i + c] * a / 255);
    }
    return 1;
}

bool CDib::Store(std::ostream& out, DibArchiveError* error) const
{
    if (info_.empty())
        return Fail(error, DibArchiveError::WriteFailed);
    Put16(out, kBmType);
    Put32(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 54 + 4 * static_cast<uint32_t>(colours_));
    out.write(reinterpret_cast<const char*>(info_.data()), static_cast<std::streamsize>(info_.size()));
    out.write(reinterpret_cast<const char*>(bits_.data()), static_cast<std::streamsize>(GetImageSize()));
    if (!out)
        return Fail(error, DibArchiveError::WriteFailed);
    if (error)
        *error = DibArchiveError::None;
    return true;
}

bool CDib::Load(std::istream& in, DibArchiveError* error)
{
    DeleteObject();
    uint8_t file[14];
    if (!in.read(reinterpret_cast<char*>(file), 14))
        return Fail(error, DibArchiveError::EndOfFile);
    if ((file[0] | (file[1] << 8)) != kBmType)
        return Fail(error, DibArchiveError::BadIndex);
    const uint32_t offset = Get32(file + 10);
    // A header of 40 to 124 bytes, up to 256 colours (or three masks).
    if (offset < 14 + 40 || offset > 14 + 124 + 4 * 256)
        return Fail(error, DibArchiveError::BadIndex);
    std::vector<uint8_t> info(offset - 14);
    if (!in.read(reinterpret_cast<char*>(info.data()), static_cast<std::streamsize>(info.size())))
        return Fail(error, DibArchiveError::EndOfFile);
    BITMAPINFOHEADER h;
    std::memcpy(&h, info.data(), 40);
    if (h.biSize < 40 || h.biSize > info.size())
        return Fail(error, DibArchiveError::BadIndex);
    if (h.biCompression == BI_BITFIELDS && h.biBitCount == 32 && info.size() >= 40 + 12 &&
        Get32(info.data() + 40) == 0x00FF0000 && Get32(info.data() + 44) == 0x0000FF00 &&
        Get32(info.data() + 48) == 0x000000FF) {
        // The masks of plain BGRA: the same bytes as an RGB bitmap.
        h.biCompression = BI_RGB;
        std::memcpy(info.data(), &h, 40);
    }
    if (!ValidLayout(h))
        return Fail(error, DibArchiveError::BadIndex);
    const size_t colours = h.biBitCount <= 8 ? std::min<uint32_t>(DibColorCount(h), 1u << h.biBitCount) : 0;
    if (h.biSize + 4 * colours > info.size())
        return Fail(error, DibArchiveError::BadIndex);
    if (!CreateFromBitmapInfo(reinterpret_cast<const BITMAPINFO*>(info.data()), nullptr))
        return Fail(error, DibArchiveError::BadIndex);
    if (!in.read(reinterpret_cast<char*>(bits_.data()), static_cast<std::streamsize>(bits_.size()))) {
        DeleteObject();
        return Fail(error, DibArchiveError::EndOfFile);
    }
    if (error)
        *error = DibArchiveError::None;
    return true;
}

bool CDib::SaveToFile(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return out && Store(out) && out.flush();
}

} // namespace tvx::image
