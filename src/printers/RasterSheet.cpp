#include "printers/RasterSheet.h"

#include "platform/ipl/Ipl.h"
#include "printers/PixelCopy.h"
#include "printers/Printer.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace tvx::printers {

// A three-channel copy of a picture of one or four channels.
bool CopyToBgr(const image::CIplImage& src, image::CIplImage& dst)
{
    const int w = src.GetWidth(), h = src.GetHeight(), step = src.GetPixelStep();
    if (!dst.Create(w, h, false))
        return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.GetRowPtr(y);
        uint8_t* d = dst.GetRowPtr(y);
        for (int x = 0; x < w; ++x, s += step, d += 3) {
            if (src.GetChannels() == 1) {
                d[0] = d[1] = d[2] = s[0];
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
    }
    return true;
}

namespace {

// Tone table lookup over a run of bytes; src and dst may be the same.
void ToneRun(const uint8_t* table, const uint8_t* src, uint8_t* dst, size_t bytes)
{
    size_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        const uint8_t a = table[src[i]], b = table[src[i + 1]], c = table[src[i + 2]], d = table[src[i + 3]];
        dst[i] = a;
        dst[i + 1] = b;
        dst[i + 2] = c;
        dst[i + 3] = d;
    }
    for (; i < bytes; ++i)
        dst[i] = table[src[i]];
}

bool ThreeChannelsOf(const image::CIplImage& img)
{
    return img.IsValid() && img.GetChannels() == 3 && img.GetDepth() == 8;
}

} // namespace

SheetColors::SheetColors(CPrinter& printer)
{
    printer.LoadColorAdjust();
    twist_ = printer.ColorTwistMatrix(bgr_);
    if (twist_) {
        std::memcpy(rgb_, bgr_, sizeof rgb_);
        std::memcpy(rgb_, bgr_ + 8, 4 * sizeof(float));
        std::memcpy(rgb_ + 8, bgr_, 4 * sizeof(float));
    }
    tone_ = printer.Colors().NeedsLut();
    if (tone_) {
        // The table is what the printer's own tone step makes of every
        // value, so a band gets exactly the bytes a whole picture gets.
        image::CIplImage ramp;
        tone_ = ramp.Create(256, 1) != 0;
        if (tone_) {
            uint8_t* p = ramp.GetRowPtr(0);
            for (int v = 0; v < 256; ++v)
                p[v * 3] = p[v * 3 + 1] = p[v * 3 + 2] = static_cast<uint8_t>(v);
            printer.ApplyTone(ramp);
            for (int v = 0; v < 256; ++v)
                table_[v] = p[v * 3];
        }
    }
}

int SheetColors::BandRows(int width)
{
    // About 96 KiB a band: it stays in the cache between the twist and the
    // tone step, and is small enough for the heap to reuse.
    return std::max(1, 98304 / std::max(width * 3, 1));
}

bool SheetColors::Band(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width,
                       int rows, bool rgb, image::CIplImage& scratch) const
{
    const size_t bytes = static_cast<size_t>(width) * 3;
    if (twist_) {
        // Views of the caller's rows (no state of the caller's images is
        // touched, so bands run on several threads); the twist goes into a
        // scratch band and the tone step (or a copy) takes it to dst, so
        // src and dst may be the same rows.
        if ((scratch.GetWidth() != width || scratch.GetHeight() < rows) &&
            !scratch.CreateForOverwrite(width, std::max(rows, BandRows(width)), false))
            return false;
        image::CIplImage in, twisted;
        if (!in.Create(width, rows, false, false, 0, const_cast<uint8_t*>(src)) ||
            !twisted.Create(width, rows, false, false, 0, scratch.GetRowPtr(0)) || in.GetRowBytes() != srcStride ||
            !in.ColorTwist(rgb ? rgb_ : bgr_, twisted))
            return false;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* from = scratch.GetRowPtr(r);
            uint8_t* to = dst + r * dstStride;
            if (tone_)
                ToneRun(table_, from, to, bytes);
            else
                std::memcpy(to, from, bytes);
        }
        return true;
    }
    for (int r = 0; r < rows; ++r) {
        const uint8_t* from = src + r * srcStride;
        uint8_t* to = dst + r * dstStride;
        if (rgb) {
            if (from != to)
                CopyRunSwapRB(to, from, width);
            else
                for (uint8_t* p = to; p < to + bytes; p += 3)
                    std::swap(p[0], p[2]);
            if (tone_)
                ToneRun(table_, to, to, bytes);
        } else if (tone_) {
            ToneRun(table_, from, to, bytes);
        } else if (from != to) {
            std::memcpy(to, from, bytes);
        }
    }
    return true;
}

