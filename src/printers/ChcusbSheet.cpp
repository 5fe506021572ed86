// Placement of a photo into a print area of a chcusb sheet: turned when its
// orientation differs from the area's, scaled to the area keeping or not
// keeping its aspect, and for the bleed fit with the margins filled by the
// photo's edge region mirrored outward.
#include "printers/ChcusbPrinter.h"
#include "printers/RasterSheet.h"

#include "platform/ipl/Ipl.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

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

// The size the photo takes in the area and whether it is turned.
struct Placement {
    bool turn = false;
    int tw = 0, th = 0;
};

bool Plan(int w0, int h0, int fit, const ChcusbArea& area, Placement& p)
{
    const int A = area.width, B = area.height;
    if (w0 < 1 || h0 < 1 || A < 1 || B < 1)
        return false;
    const double aspect = static_cast<double>(w0) / h0;
    p.turn = (w0 >= h0 && A < B) || (w0 < h0 && B < A);
    p.tw = p.turn ? B : A;
    p.th = p.turn ? A : B;
    if (fit == kFitKeepAspect || fit == kFitBleed) {
        if (p.th < p.tw / aspect)
            p.tw = static_cast<int>(aspect * p.th + 0.5);
        else
            p.th = static_cast<int>(p.tw / aspect + 0.5);
    }
    return p.tw >= 1 && p.th >= 1;
}

} // namespace

ChcusbArea PlacedRect(int photoWidth, int photoHeight, int fit, const ChcusbArea& area)
{
    Placement p;
    if (!Plan(photoWidth, photoHeight, fit, area, p) || p.turn)
        return {};
    return ChcusbArea{area.x + (area.width - p.tw) / 2, area.y + (area.height - p.th) / 2, p.tw, p.th};
}

void WhitenOutside(image::CIplImage& sheet, std::initializer_list<ChcusbArea> placed)
{
    const int W = sheet.GetWidth(), H = sheet.GetHeight();
    std::vector<std::pair<int, int>> spans;
    for (int y = 0; y < H; ++y) {
        // The columns the rectangles cover on this row, then the gaps white.
        spans.clear();
        for (const ChcusbArea& r : placed)
            if (y >= r.y && y < r.y + r.height && r.width > 0)
                spans.emplace_back(std::clamp(r.x, 0, W), std::clamp(r.x + r.width, 0, W));
        std::sort(spans.begin(), spans.end());
        uint8_t* row = sheet.GetRowPtr(y);
        int x = 0;
        for (const auto& [from, to] : spans) {
            if (from > x)
                std::memset(row + static_cast<size_t>(x) * 3, 255, static_cast<size_t>(from - x) * 3);
            x = std::max(x, to);
        }
        if (x < W)
            std::memset(row + static_cast<size_t>(x) * 3, 255, static_cast<size_t>(W - x) * 3);
    }
}

bool MakeWhiteSheet(image::CIplImage& sheet, int width, int height, std::initializer_list<ChcusbArea> placed)
{
    // Only the pixels no placement writes are filled: a sheet the photo
    // covers is written once, not twice.
    if (!sheet.CreateForOverwrite(width, height, false))
        return false;
    WhitenOutside(sheet, placed);
    return true;
}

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
    Placement plan;
    if (!Plan(w0, h0, fit, area, plan))
        return false;
    const bool turn = plan.turn;
    const int tw = plan.tw, th = plan.th;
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
