#include "render/HitTest.h"

#include <algorithm>
#include <cmath>

namespace tvx::render {
namespace {

// Crossing points are computed in floating point; an edge that is vertical or
// horizontal has a degenerate range, so the range checks allow this much.
constexpr double kSegmentTolerance = 1e-6;

bool WithinRange(double v, double a, double b)
{
    const double lo = std::min(a, b), hi = std::max(a, b);
    const double tol = kSegmentTolerance * std::max({1.0, std::fabs(lo), std::fabs(hi)});
    return v >= lo - tol && v <= hi + tol;
}

} // namespace

bool SegmentsIntersect(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4)
{
    const double d = double(x2 - x1) * (y4 - y3) - double(y2 - y1) * (x4 - x3);
    if (d == 0.0)
        return false;
    const double t = (double(x2 - x1) * (y1 - y3) - double(y2 - y1) * (x1 - x3)) / d;
    const double x = x3 + double(x4 - x3) * t;
    const double y = y3 + double(y4 - y3) * t;
    return WithinRange(x, x1, x2) && WithinRange(y, y1, y2) && WithinRange(x, x3, x4) &&
           WithinRange(y, y3, y4);
}

} // namespace tvx::render