bool SheetColors::Adjust(const image::CIplImage& src, int y, int rows, uint8_t* dst, ptrdiff_t dstStride,
                         bool rgb) const
{
    const int w = src.GetWidth();
    if (!ThreeChannelsOf(src) || !dst || rows < 1 || y < 0 || y + rows > src.GetHeight())
        return false;
    const ptrdiff_t srcStride = src.GetRowBytes();
    if (IsIdentity() && !rgb && src.GetRowPtr(y) == dst && srcStride == dstStride)
        return true;
    // The bands are shared out over OpenCV's worker threads, as a whole
    // picture's tone step is.
    const int step = BandRows(w);
    const int bands = (rows + step - 1) / step;
    std::atomic<bool> ok{true};
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        image::CIplImage scratch;
        for (int b = range.start; b < range.end && ok; ++b) {
            const int first = b * step, n = std::min(step, rows - first);
            if (!Band(src.GetRowPtr(y + first), srcStride, dst + first * dstStride, dstStride, w, n, rgb, scratch))
                ok = false;
        }
    });
    return ok;
}

bool SheetColors::Adjust(const image::CIplImage& src, int y, int rows, image::CIplImage& dst, int dstY, bool rgb) const
{
    if (!ThreeChannelsOf(dst) || dst.GetWidth() != src.GetWidth() || dstY < 0 || rows < 1 ||
        dstY + rows > dst.GetHeight())
        return false;
    return Adjust(src, y, rows, dst.GetRowPtr(dstY), dst.GetRowBytes(), rgb);
}

bool SheetColors::AdjustInPlace(image::CIplImage& image) const
{
    return ThreeChannelsOf(image) && Adjust(image, 0, image.GetHeight(), image, 0, false);
}

RasterPlan PlanRaster(int pictureWidth, int pictureHeight, float aspect, int rasterWidth, int rasterHeight,
                      int fit)
{
    RasterPlan plan;
    plan.turn = (pictureWidth < pictureHeight && rasterWidth > rasterHeight) ||
                (pictureWidth >= pictureHeight && rasterWidth < rasterHeight);
    plan.targetWidth = plan.turn ? rasterHeight : rasterWidth;
    plan.targetHeight = plan.turn ? rasterWidth : rasterHeight;
    if ((fit == kFitKeepAspect || fit == kFitBleed) && aspect > 0) {
        const float q = static_cast<float>(plan.targetWidth) / aspect;
        if (static_cast<float>(plan.targetHeight) >= q)
            plan.targetHeight = static_cast<int>(std::lround(q));
        else
            plan.targetWidth = static_cast<int>(std::lround(aspect * static_cast<float>(plan.targetHeight)));
    }
    plan.targetWidth = std::max(plan.targetWidth, 1);
    plan.targetHeight = std::max(plan.targetHeight, 1);
    plan.resized = plan.targetWidth != pictureWidth || plan.targetHeight != pictureHeight;
    return plan;
}

