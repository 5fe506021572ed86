#pragma once
// Pixel transfers shared by the D3DX helpers: rectangles of a surface read
// and written as tight rows, wherever the surface keeps its pixels (in
// memory, or in a GL texture for render targets), and colour formats
// converted to and from 32-bit ARGB. Internal to the rendering API.

#include <cstdint>
#include <vector>

#include "platform/d3d9/D3D9.h"

namespace tvx::d3d9::detail {

// The whole surface as a rectangle.
RECT WholeSurface(const Surface9* surface);
// A rectangle that lies inside the surface and is not empty.
bool RectInside(const Surface9* surface, const RECT& rect);

// Rows of rect, top first, width x bytes-per-pixel each, no padding.
HRESULT ReadSurfaceRect(Surface9* surface, const RECT& rect, std::vector<uint8_t>& out);
HRESULT WriteSurfaceRect(Surface9* surface, const RECT& rect, const uint8_t* rows);

// count pixels of the format to 0xAARRGGBB (formats without alpha read 255;
// A8 is black with that alpha; L8 grey) and back.
void DecodeToArgb(D3DFORMAT format, const uint8_t* pixels, size_t count, uint32_t* argb);
void EncodeFromArgb(D3DFORMAT format, const uint32_t* argb, size_t count, uint8_t* pixels);

// Scales a width x height ARGB picture to the new size: nearest pixel for
// point filtering, else linear between the four nearest (pixel centres
// aligned), clamped at the edges.
std::vector<uint32_t> ScaleArgb(const std::vector<uint32_t>& argb, UINT width, UINT height, UINT newWidth,
                                UINT newHeight, bool point);

} // namespace tvx::d3d9::detail
