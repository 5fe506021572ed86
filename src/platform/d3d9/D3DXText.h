#pragma once
// D3DXCreateTextA: an extruded mesh of one line of text in the font selected
// into a device context (TextGeometry.h says how it is shaped).

#include "platform/d3d9/D3DXMesh.h"
#include "platform/d3d9/Gdi.h"
#include "platform/d3d9/TextGeometry.h"

namespace tvx::d3d9 {

// The mesh holds D3DFVF_XYZ | D3DFVF_NORMAL vertices and one subset
// (attribute 0); it has 32-bit indices when its vertices need them. Deviation
// and extrusion are in ems (deviation 0: one design unit of the font). glyphs,
// when given, receives one entry per character of text (as many as the text
// has characters). A text that shows nothing (empty, blanks) gives
// D3DERR_INVALIDCALL and no mesh; so does a missing context or text, and a
// text of more than kMaxTextGlyphs characters (the mesh would take kilobytes
// of memory per character).
inline constexpr std::size_t kMaxTextGlyphs = 1024;
HRESULT D3DXCreateTextA(Device9* device, HDC hdc, const char* text, float deviation, float extrusion,
                        D3DXMesh** mesh, D3DXBuffer** adjacency, GLYPHMETRICSFLOAT* glyphs);

} // namespace tvx::d3d9
