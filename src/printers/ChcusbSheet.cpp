// Placement of a photo into a print area of a chcusb sheet: turned when its
// orientation differs from the area's, scaled to the area keeping or not
// keeping its aspect, and for the bleed fit with the margins filled by the
// photo's edge region mirrored outward.
#include "printers/ChcusbPrinter.h"
#include "printers/RasterSheet.h"

#include "platform/ipl/Ipl.h"

#include <algorithm>
#include <cstring>

namespace tvx::printers {
namespace {

// A three-channel view of the photo: the photo itself, or a BGR copy of a
// picture with alpha.
image::CIplImage* ThreeChannels(image::CIplImage& photo, image::CIplImage& copy)
{
    if (photo.GetChannels() == 3 && photo.GetDepth() == 8)
        return &photo;
    if (photo.GetChannels() != 4 || photo.GetDepth() != 8)
        return nullptr;
    if (!CopyToBgr(photo, copy))
        return nullptr;
    return &copy;
}

// Fills V lines at the bottom and top of the area and H columns at its sides
// with the picture's edge region mirrored outward (rows as stored). Every
// index read is kept inside the area, so a margin wider than half the
// picture never reads outside it.
void Bleed(image::CIplImage& sheet, const ChcusbArea& a, int v, int h, bool edgeRow)
{
    const int x = a.x, y = a.y, A = a.width, B = a.height;
    auto row = [&](int r) { return std::clamp(r, y, y + B - 1); };
    auto col = [&](int c) { return std::clamp(c, x, x + A - 1); };
    const size_t bytes = static_cast<size_t>(A) * 3;
    for (int k = 0; k < v + (edgeRow ? 1 : 0); ++k) {
        const int pairs[2][2] = {{y + v - k, y + v + k}, {y + B - v + k, y + B - v - k}};
        for (const auto& p : pairs) {
            const int to = p[0], from = row(p[1]);
            if (to < y || to >= y + B || to == from)
                continue;
            std::memcpy(sheet.GetRowPtr(to) + x * 3, sheet.GetRowPtr(from) + x * 3, bytes);
        }
    }
    if (h <= 0)
        return;
    for (int r = y; r < y + B; ++r) {
        uint8_t* line = sheet.GetRowPtr(r);
        for (int k = 0; k < h; ++k) {
            const int pairs[2][2] = {{x + h - 1 - k, x + h + k}, {x + A - h + k, x + A - h - 1 - k}};
            for (const auto& p : pairs) {
                const int to = p[0], from = col(p[1]);
                if (to < x || to >= x + A || to == from)
                    continue;
                std::memcpy(line + to * 3, line + from * 3, 3);
            }
        }
    }
}

} // namespace

bool FitPhotoIntoArea(image::CIplImage& source, image::CIplImage& sheet, int fit, const ChcusbArea& area,
                      bool bleedEdgeRow)
{
    image::CIplImage copy;
    image::CIplImage* photoPtr = source.IsValid() ? ThreeChannels(source, copy) : nullptr;
    if (!photoPtr || !sheet.IsValid() || sheet.GetChannels() != 3)
        return false;
    image::CIplImage& photo = *photoPtr;
    const int x = area.x, y = area.y, A = area.width, B = area.height;
    if (A < 1 || B < 1 || x < 0 || y < 0 || x + A > sheet.GetWidth() || y + B > sheet.GetHeight())
        return false;
    const int w0 = photo.GetWidth(), h0 = photo.GetHeight();
    const double aspect = static_cast<double>(w0) / h0;
    const bool turn = (w0 >= h0 && A < B) || (w0 < h0 && B < A);
    int tw = turn ? B : A;
    int th = turn ? A : B;
    if (fit == kFitKeepAspect || fit == kFitBleed) {
        if (th < tw / aspect)
            tw = static_cast<int>(aspect * th + 0.5);
        else
            th = static_cast<int>(tw / aspect + 0.5);
    }
    if (tw < 1 || th < 1)
        return false;
    const bool scaled = tw != w0 || th != h0;

    const unsigned errors = image::AbsorbedIplErrors();
    photo.ResetRoi();
    ipl::IplImage* src = photo.GetIplImage();
    ipl::IplImage* dst = sheet.GetIplImage();
    bool placed = true;
    if (turn && scaled) {
        const double X = x + (A - th) / 2, Y = y + (B - tw) / 2;
        const double quad[4][2] = {{X + th, Y}, {X + th, Y + tw}, {X, Y + tw}, {X, Y}};
        double m[2][3];
        ipl::iplGetAffineTransform(src, m, quad);
        // Only the area is written, so nothing reaches a neighbouring picture.
        placed = sheet.SetRoi(0, x, y, A, B) != 0;
        if (placed)
            ipl::iplWarpAffine(src, dst, m, ipl::IPL_INTER_LINEAR);
    } else if (turn) {
        placed = sheet.SetRoi(0, x, y, A, B) != 0;
        if (placed)
            ipl::iplRotate(src, dst, -90, x + (A - h0) / 2 + h0 - 1, y + (B - w0) / 2, ipl::IPL_INTER_NN);
    } else if (scaled) {
        placed = sheet.SetRoi(0, x + (A - tw) / 2, y + (B - th) / 2, tw, th) != 0;
        if (placed) {
            if (tw < w0)
                ipl::iplDecimate(src, dst, tw, w0, th, h0, ipl::IPL_INTER_LINEAR);
            else
                ipl::iplZoom(src, dst, tw, w0, th, h0, ipl::IPL_INTER_CUBIC);
        }
    } else {
        placed = sheet.SetRoi(0, x + (A - w0) / 2, y + (B - h0) / 2, w0, h0) != 0;
        if (placed)
            ipl::iplCopy(src, dst);
    }
    sheet.ResetRoi();
    if (!placed || image::AbsorbedIplErrors() != errors)
        return false;

    if (fit == kFitBleed) {
        int v = turn ? B - tw : B - th;
        int h = turn ? A - th : A - tw;
        if (v > 0)
            v = v / 2 + 4;
        if (h > 0)
            h = h / 2 + 4;
        Bleed(sheet, area, v, h, bleedEdgeRow);
    }
    return true;
}

} // namespace tvx::printers
