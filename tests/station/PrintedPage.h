#pragma once
// What the end-to-end tests read back from a page the JPEG-file printer wrote:
// the colours at the centres of the demo template's two photo slots, checked
// against the centres of the acquired photo files, and a comparison of the
// whole page with a stored golden picture at low resolution.

#include "image/IplImage.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tvx::station::e2e {

struct Colour {
    double b = 0, g = 0, r = 0;
};

// The mean colour of a square of half-side h around (x, y), y counted from the top.
inline Colour Mean(const image::CIplImage& img, int x, int y, int h)
{
    Colour c;
    int n = 0;
    for (int yy = y - h; yy <= y + h; ++yy) {
        const uint8_t* row = img.GetRowPtr(img.GetHeight() - 1 - yy);
        for (int xx = x - h; xx <= x + h; ++xx) {
            const uint8_t* p = row + xx * img.GetChannels();
            c.b += p[0];
            c.g += p[1];
            c.r += p[2];
            ++n;
        }
    }
    c.b /= n;
    c.g /= n;
    c.r /= n;
    return c;
}

inline double Distance(const Colour& a, const Colour& b)
{
    return std::max({std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r)});
}

// The centre of a photo file as the slots show it.
inline Colour PhotoCentre(const image::CIplImage& photo)
{
    return Mean(photo, photo.GetWidth() / 2, photo.GetHeight() / 2, photo.GetHeight() / 50);
}

// The centres of the demo template's slots (x -0.36 and +0.36, y 0.04 of the
// page height from the middle) on a printed landscape page.
struct SlotCentres {
    Colour left, right;
};

inline SlotCentres ReadSlotCentres(const image::CIplImage& page)
{
    const int w = page.GetWidth(), h = page.GetHeight();
    const int unit = h;  // page units: the page height
    const int dy = h / 2 - static_cast<int>(0.04 * unit);
    const int box = h / 50;
    return {Mean(page, w / 2 - static_cast<int>(0.36 * unit), dy, box),
            Mean(page, w / 2 + static_cast<int>(0.36 * unit), dy, box)};
}

// The page reduced to width x height by averaging whole blocks of pixels,
// top row first.
inline QImage Reduced(const image::CIplImage& page, int width, int height)
{
    QImage out(width, height, QImage::Format_RGB32);
    const int bw = page.GetWidth() / width, bh = page.GetHeight() / height, ch = page.GetChannels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double b = 0, g = 0, r = 0;
            for (int yy = y * bh; yy < (y + 1) * bh; ++yy) {
                const uint8_t* p = page.GetRowPtr(page.GetHeight() - 1 - yy) + x * bw * ch;
                for (int xx = 0; xx < bw; ++xx, p += ch) {
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
            }
            const double n = bw * bh;
            out.setPixel(x, y, qRgb(static_cast<int>(r / n + 0.5), static_cast<int>(g / n + 0.5),
                                    static_cast<int>(b / n + 0.5)));
        }
    return out;
}

// How far a reduced page lies from its golden picture: the mean difference
// of all channels, and the square of 8 x 8 reduced pixels that differs most,
// with where it lies (in reduced pixels) and its mean difference.
struct GoldenDifference {
    bool sameSize = false;
    double mean = 0;
    double worstSquare = 0;
    int worstX = 0, worstY = 0;
    std::string Describe(int pageWidth, int pageHeight, int width, int height) const
    {
        if (!sameSize)
            return "the golden picture has another size";
        char buf[256];
        const int sx = pageWidth / width, sy = pageHeight / height;
        std::snprintf(buf, sizeof buf,
                      "mean difference %.2f levels; the square that differs most, %.1f levels, lies at "
                      "x %d..%d, y %d..%d of the printed page",
                      mean, worstSquare, worstX * sx, (worstX + 8) * sx, worstY * sy, (worstY + 8) * sy);
        return buf;
    }
};

inline GoldenDifference CompareWithGolden(const QImage& actual, const QImage& golden)
{
    GoldenDifference d;
    if (actual.size() != golden.size())
        return d;
    d.sameSize = true;
    const int w = actual.width(), h = actual.height();
    double total = 0;
    auto diff = [&](int x, int y) {
        const QRgb a = actual.pixel(x, y), g = golden.pixel(x, y);
        return (std::abs(qRed(a) - qRed(g)) + std::abs(qGreen(a) - qGreen(g)) + std::abs(qBlue(a) - qBlue(g))) / 3.0;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            total += diff(x, y);
    d.mean = total / (w * h);
    for (int y = 0; y + 8 <= h; y += 4)
        for (int x = 0; x + 8 <= w; x += 4) {
            double square = 0;
            for (int yy = y; yy < y + 8; ++yy)
                for (int xx = x; xx < x + 8; ++xx)
                    square += diff(xx, yy);
            square /= 64;
            if (square > d.worstSquare) {
                d.worstSquare = square;
                d.worstX = x;
                d.worstY = y;
            }
        }
    return d;
}

} // namespace tvx::station::e2e
