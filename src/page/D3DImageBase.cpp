#include "page/D3DImageBase.h"

#include "page/TreeNode.h"

#include <cmath>

namespace tvx::treeNode {
namespace {

PagePictureFactories gFactories;

using d3d9::D3DXVECTOR3;

D3DXVECTOR3 Transform(const D3DXMATRIX& m, float x, float y)
{
    D3DXVECTOR3 in(x, y, 0.0f), out;
    d3d9::D3DXVec3TransformCoord(&out, &in, &m);
    return out;
}

void ScaleRotateTranslate(D3DXMATRIX& world, float sx, float sy, float r, float x, float y)
{
    D3DXMATRIX s, rz, t;
    d3d9::D3DXMatrixScaling(&s, sx, sy, 1.0f);
    d3d9::D3DXMatrixRotationZ(&rz, r);
    d3d9::D3DXMatrixTranslation(&t, x, y, 0.0f);
    d3d9::D3DXMatrixMultiply(&world, &s, &rz);
    d3d9::D3DXMatrixMultiply(&world, &world, &t);
}

} // namespace

void SetPagePictureFactories(const PagePictureFactories& factories) { gFactories = factories; }

std::unique_ptr<CD3DImageBase> CreateD3DImage(CD3DObj* owner)
{
    if (owner && gFactories.image)
        return gFactories.image(owner);
    return std::make_unique<CD3DImageBase>(owner);
}

std::unique_ptr<CD3DSelectionBase> CreateD3DSelection(CD3DObj* owner)
{
    if (owner && gFactories.selection)
        return gFactories.selection(owner);
    return std::make_unique<CD3DSelectionBase>(owner);
}

std::unique_ptr<CPageDecorationBase> CreatePageDecoration(CD3DObj* owner)
{
    if (owner && gFactories.decoration)
        return gFactories.decoration(owner);
    return std::make_unique<CPageDecorationBase>(owner);
}

// ---- CD3DImageBase ----

CD3DImageBase::CD3DImageBase(CD3DObj* owner) : owner_(owner) { UpdateWorld(); }
CD3DImageBase::~CD3DImageBase() = default;

int CD3DImageBase::LoadPicture(const std::string&, bool)
{
    // Nothing can be read without a device: the transparent 2 x 2 picture.
    SetBaseSize(1.0f, 1.0f);
    loadFailed_ = true;
    return 1;
}

int CD3DImageBase::MakeNumberBadge(int, float size)
{
    SetBaseSize(size, 1.0f);
    return 1;
}

int CD3DImageBase::LoadFromBitmapResource(int) { return 0; }
void CD3DImageBase::LoadEffect(const std::string&, float rotationDegrees, int mirror)
{
    effectRotation_ = rotationDegrees;
    effectMirror_ = mirror;
}
void CD3DImageBase::ClearEffect() {}
void CD3DImageBase::ApplyColor() {}
void CD3DImageBase::ReleaseAll() { ReleaseTextures(true); }
void CD3DImageBase::ReleaseTextures(bool)
{
    baseWidth_ = 0.0f;
    d3d9::D3DXMatrixIdentity(&world_);
}
void CD3DImageBase::Draw(int) {}

void CD3DImageBase::SetRed(float v, bool applyNow)
{
    red_ = v;
    if (applyNow)
        ApplyColor();
}
void CD3DImageBase::SetGreen(float v, bool applyNow)
{
    green_ = v;
    if (applyNow)
        ApplyColor();
}
void CD3DImageBase::SetBlue(float v, bool applyNow)
{
    blue_ = v;
    if (applyNow)
        ApplyColor();
}
void CD3DImageBase::SetBrightness(float v, bool applyNow)
{
    brightness_ = v;
    if (applyNow)
        ApplyColor();
}
void CD3DImageBase::SetContrast(float v, bool applyNow)
{
    contrast_ = v;
    if (applyNow)
        ApplyColor();
}
void CD3DImageBase::SetSaturation(float v, bool applyNow)
{
    saturation_ = v;
    if (applyNow)
        ApplyColor();
}

void CD3DImageBase::SetColorFactors(float red, float green, float blue, float brightness, float contrast,
                                    float saturation, float alpha, bool applyNow)
{
    red_ = red;
    green_ = green;
    blue_ = blue;
    brightness_ = brightness;
    contrast_ = contrast;
    saturation_ = saturation;
    alpha_ = alpha;
    if (applyNow)
        ApplyColor();
}

void CD3DImageBase::SetPosition(float x, float y)
{
    x_ = x;
    y_ = y;
    UpdateWorld();
}
void CD3DImageBase::MoveBy(float dx, float dy) { SetPosition(x_ + dx, y_ + dy); }
void CD3DImageBase::SetScale(float sx, float sy)
{
    sx_ = sx;
    sy_ = sy;
    UpdateWorld();
}
void CD3DImageBase::ScaleBy(float fx, float fy) { SetScale(sx_ * fx, sy_ * fy); }
void CD3DImageBase::SetRotation(float radians)
{
    rotation_ = radians;
    UpdateWorld();
}
void CD3DImageBase::RotateBy(float radians) { SetRotation(rotation_ + radians); }

void CD3DImageBase::SetBaseSize(float width, float height)
{
    baseWidth_ = width;
    baseHeight_ = height;
    UpdateWorld();
}

void CD3DImageBase::UpdateWorld() { ScaleRotateTranslate(world_, sx_, sy_, rotation_, x_, y_); }

D3DXMATRIX CD3DImageBase::WorldView() const
{
    D3DXMATRIX view, m = world_;
    const PageDeviceServices& services = GetPageDeviceServices();
    if (owner_ && services.viewTransform && services.viewTransform(owner_, view))
        d3d9::D3DXMatrixMultiply(&m, &world_, &view);
    return m;
}

bool CD3DImageBase::HitTestPoint(float x, float y) const
{
    D3DXMATRIX m = WorldView(), inverse;
    float determinant = 0.0f;
    // A zero scale (or a zero zoom) flattens the quad: there is nothing to hit.
    if (!d3d9::D3DXMatrixInverse(&inverse, &determinant, &m) || determinant == 0.0f ||
        !std::isfinite(determinant))
        return false;
    const D3DXVECTOR3 local = Transform(inverse, x, y);
    if (!std::isfinite(local.x) || !std::isfinite(local.y))
        return false;
    return std::fabs(local.x) <= baseWidth_ / 2.0f * hitScale_ &&
           std::fabs(local.y) <= baseHeight_ / 2.0f * hitScale_;
}

bool CD3DImageBase::HitTestRect(float left, float top, float right, float bottom) const
{
    if (HitTestPoint(left, top) || HitTestPoint(right, top) || HitTestPoint(left, bottom) ||
        HitTestPoint(right, bottom))
        return true;
    const D3DXMATRIX m = WorldView();
    const float a = baseWidth_ / 2.0f, b = baseHeight_ / 2.0f;
    const D3DXVECTOR3 q[4] = {Transform(m, -a, b), Transform(m, a, b), Transform(m, a, -b), Transform(m, -a, -b)};
    for (const auto& p : q)
        if (left <= p.x && p.x <= right && bottom <= p.y && p.y <= top)
            return true;
    const float r[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (int i = 0; i < 4; ++i) {
        const auto& p1 = q[i];
        const auto& p2 = q[(i + 1) % 4];
        for (int j = 0; j < 4; ++j) {
            const float* r1 = r[j];
            const float* r2 = r[(j + 1) % 4];
            if (SegmentsIntersect(p1.x, p1.y, p2.x, p2.y, r1[0], r1[1], r2[0], r2[1]))
                return true;
        }
    }
    return false;
}

// ---- CD3DSelectionBase ----

CD3DSelectionBase::CD3DSelectionBase(CD3DObj* owner) : owner_(owner) { UpdateWorld(); }
CD3DSelectionBase::~CD3DSelectionBase() = default;

void CD3DSelectionBase::UpdateWorld() { ScaleRotateTranslate(world_, sx_, sy_, rotation_, x_, y_); }
bool CD3DSelectionBase::Create() { return false; }
void CD3DSelectionBase::Draw(bool) {}

void CD3DSelectionBase::SetPosition(float x, float y)
{
    x_ = x;
    y_ = y;
    UpdateWorld();
}
void CD3DSelectionBase::SetRotation(float radians)
{
    rotation_ = radians;
    UpdateWorld();
}
void CD3DSelectionBase::SetScale(float sx, float sy)
{
    sx_ = sx;
    sy_ = sy;
    UpdateWorld();
}
int CD3DSelectionBase::HitTestHandles(float, float) { return 0; }

} // namespace tvx::treeNode
