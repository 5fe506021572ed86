#include "D3D9TestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace tvx::d3d9::test {

Ref<Device9> MakeDevice(UINT width, UINT height, D3DFORMAT format, DWORD flags)
{
    Ref<Direct3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION));
    if (!d3d) return {};
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = format;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    Ref<Device9> device;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, flags, &pp, device.out()))) return {};
    // Flat 2D defaults for the scenes: no lighting, no culling, no depth.
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetFVF(kFvf);
    return device;
}

void DrawQuad(Device9* device, float x0, float y0, float x1, float y1, float z, DWORD color, float u1, float v1)
{
    const Vertex v[4] = {{x0, y1, z, color, 0, 0}, {x1, y1, z, color, u1, 0},
                         {x0, y0, z, color, 0, v1}, {x1, y0, z, color, u1, v1}};
    ASSERT_GE(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), 0);
}

Ref<Texture9> MakeTexture(Device9* device, UINT width, UINT height, const std::vector<DWORD>& argb, D3DFORMAT format)
{
    Ref<Texture9> t;
    if (FAILED(device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, t.out(), nullptr))) return {};
    D3DLOCKED_RECT lr;
    if (FAILED(t->LockRect(0, &lr, nullptr, 0))) return {};
    for (UINT y = 0; y < height; ++y) {
        auto* row = static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch;
        if (format == D3DFMT_A8)
            for (UINT x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(argb[y * width + x] >> 24);
        else
            std::memcpy(row, &argb[y * width], width * 4);
    }
    t->UnlockRect(0);
    return t;
}

std::vector<DWORD> ReadBack(Device9* device, UINT* width)
{
    Ref<Surface9> bb;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out()))) return {};
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    D3DLOCKED_RECT lr;
    if (FAILED(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return {};
    std::vector<DWORD> out(d.Width * d.Height);
    for (UINT y = 0; y < d.Height; ++y)
        std::memcpy(&out[y * d.Width], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
    bb->UnlockRect();
    if (width) *width = d.Width;
    return out;
}

} // namespace tvx::d3d9::test
