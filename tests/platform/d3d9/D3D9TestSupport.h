#pragma once
// Small helpers for pixel tests of the rendering API.

#include <cstdint>
#include <vector>

#include "platform/d3d9/D3D9.h"

namespace tvx::d3d9::test {

// Vertex format 322: position, diffuse, one texture pair.
struct Vertex {
    float x, y, z;
    DWORD color;
    float u, v;
};
inline constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// A reference device with a lockable back buffer and a D24S8 depth surface.
Ref<Device9> MakeDevice(UINT width, UINT height, D3DFORMAT format = D3DFMT_X8R8G8B8,
                        DWORD flags = D3DCREATE_MULTITHREADED);
// A quad from (x0, y0) to (x1, y1) in clip space at depth z, as a strip.
void DrawQuad(Device9* device, float x0, float y0, float x1, float y1, float z = 0.5f, DWORD color = 0xFFFFFFFF,
              float u1 = 1.0f, float v1 = 1.0f);
// A managed A8R8G8B8 texture from ARGB pixels, row 0 the top.
Ref<Texture9> MakeTexture(Device9* device, UINT width, UINT height, const std::vector<DWORD>& argb,
                          D3DFORMAT format = D3DFMT_A8R8G8B8);
// The back buffer's pixels as ARGB, row 0 the top.
std::vector<DWORD> ReadBack(Device9* device, UINT* width = nullptr);

} // namespace tvx::d3d9::test
