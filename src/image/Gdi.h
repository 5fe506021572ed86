#pragma once
// The drawing vocabulary shared by the image class and the bitmap class: raster
// operations, the blend record and rectangles, in GDI's terms. A
// "device context" is any QPainter; a picture drawn by these classes takes its
// coordinates from the painter's top-left corner.

#include <QPainter>

#include <cstdint>

namespace tvx::image {

inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr uint32_t SRCPAINT = 0x00EE0086;
inline constexpr uint32_t SRCAND = 0x008800C6;
inline constexpr uint32_t SRCINVERT = 0x00660046;
inline constexpr uint32_t NOTSRCCOPY = 0x00330008;
inline constexpr uint32_t BLACKNESS = 0x00000042;
inline constexpr uint32_t WHITENESS = 0x00FF0062;

inline constexpr uint8_t AC_SRC_OVER = 0x00;
inline constexpr uint8_t AC_SRC_ALPHA = 0x01;

struct BLENDFUNCTION {
    uint8_t BlendOp = AC_SRC_OVER;
    uint8_t BlendFlags = 0;
    uint8_t SourceConstantAlpha = 255;
    uint8_t AlphaFormat = 0;
};

// left/top inclusive, right/bottom exclusive.
struct ImageRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ImageRect&) const = default;
};

// Sets the painter's composition for a raster operation. Returns false for an
// operation that has no painter equivalent.
bool ApplyRasterOp(QPainter& painter, uint32_t rop);

// Draws `source` (rows in memory order: bottom line first when bottomUp)
// into the target rectangle, taking the source rectangle in picture
// coordinates (top-left origin). Nearest-pixel sampling, as a
// colour-on-colour stretch.
bool DrawBottomUp(QPainter& painter, const QImage& source, const QRect& target, const QRect& sourceRect,
                  uint32_t rop, bool bottomUp = true);
// The same, blended source-over with a constant opacity (0..1).
bool DrawBlended(QPainter& painter, const QImage& source, const QRect& target, const QRect& sourceRect,
                 double opacity, bool bottomUp = true);

} // namespace tvx::image
