#pragma once
// Plane geometry of the hit tests of pictures, texts and page nodes.

namespace tvx::render {

// Whether segment (x1,y1)-(x2,y2) crosses segment (x3,y3)-(x4,y4), end points
// included. Parallel segments never cross.
bool SegmentsIntersect(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);

} // namespace tvx::render
