#include "platform/d3d9/D3DXSprite.h"

#include <algorithm>

namespace tvx::d3d9 {

namespace {
constexpr DWORD kSpriteFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
}

HRESULT D3DXCreateSprite(Device9* device, D3DXSprite** sprite)
{
    if (!sprite) return D3DERR_INVALIDCALL;
    *sprite = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    *sprite = new D3DXSprite(device);
    return D3D_OK;
}

D3DXSprite::D3DXSprite(Device9* device) : device_(Ref<Device9>::Copy(device))
{
    D3DXMatrixIdentity(&transform_);
}

D3DXSprite::~D3DXSprite()
{
    if (begun_) End();
}

HRESULT D3DXSprite::GetDevice(Device9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    *device = Ref<Device9>::Copy(device_.get()).detach();
    return D3D_OK;
}

HRESULT D3DXSprite::SetTransform(const D3DXMATRIX* transform)
{
    if (!transform) return D3DERR_INVALIDCALL;
    transform_ = *transform;
    return D3D_OK;
}

HRESULT D3DXSprite::GetTransform(D3DXMATRIX* transform) const
{
    if (!transform) return D3DERR_INVALIDCALL;
    *transform = transform_;
    return D3D_OK;
}

HRESULT D3DXSprite::Begin(DWORD flags)
{
    if (begun_) return D3DERR_INVALIDCALL;
    if (!(flags & D3DXSPRITE_DONOTSAVESTATE)) {
        if (!saved_) {
            const HRESULT hr = device_->CreateStateBlock(D3DSBT_ALL, saved_.out());
            if (FAILED(hr)) return hr;
        }
        saved_->Capture();
    }
    flags_ = flags;
    queue_.clear();
    begun_ = true;
    return D3D_OK;
}

void D3DXSprite::SetDrawingState()
{
    Device9* d = device_.get();
    d->SetFVF(kSpriteFvf);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    const bool blend = (flags_ & D3DXSPRITE_ALPHABLEND) != 0;
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend ? 1 : 0);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, blend ? 1 : 0);
    d->SetRenderState(D3DRS_ALPHAREF, 0);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_FOGENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

HRESULT D3DXSprite::Draw(Texture9* texture, const RECT* srcRect, const D3DXVECTOR3* center,
                         const D3DXVECTOR3* position, D3DCOLOR color)
{
    if (!begun_ || !texture) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0)
        return D3DERR_INVALIDCALL;
    RECT r{0, 0, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height)};
    if (srcRect) r = *srcRect;
    const float w = static_cast<float>(r.right - r.left), h = static_cast<float>(r.bottom - r.top);
    const float cx = center ? center->x : 0, cy = center ? center->y : 0;
    const float px = position ? position->x : 0, py = position ? position->y : 0;
    const float pz = position ? position->z : 0;
    const float tw = static_cast<float>(desc.Width), th = static_cast<float>(desc.Height);
    Item item;
    item.texture = Ref<Texture9>::Copy(texture);
    item.order = queue_.size();
    const float xs[2] = {0, w}, ys[2] = {0, h};
    for (int k = 0; k < 4; ++k) {
        const float lx = xs[k & 1] - cx + px, ly = ys[k >> 1] - cy + py;
        const D3DXMATRIX& m = transform_;
        Vertex& v = item.corners[k];
        v.x = lx * m._11 + ly * m._21 + pz * m._31 + m._41;
        v.y = lx * m._12 + ly * m._22 + pz * m._32 + m._42;
        v.z = std::clamp(lx * m._13 + ly * m._23 + pz * m._33 + m._43, 0.0f, 1.0f);
        v.rhw = 1.0f;
        v.color = color;
        v.u = (static_cast<float>(r.left) + xs[k & 1]) / tw;
        v.v = (static_cast<float>(r.top) + ys[k >> 1]) / th;
    }
    queue_.push_back(std::move(item));
    return D3D_OK;
}

HRESULT D3DXSprite::Flush()
{
    if (!begun_) return D3DERR_INVALIDCALL;
    if (queue_.empty()) return D3D_OK;
    if (flags_ & D3DXSPRITE_SORT_TEXTURE)
        std::stable_sort(queue_.begin(), queue_.end(),
                         [](const Item& a, const Item& b) { return a.texture.get() < b.texture.get(); });
    SetDrawingState();
    HRESULT result = D3D_OK;
    std::vector<Vertex> batch;
    for (size_t i = 0; i < queue_.size();) {
        Texture9* texture = queue_[i].texture.get();
        batch.clear();
        for (; i < queue_.size() && queue_[i].texture.get() == texture; ++i)
            for (int k : {0, 1, 2, 2, 1, 3}) batch.push_back(queue_[i].corners[k]);
        device_->SetTexture(0, texture);
        const HRESULT hr = device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(batch.size() / 3),
                                                    batch.data(), sizeof(Vertex));
        if (FAILED(hr)) result = hr;
    }
    device_->SetTexture(0, nullptr);
    queue_.clear();
    return result;
}

HRESULT D3DXSprite::End()
{
    if (!begun_) return D3DERR_INVALIDCALL;
    const HRESULT hr = Flush();
    begun_ = false;
    if (!(flags_ & D3DXSPRITE_DONOTSAVESTATE) && saved_) saved_->Apply();
    return hr;
}

HRESULT D3DXSprite::OnLostDevice()
{
    if (begun_) End();
    saved_.reset();
    queue_.clear();
    return D3D_OK;
}

HRESULT D3DXSprite::OnResetDevice()
{
    return D3D_OK;
}

} // namespace tvx::d3d9
