#include "render/D3DSelection.h"

#include "render/D3DObj.h"

namespace tvx::render {

using namespace d3d9;

namespace {

constexpr int kRotationBitmap = 143;
constexpr int kSizeBitmap = 144;
constexpr float kHandleScale = 0.02f;
constexpr float kRotationOffset = 0.03f;

struct LineVertex {
    float x, y, z;
    D3DCOLOR colour;
};

} // namespace

CD3DSelection::CD3DSelection(CD3DObj* owner) : owner_(owner)
{
    for (auto& handle : handles_) {
        handle = std::make_unique<CD3DImage>(owner);
        handle->SetHitScale(2.0f);
    }
    UpdateWorld();
}

CD3DSelection::~CD3DSelection() = default;

void CD3DSelection::UpdateWorld()
{
    D3DXMATRIX s, r, t;
    D3DXMatrixScaling(&s, sx_, sy_, 1.0f);
    D3DXMatrixRotationZ(&r, rotation_);
    D3DXMatrixTranslation(&t, x_, y_, 0.0f);
    D3DXMatrixMultiply(&world_, &s, &r);
    D3DXMatrixMultiply(&world_, &world_, &t);
}

void CD3DSelection::SetPosition(float x, float y)
{
    x_ = x;
    y_ = y;
    UpdateWorld();
}

void CD3DSelection::SetRotation(float radians)
{
    rotation_ = radians;
    UpdateWorld();
}

void CD3DSelection::SetScale(float sx, float sy)
{
    sx_ = sx;
    sy_ = sy;
    UpdateWorld();
}

bool CD3DSelection::Create()
{
    if (created_)
        return true;
    if (!owner_ || !owner_->GetDevice())
        return false;
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        // A handle whose bitmap cannot be had stays empty: it is never hit.
        if (handles_[i]->LoadFromBitmapResource(i == 0 ? kRotationBitmap : kSizeBitmap)) {
            handles_[i]->SetScale(kHandleScale, kHandleScale);
            handles_[i]->SetRotation(0.0f);
        }
    }
    created_ = true;
    return true;
}

std::array<D3DXVECTOR3, 9> CD3DSelection::HandlePoints() const
{
    const float a = baseWidth_ / 2.0f;
    return {D3DXVECTOR3(0, 0.5f, 0),  D3DXVECTOR3(-a, 0.5f, 0), D3DXVECTOR3(0, 0.5f, 0),
            D3DXVECTOR3(a, 0.5f, 0),  D3DXVECTOR3(a, 0, 0),     D3DXVECTOR3(a, -0.5f, 0),
            D3DXVECTOR3(0, -0.5f, 0), D3DXVECTOR3(-a, -0.5f, 0), D3DXVECTOR3(-a, 0, 0)};
}

void CD3DSelection::PlaceHandles()
{
    UpdateWorld();
    const auto points = HandlePoints();
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &points[i], &world_);
        if (i == 0) {
            const float c = std::cos(rotation_), s = std::sin(rotation_);
            // (0, 0.03) turned by the outline's rotation.
            handles_[i]->SetPosition(p.x - kRotationOffset * s, p.y + kRotationOffset * c);
            handles_[i]->SetRotation(rotation_);
        } else {
            handles_[i]->SetPosition(p.x, p.y);
        }
    }
}

void CD3DSelection::PlaceHandle(CD3DImage& handle, const D3DXVECTOR3& point)
{
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &point, &world_);
    handle.SetPosition(p.x, p.y);
    handle.Draw(0);
}

void CD3DSelection::PlaceRotationHandle(CD3DImage& handle, const D3DXVECTOR3& point)
{
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &point, &world_);
    const float c = std::cos(rotation_), s = std::sin(rotation_);
    handle.SetPosition(p.x - kRotationOffset * s, p.y + kRotationOffset * c);
    handle.SetRotation(rotation_);
    handle.Draw(0);
}

void CD3DSelection::Draw(bool withHandles)
{
    Device9* d = owner_ ? owner_->GetDevice() : nullptr;
    if (!created_ || !d)
        return;
    UpdateWorld();
    const float a = baseWidth_ / 2.0f;
    const LineVertex outline[5] = {{-a, 0.5f, 0, 0xFFFF0000u},
                                   {a, 0.5f, 0, 0xFFFF0000u},
                                   {a, -0.5f, 0, 0xFFFF0000u},
                                   {-a, -0.5f, 0, 0xFFFF0000u},
                                   {-a, 0.5f, 0, 0xFFFF0000u}};
    StateBlock9* saved = nullptr;
    if (FAILED(d->CreateStateBlock(D3DSBT_ALL, &saved)))
        return;
    d->SetTransform(D3DTS_WORLD, &world_);
    if (!withHandles) {
        // Without handles the outline stands in view coordinates.
        D3DXMATRIX id;
        D3DXMatrixIdentity(&id);
        d->SetTransform(D3DTS_VIEW, &id);
    }
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    d->DrawPrimitiveUP(D3DPT_LINESTRIP, 4, outline, sizeof(LineVertex));
    saved->Apply();
    saved->Release();
    if (!withHandles)
        return;
    const auto points = HandlePoints();
    for (std::size_t i = 1; i < handles_.size(); ++i)
        PlaceHandle(*handles_[i], points[i]);
    PlaceRotationHandle(*handles_[0], points[0]);
}

int CD3DSelection::HitTestHandles(float x, float y)
{
    PlaceHandles();
    for (std::size_t i = 0; i < handles_.size(); ++i)
        if (handles_[i]->HitTestPoint(x, y))
            return static_cast<int>(i) + 1;
    return 0;
}

void CD3DSelection::ReleaseDeviceObjects()
{
    for (auto& handle : handles_)
        handle->ReleaseAll();
    created_ = false;
}

} // namespace tvx::render
