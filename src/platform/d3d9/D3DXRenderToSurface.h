#pragma once
// D3DXCreateRenderToSurface: draws a scene into a surface of a given size and
// format (a render target, a render-target texture level, or any other
// surface of ours, which then receives a copy at EndScene), with a depth and
// stencil surface of its own when asked for, and gives the device its
// previous targets and viewport back at EndScene.

#include "platform/d3d9/D3D9.h"

namespace tvx::d3d9 {

struct D3DXRTS_DESC {
    UINT Width = 0;
    UINT Height = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    BOOL DepthStencil = 0;
    D3DFORMAT DepthStencilFormat = D3DFMT_UNKNOWN;
};

class D3DXRenderToSurface : public RefCounted {
public:
    HRESULT GetDevice(Device9** device);
    HRESULT GetDesc(D3DXRTS_DESC* desc) const;
    // surface must have the size and format of the description. viewport
    // null: the whole surface.
    HRESULT BeginScene(Surface9* surface, const D3DVIEWPORT9* viewport);
    // Ends the scene, copies into the surface when it was not drawn
    // directly, rebuilds the other levels of a texture with mipFilter
    // (D3DX_FILTER_NONE leaves them), and restores the device's targets.
    HRESULT EndScene(DWORD mipFilter);
    // The drawing surfaces of the device pool go before a reset and are made
    // again when next needed.
    HRESULT OnLostDevice();
    HRESULT OnResetDevice();

private:
    friend HRESULT D3DXCreateRenderToSurface(Device9*, UINT, UINT, D3DFORMAT, BOOL, D3DFORMAT,
                                             D3DXRenderToSurface**);
    D3DXRenderToSurface(Device9* device, const D3DXRTS_DESC& desc);
    ~D3DXRenderToSurface() override;
    void Restore();

    Ref<Device9> device_;
    D3DXRTS_DESC desc_;
    Ref<Surface9> depth_;
    Ref<Surface9> stand_in_; // drawn into when the surface cannot be a target
    Ref<Surface9> surface_;
    Ref<Surface9> savedTarget_, savedDepth_;
    D3DVIEWPORT9 savedViewport_;
    bool inScene_ = false;
    bool copyBack_ = false;
};

// format: the colour format of the surfaces drawn into (A8R8G8B8 or
// X8R8G8B8 when a copy is needed); depthStencilFormat D3DFMT_D24S8,
// D3DFMT_D24X8 or D3DFMT_D16 when depthStencil is set.
HRESULT D3DXCreateRenderToSurface(Device9* device, UINT width, UINT height, D3DFORMAT format, BOOL depthStencil,
                                  D3DFORMAT depthStencilFormat, D3DXRenderToSurface** result);

} // namespace tvx::d3d9
