#include "platform/d3d9/D3DXLine.h"

#include <cmath>

namespace tvx::d3d9 {

namespace {

struct LineVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kLineFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
// Points this close to the eye plane are cut off.
constexpr float kNearW = 1e-6f;

} // namespace

HRESULT D3DXCreateLine(Device9* device, D3DXLine** line)
{
    if (!line) return D3DERR_INVALIDCALL;
    *line = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    *line = new D3DXLine(device);
    return D3D_OK;
}

D3DXLine::D3DXLine(Device9* device) : device_(Ref<Device9>::Copy(device)) {}

D3DXLine::~D3DXLine()
{
    if (begun_) End();
}

HRESULT D3DXLine::GetDevice(Device9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    *device = Ref<Device9>::Copy(device_.get()).detach();
    return D3D_OK;
}

HRESULT D3DXLine::SetWidth(float width)
{
    if (!(width > 0.0f) || !std::isfinite(width)) return D3DERR_INVALIDCALL;
    width_ = width;
    return D3D_OK;
}

HRESULT D3DXLine::Begin()
{
    if (begun_) return D3DERR_INVALIDCALL;
    if (!saved_) {
        const HRESULT hr = device_->CreateStateBlock(D3DSBT_ALL, saved_.out());
        if (FAILED(hr)) return hr;
    }
    saved_->Capture();
    Device9* d = device_.get();
    d->SetFVF(kLineFvf);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_FOGENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    begun_ = true;
    return D3D_OK;
}

HRESULT D3DXLine::End()
{
    if (!begun_) return D3DERR_INVALIDCALL;
    begun_ = false;
    return saved_->Apply();
}

HRESULT D3DXLine::DrawSegments(const std::vector<ScreenPoint>& ends, D3DCOLOR color)
{
    if (ends.empty()) return D3D_OK;
    const bool bracket = !begun_;
    if (bracket) {
        const HRESULT hr = Begin();
        if (FAILED(hr)) return hr;
    }
    std::vector<LineVertex> v;
    HRESULT hr = D3D_OK;
    if (width_ <= 1.0f) {
        for (const ScreenPoint& p : ends) v.push_back({p.x, p.y, p.z, p.rhw, color});
        hr = device_->DrawPrimitiveUP(D3DPT_LINELIST, static_cast<UINT>(v.size() / 2), v.data(), sizeof(LineVertex));
    } else {
        // Each segment as a quad of the line's width across its direction.
        for (size_t i = 0; i + 1 < ends.size(); i += 2) {
            const ScreenPoint& a = ends[i];
            const ScreenPoint& b = ends[i + 1];
            const float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
            if (len == 0.0f) continue;
            const float nx = -dy / len * width_ / 2, ny = dx / len * width_ / 2;
            const LineVertex q[4] = {{a.x + nx, a.y + ny, a.z, a.rhw, color},
                                     {a.x - nx, a.y - ny, a.z, a.rhw, color},
                                     {b.x + nx, b.y + ny, b.z, b.rhw, color},
                                     {b.x - nx, b.y - ny, b.z, b.rhw, color}};
            for (int k : {0, 1, 2, 2, 1, 3}) v.push_back(q[k]);
        }
        if (!v.empty())
            hr = device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(),
                                          sizeof(LineVertex));
    }
    if (bracket) End();
    return hr;
}

HRESULT D3DXLine::Draw(const D3DXVECTOR2* points, DWORD count, D3DCOLOR color)
{
    if (!points || count < 2) return D3DERR_INVALIDCALL;
    std::vector<ScreenPoint> ends;
    for (DWORD i = 0; i + 1 < count; ++i) {
        ends.push_back({points[i].x, points[i].y, 0.0f, 1.0f});
        ends.push_back({points[i + 1].x, points[i + 1].y, 0.0f, 1.0f});
    }
    return DrawSegments(ends, color);
}

HRESULT D3DXLine::DrawTransform(const D3DXVECTOR3* points, DWORD count, const D3DXMATRIX* transform, D3DCOLOR color)
{
    if (!points || !transform || count < 2) return D3DERR_INVALIDCALL;
    D3DVIEWPORT9 vp;
    device_->GetViewport(&vp);
    std::vector<D3DXVECTOR4> clip(count);
    for (DWORD i = 0; i < count; ++i) D3DXVec3Transform(&clip[i], &points[i], transform);
    auto toScreen = [&](const D3DXVECTOR4& c) {
        const float w = c.w;
        return ScreenPoint{vp.X + (c.x / w + 1.0f) * 0.5f * vp.Width, vp.Y + (1.0f - c.y / w) * 0.5f * vp.Height,
                           vp.MinZ + c.z / w * (vp.MaxZ - vp.MinZ), 1.0f / w};
    };
    std::vector<ScreenPoint> ends;
    for (DWORD i = 0; i + 1 < count; ++i) {
        D3DXVECTOR4 a = clip[i], b = clip[i + 1];
        if (a.w <= kNearW && b.w <= kNearW) continue;
        // Cut the segment where it crosses the eye plane.
        if (a.w <= kNearW || b.w <= kNearW) {
            const float t = (kNearW - a.w) / (b.w - a.w);
            const D3DXVECTOR4 cut(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, kNearW);
            (a.w <= kNearW ? a : b) = cut;
        }
        ends.push_back(toScreen(a));
        ends.push_back(toScreen(b));
    }
    return DrawSegments(ends, color);
}

HRESULT D3DXLine::OnLostDevice()
{
    if (begun_) End();
    saved_.reset();
    return D3D_OK;
}

HRESULT D3DXLine::OnResetDevice() { return D3D_OK; }

} // namespace tvx::d3d9
