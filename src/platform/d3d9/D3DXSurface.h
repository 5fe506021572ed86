#pragma once
// Surface-to-surface loads of the utility library and the performance
// marker. Only what the station asks of them is offered: exact copies
// between surfaces of one pixel size (no scaling, palettes or colour keys).

#include <cstdint>

#include "platform/d3d9/D3D9.h"

namespace tvx::d3d9 {

// Copies srcRect of src (whole surface when null) onto destRect of dest
// (whole surface when null). Both rectangles must have the same size and
// both formats the same bytes per pixel: the station's loads are exact
// copies (D3DX_FILTER_NONE). Palettes are not supported (pass null) and the
// colour key must be 0. Returns D3D_OK or D3DERR_INVALIDCALL (or the lock's
// failure).
HRESULT D3DXLoadSurfaceFromSurface(Surface9* dest, const void* destPalette, const RECT* destRect, Surface9* src,
                                   const void* srcPalette, const RECT* srcRect, DWORD filter, D3DCOLOR colorKey);

// A marker for frame debuggers: names a point in a frame. Nothing is drawn.
void D3DPERF_SetMarker(D3DCOLOR color, const wchar_t* name);

} // namespace tvx::d3d9
