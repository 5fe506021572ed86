#include "render/D3DSelection.h"

#include "render/D3DObj.h"
#include "render/Placement.h"

#include <cmath>

namespace tvx::render {

using namespace d3d9;

namespace {

constexpr int kRotationBitmap = 143;
constexpr int kSizeBitmap = 144;
constexpr float kHandleScale = 0.02f;
constexpr float kRotationOffset = 0.03f;
constexpr D3DCOLOR kOutlineColour = 0xFFFF0000u;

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

void CD3DSelection::UpdateWorld() { world_ = PlacementMatrix(x_, y_, sx_, sy_, rotation_); }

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
    Device9* device = owner_ ? owner_->GetDevice() : nullptr;
    if (!device || FAILED(D3DXCreateLine(device, line_.out())))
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

void CD3DSelection::PositionHandle(CD3DImage& handle, const D3DXVECTOR3& point) const
{
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &point, &world_);
    handle.SetPosition(p.x, p.y);
}

void CD3DSelection::PositionRotationHandle(CD3DImage& handle, const D3DXVECTOR3& point) const
{
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &point, &world_);
    // (0, 0.03) turned by the outline's rotation.
    const float c = std::cos(rotation_), s = std::sin(rotation_);
    handle.SetPosition(p.x - kRotationOffset * s, p.y + kRotationOffset * c);
    handle.SetRotation(rotation_);
}

void CD3DSelection::PlaceHandles()
{
    UpdateWorld();
    const auto points = HandlePoints();
    PositionRotationHandle(*handles_[0], points[0]);
    for (std::size_t i = 1; i < handles_.size(); ++i)
        PositionHandle(*handles_[i], points[i]);
}

void CD3DSelection::PlaceHandle(CD3DImage& handle, const D3DXVECTOR3& point)
{
    PositionHandle(handle, point);
    handle.Draw(0);
}

void CD3DSelection::PlaceRotationHandle(CD3DImage& handle, const D3DXVECTOR3& point)
{
    PositionRotationHandle(handle, point);
    handle.Draw(0);
}

void CD3DSelection::Draw(bool withHandles)
{
    if (!created_ || !line_ || !owner_)
        return;
    UpdateWorld();
    const float a = baseWidth_ / 2.0f;
    const D3DXVECTOR3 outline[5] = {D3DXVECTOR3(-a, 0.5f, 0), D3DXVECTOR3(a, 0.5f, 0), D3DXVECTOR3(a, -0.5f, 0),
                                    D3DXVECTOR3(-a, -0.5f, 0), D3DXVECTOR3(-a, 0.5f, 0)};
    // Without handles the outline stands in view coordinates.
    D3DXMATRIX m = world_;
    if (withHandles)
        D3DXMatrixMultiply(&m, &m, &owner_->GetView());
    D3DXMatrixMultiply(&m, &m, &owner_->GetProjection());
    line_->DrawTransform(outline, 5, &m, kOutlineColour);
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

void CD3DSelection::OnLostDevice()
{
    if (line_)
        line_->OnLostDevice();
}

void CD3DSelection::OnResetDevice()
{
    if (line_)
        line_->OnResetDevice();
}

void CD3DSelection::ReleaseDeviceObjects()
{
    line_.reset();
    for (auto& handle : handles_)
        handle->ReleaseAll();
    created_ = false;
}

} // namespace tvx::render
