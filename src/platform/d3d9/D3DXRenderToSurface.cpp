#include "platform/d3d9/D3DXRenderToSurface.h"

#include "platform/d3d9/D3DXTexture.h"

namespace tvx::d3d9 {

namespace {

bool Drawable(Surface9* s)
{
    return s->kind() == Surface9::Kind::RenderTarget ||
           (s->kind() == Surface9::Kind::TextureLevel && (s->desc().Usage & D3DUSAGE_RENDERTARGET));
}

// Rebuilds levels 1.. of the texture the surface is level 0 of.
HRESULT RebuildLevels(Surface9* surface, DWORD mipFilter)
{
    if (surface->kind() != Surface9::Kind::TextureLevel || surface->level() != 0 || mipFilter == D3DX_FILTER_NONE)
        return D3D_OK;
    Texture9* raw = nullptr;
    if (FAILED(surface->GetContainer(&raw))) return D3D_OK;
    Ref<Texture9> texture(raw);
    if (texture->GetLevelCount() < 2) return D3D_OK;
    if (!(texture->usage() & D3DUSAGE_RENDERTARGET)) {
        texture->GenerateMipSubLevels();
        return D3D_OK;
    }
    for (UINT i = 1; i < texture->GetLevelCount(); ++i) {
        Ref<Surface9> prev, next;
        texture->GetSurfaceLevel(i - 1, prev.out());
        texture->GetSurfaceLevel(i, next.out());
        const HRESULT hr =
            D3DXLoadSurfaceFromSurface(next.get(), nullptr, nullptr, prev.get(), nullptr, nullptr, D3DX_FILTER_BOX, 0);
        if (FAILED(hr)) return hr;
    }
    return D3D_OK;
}

} // namespace

HRESULT D3DXCreateRenderToSurface(Device9* device, UINT width, UINT height, D3DFORMAT format, BOOL depthStencil,
                                  D3DFORMAT depthStencilFormat, D3DXRenderToSurface** result)
{
    if (!result) return D3DERR_INVALIDCALL;
    *result = nullptr;
    if (!device || width == 0 || height == 0 || Surface9::BytesPerPixel(format) == 0) return D3DERR_INVALIDCALL;
    if (depthStencil && depthStencilFormat != D3DFMT_D24S8 && depthStencilFormat != D3DFMT_D24X8 &&
        depthStencilFormat != D3DFMT_D16)
        return D3DERR_INVALIDCALL;
    D3DXRTS_DESC desc;
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.DepthStencil = depthStencil ? 1 : 0;
    desc.DepthStencilFormat = depthStencil ? depthStencilFormat : D3DFMT_UNKNOWN;
    *result = new D3DXRenderToSurface(device, desc);
    return D3D_OK;
}

D3DXRenderToSurface::D3DXRenderToSurface(Device9* device, const D3DXRTS_DESC& desc)
    : device_(Ref<Device9>::Copy(device)), desc_(desc)
{
}

D3DXRenderToSurface::~D3DXRenderToSurface()
{
    if (inScene_) EndScene(D3DX_FILTER_NONE);
}

HRESULT D3DXRenderToSurface::GetDevice(Device9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    *device = Ref<Device9>::Copy(device_.get()).detach();
    return D3D_OK;
}

HRESULT D3DXRenderToSurface::GetDesc(D3DXRTS_DESC* desc) const
{
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
}

HRESULT D3DXRenderToSurface::BeginScene(Surface9* surface, const D3DVIEWPORT9* viewport)
{
    if (inScene_ || !surface) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& d = surface->desc();
    if (d.Width != desc_.Width || d.Height != desc_.Height || d.Format != desc_.Format) return D3DERR_INVALIDCALL;
    if (viewport && (viewport->Width == 0 || viewport->Height == 0 || viewport->X + viewport->Width > d.Width ||
                     viewport->Y + viewport->Height > d.Height))
        return D3DERR_INVALIDCALL;

    Surface9* target = surface;
    copyBack_ = !Drawable(surface);
    if (copyBack_) {
        if (!stand_in_) {
            const HRESULT hr = device_->CreateRenderTarget(desc_.Width, desc_.Height, desc_.Format, D3DMULTISAMPLE_NONE,
                                                           0, 0, stand_in_.out(), nullptr);
            if (FAILED(hr)) return hr;
        }
        target = stand_in_.get();
    }
    if (desc_.DepthStencil && !depth_) {
        const HRESULT hr = device_->CreateDepthStencilSurface(desc_.Width, desc_.Height, desc_.DepthStencilFormat,
                                                              D3DMULTISAMPLE_NONE, 0, 0, depth_.out(), nullptr);
        if (FAILED(hr)) return hr;
    }

    // The device's targets, to be given back at EndScene.
    device_->GetRenderTarget(0, savedTarget_.out());
    if (FAILED(device_->GetDepthStencilSurface(savedDepth_.out()))) savedDepth_.reset();
    device_->GetViewport(&savedViewport_);

    HRESULT hr = device_->SetRenderTarget(0, target);
    if (SUCCEEDED(hr)) hr = device_->SetDepthStencilSurface(depth_.get());
    if (SUCCEEDED(hr) && viewport) hr = device_->SetViewport(viewport);
    if (SUCCEEDED(hr)) hr = device_->BeginScene();
    if (FAILED(hr)) {
        Restore();
        return hr;
    }
    surface_ = Ref<Surface9>::Copy(surface);
    inScene_ = true;
    return D3D_OK;
}

HRESULT D3DXRenderToSurface::EndScene(DWORD mipFilter)
{
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    HRESULT hr = device_->EndScene();
    if (SUCCEEDED(hr) && copyBack_)
        hr = D3DXLoadSurfaceFromSurface(surface_.get(), nullptr, nullptr, stand_in_.get(), nullptr, nullptr,
                                        D3DX_FILTER_NONE, 0);
    if (SUCCEEDED(hr)) hr = RebuildLevels(surface_.get(), mipFilter);
    Restore();
    surface_.reset();
    return hr;
}

void D3DXRenderToSurface::Restore()
{
    if (savedTarget_) device_->SetRenderTarget(0, savedTarget_.get());
    device_->SetDepthStencilSurface(savedDepth_.get());
    device_->SetViewport(&savedViewport_);
    savedTarget_.reset();
    savedDepth_.reset();
}

HRESULT D3DXRenderToSurface::OnLostDevice()
{
    if (inScene_) EndScene(D3DX_FILTER_NONE);
    depth_.reset();
    stand_in_.reset();
    return D3D_OK;
}

HRESULT D3DXRenderToSurface::OnResetDevice() { return D3D_OK; }

} // namespace tvx::d3d9