bool MakePrintImage(image::CIplImage& picture, const RasterPlan& plan, bool mirror, CPrinter& printer,
                    image::CIplImage& out, bool adjust)
{
    if (!picture.IsValid())
        return false;
    image::CIplImage bgr;
    image::CIplImage* src = &picture;
    if (picture.GetChannels() != 3) {
        if (!CopyToBgr(picture, bgr))
            return false;
        src = &bgr;
    }
    const int pw = src->GetWidth(), ph = src->GetHeight();
    const SheetColors colours = adjust ? SheetColors(printer) : SheetColors();
    bool adjusted = false;
    if (plan.turn && plan.resized) {
        // One pass: turned a quarter counter-clockwise and scaled to the
        // target, each axis on its own so a stretch fills the raster too.
        if (!out.Create(plan.targetHeight, plan.targetWidth, false))
            return false;
        double m[2][3] = {{0, -out.GetAspect(), 0}, {static_cast<double>(ph) / pw, 0, 0}};
        if (!src->WarpAffine(m, out))
            return false;
    } else if (plan.turn) {
        if (!src->Rotate(out, -90))
            return false;
    } else if (plan.resized) {
        // The resize and the copy below write every pixel.
        if (!out.CreateForOverwrite(plan.targetWidth, plan.targetHeight, false))
            return false;
        const int interpolation = plan.targetWidth < pw ? ipl::IPL_INTER_LINEAR : ipl::IPL_INTER_CUBIC;
        if (!src->ResizeTo(out, interpolation))
            return false;
    } else {
        if (!out.CreateForOverwrite(pw, ph, false))
            return false;
        // The adjustment makes the copy (it works pixel by pixel, so the
        // mirror may come after it).
        if (src->GetRowBytes() == out.GetRowBytes()) {
            if (!colours.Adjust(*src, 0, ph, out, 0, false))
                return false;
            adjusted = true;
        } else {
            const size_t rowBytes = static_cast<size_t>(pw) * 3;
            for (int y = 0; y < ph; ++y)
                std::memcpy(out.GetRowPtr(y), src->GetRowPtr(y), rowBytes);
        }
    }
    if (mirror && !out.Mirror(1))
        return false;
    return adjusted || colours.AdjustInPlace(out);
}

void FillRasterRow(const image::CIplImage& printImage, int y, int xpad, uint8_t* out)
{
    const int w = printImage.GetWidth();
    const uint8_t* row = printImage.GetRowPtr(y);
    // A margin wider than the picture mirrors what there is and repeats its
    // edge pixel for the rest.
    const int pad = std::max(xpad, 0);
    const int mirrored = std::min(pad, w);
    uint8_t* d = out;
    for (int i = mirrored; i < pad; ++i, d += 3) {
        d[0] = row[2];
        d[1] = row[1];
        d[2] = row[0];
    }
    // Pixels xpad - 1 down to 0, the row, then the last xpad pixels from
    // the last one backwards.
    d = CopyRunReversedSwapRB(d, row, mirrored);
    d = CopyRunSwapRB(d, row, w);
    d = CopyRunReversedSwapRB(d, row + static_cast<size_t>(w - mirrored) * 3, mirrored);
    const uint8_t* last = row + static_cast<size_t>(w - 1) * 3;
    for (int i = mirrored; i < pad; ++i, d += 3) {
        d[0] = last[2];
        d[1] = last[1];
        d[2] = last[0];
    }
}

int RasterRowSource(int line, int height, int ypad)
{
    if (line < ypad)
        return std::min(ypad - 1 - line, height - 1);
    if (line < ypad + height)
        return line - ypad;
    return std::max(height - 1 - (line - ypad - height), 0);
}

bool FillTopDown(const image::CIplImage& printImage, int xpad, int ypad, bool bleed, uint8_t* buffer,
                 size_t rowBytes, int rows, const SheetColors* colours)
{
    const int w = printImage.GetWidth(), h = printImage.GetHeight();
    if (w < 1 || h < 1 || rows < 1)
        return true;
    xpad = std::max(xpad, 0);
    ypad = std::max(ypad, 0);
    if (bleed) {
        if (static_cast<size_t>(w + 2 * xpad) * 3 > rowBytes)
            return true;
        const int lines = std::min(h + 2 * ypad, rows);
        for (int line = 0; line < lines; ++line)
            FillRasterRow(printImage, RasterRowSource(line, h, ypad), xpad,
                          buffer + static_cast<size_t>(rows - 1 - line) * rowBytes);
        return true;
    }
    if (static_cast<size_t>(w + xpad) * 3 > rowBytes)
        return true;
    if (colours) {
        // Lines of the buffer go upwards from its last row as the memory
        // rows of the image go up from 0.
        const int lines = std::min(h, rows - ypad);
        return lines <= 0 ||
               colours->Adjust(printImage, 0, lines,
                               buffer + static_cast<size_t>(rows - 1 - ypad) * rowBytes + static_cast<size_t>(xpad) * 3,
                               -static_cast<ptrdiff_t>(rowBytes), true);
    }
    for (int y = 0; y < h; ++y) {
        const int at = rows - 1 - ypad - y;
        if (at < 0)
            break;
        CopyRunSwapRB(buffer + static_cast<size_t>(at) * rowBytes + static_cast<size_t>(xpad) * 3,
                      printImage.GetRowPtr(y), w);
    }
    return true;
}

} // namespace tvx::printers
