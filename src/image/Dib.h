#pragma once
// CDib: a device-independent bitmap held in memory as its BITMAPINFO (header
// and colour table) and its pixel rows (padded to 4 bytes; bottom-up when
// the height is positive), drawn through any QPainter, stored and read as BMP.
// Bitmap resources are the PNG pictures compiled into the program
// (resources/bitmaps/<id>.png), taken in as 32-bit bitmaps with alpha.

#include "image/Gdi.h"
#include "platform/ipl/DibTypes.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::image {

using ipl::BITMAPINFO;
using ipl::BITMAPINFOHEADER;
using ipl::RGBQUAD;

// A colour as GDI writes it: 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

// Why reading a stored bitmap failed.
enum class DibArchiveError {
    None,
    EndOfFile, // the stream ended early
    BadIndex,  // not a "BM" stream, or a layout that is not plain RGB
    WriteFailed,
};

// The compiled-in file of that name ("bitmaps/138.png"); empty when none.
std::span<const unsigned char> FindEmbeddedBitmapFile(std::string_view name);

class CDib {
public:
    CDib();
    CDib(const CDib& other);
    CDib& operator=(const CDib& other);
    virtual ~CDib();

    void DeleteObject();
    bool IsEmpty() const { return info_.empty(); }

    // Takes a copy of a picture as a 32-bit bitmap with alpha. 0 for a null picture.
    int Attach(const QImage& bitmap);
    // A ".bmp" file at its own size. 0 when the file is missing or not a plain RGB bitmap.
    int LoadFromFile(const std::string& path);
    // A bitmap resource by name ("bitmaps/<name>.png") or by number. The
    // module argument is kept for callers; resources are the program's own.
    int LoadFromResourceName(const std::string& name, const void* module = nullptr);
    int LoadFromResourceId(int id, const void* module = nullptr);
    // bitCount 16, 24 or 32 (fewer: 0). Pixels zeroed, or GetImageSize() bytes copied from bits.
    int CreateSection(int width, int height, int bitCount, const void* bits = nullptr);
    // From a complete BITMAPINFO (header and colour table).
    int CreateFromBitmapInfo(const BITMAPINFO* info, const void* bits = nullptr);

    QSize GetSize() const;
    const RGBQUAD* GetColorTable() const;
    int GetColorCount() const { return colours_; }
    int GetHeaderSize() const { return 40 + 4 * colours_; }
    uint32_t GetImageSize() const;
    const BITMAPINFO* GetBitmapInfo() const;
    uint8_t* GetBits() { return bits_.empty() ? nullptr : bits_.data(); }
    const uint8_t* GetBits() const { return bits_.empty() ? nullptr : bits_.data(); }
    // The palette built from the colour table (empty for true colour).
    const std::vector<QRgb>& GetPalette() const { return palette_; }

    // Source: the given rectangle (picture coordinates, top-left origin) or
    // the whole bitmap; destination: the given rectangle or the source's.
    // Equal sizes copy, others stretch colour on colour. Nonzero on success.
    int Draw(QPainter* dc, const ImageRect* dst = nullptr, const ImageRect* src = nullptr, uint32_t rop = SRCCOPY) const;
    // Draw into another bitmap.
    int DrawToBitmap(CDib& target, const ImageRect* dst = nullptr, const ImageRect* src = nullptr,
                     uint32_t rop = SRCCOPY) const;
    // Blends over the target; without a blend record: source-over, constant
    // alpha 255, per-pixel (premultiplied) alpha for 32-bit bitmaps.
    int DrawAlpha(QPainter* dc, const ImageRect* dst = nullptr, const ImageRect* src = nullptr,
                  const BLENDFUNCTION* blend = nullptr) const;
    // Draws every pixel but those of the transparent colour.
    int DrawTransparent(QPainter* dc, const ImageRect* dst, const ImageRect* src, COLORREF transparent) const;
    // With or without a palette to realise: true-colour painters have none,
    // so both ways draw as Draw with SRCCOPY.
    int DrawDib(QPainter* dc, const ImageRect* dst, const ImageRect* src, bool useDrawDib,
                const std::vector<QRgb>* palette = nullptr, bool background = false) const;
    // 32-bit bitmaps only: blue, green and red become value x alpha / 255.
    int PremultiplyAlpha();

    // BMP storage: a 14-byte file header, the BITMAPINFO, the pixel rows.
    bool Store(std::ostream& out, DibArchiveError* error = nullptr) const;
    bool Load(std::istream& in, DibArchiveError* error = nullptr);
    bool SaveToFile(const std::string& path) const;

private:
    void RebuildPalette();
    QImage View(bool premultiplied = false) const;
    bool Resolve(const ImageRect* dst, const ImageRect* src, QRect& target, QRect& source) const;

    std::vector<uint8_t> info_; // header and colour table
    std::vector<uint8_t> bits_;
    int colours_ = 0;
    std::vector<QRgb> palette_;
};

} // namespace tvx::image
