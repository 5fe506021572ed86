#include "render/DropShadowRenderer.h"

#include "image/ColorOps.h"
#include "image/IplImage.h"
#include "render/SurfaceCopy.h"

#include <algorithm>
#include <cmath>

namespace tvx::render {

using namespace d3d9;

namespace {

constexpr UINT kSilhouetteSize = 512;

struct QuadVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

template <class T>
void ReleaseAndClear(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

} // namespace

CDropShadowRenderer::CDropShadowRenderer()
{
    D3DXMatrixIdentity(&shadowMatrix_);
    UpdateShadowMatrix();
}

CDropShadowRenderer::~CDropShadowRenderer() { Release(); }

void CDropShadowRenderer::Attach(Device9* device, IDropShadow* object)
{
    device_ = device;
    object_ = object;
}

void CDropShadowRenderer::SetBlur(int radius)
{
    blur_ = std::max(0, radius);
    if (silhouette_) BlurSilhouette();
}

void CDropShadowRenderer::SetLightPosition(float radians)
{
    lightPosition_ = radians;
    UpdateShadowMatrix();
}

void CDropShadowRenderer::SetLightDistance(float distance)
{
    lightDistance_ = distance;
    UpdateShadowMatrix();
}

void CDropShadowRenderer::SetOpacity(float opacity)
{
    opacity_ = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 1.0f;
}

void CDropShadowRenderer::SetColor(int bgr)
{
    const unsigned red = bgr & 0xFF, green = (bgr >> 8) & 0xFF, blue = (bgr >> 16) & 0xFF;
    const auto alpha = static_cast<unsigned>(opacity_ * 255.0f);
    const D3DCOLOR color = alpha << 24 | red << 16 | green << 8 | blue;
    const bool changed = color != color_;
    color_ = color;
    if (quad_ && changed) WriteQuadColor();
}

void CDropShadowRenderer::WriteQuadColor()
{
    void* data = nullptr;
    if (FAILED(quad_->Lock(0, 0, &data, 0))) return;
    auto* v = static_cast<QuadVertex*>(data);
    for (int i = 0; i < 4; ++i) v[i].color = color_;
    quad_->Unlock();
}

void CDropShadowRenderer::UpdateShadowMatrix()
{
    D3DXPLANE plane;
    const D3DXVECTOR3 point(0, 0, 0.1f), normal(0, 0, -1);
    D3DXPlaneFromPointNormal(&plane, &point, &normal);
    const D3DXVECTOR4 light(std::cos(lightPosition_) * lightDistance_, std::sin(lightPosition_) * lightDistance_,
                            -20.0f, 0.0f);
    D3DXMatrixShadow(&shadowMatrix_, &light, &plane);
}

void CDropShadowRenderer::DrawProjected(const D3DXMATRIX& world)
{
    if (!device_ || !object_) return;
    D3DXMATRIX flatten, m;
    D3DXMatrixScaling(&flatten, 1, 1, 0);
    m = flatten * shadowMatrix_ * world;
    StateBlock9* block = nullptr;
    if (FAILED(device_->CreateStateBlock(D3DSBT_ALL, &block))) return;
    device_->SetTransform(D3DTS_WORLD, &m);
    object_->DrawShadowGeometry(device_);
    block->Apply();
    block->Release();
}

void CDropShadowRenderer::Release()
{
    ReleaseAndClear(quad_);
    ReleaseAndClear(silhouette_);
    ReleaseAndClear(blurred_);
    ready_ = false;
}

int CDropShadowRenderer::Create()
{
    if (!device_ || !object_) return 0;
    Release();
    const float aspect = object_->GetAspect();
    const float w = std::isfinite(aspect) && aspect > 0 ? aspect : 1.0f;
    if (FAILED(device_->CreateVertexBuffer(4 * sizeof(QuadVertex), D3DUSAGE_WRITEONLY, kQuadFvf, D3DPOOL_MANAGED,
                                           &quad_, nullptr)))
        return 0;
    void* data = nullptr;
    if (FAILED(quad_->Lock(0, 0, &data, 0))) {
        Release();
        return 0;
    }
    auto* v = static_cast<QuadVertex*>(data);
    v[0] = {-w / 2, 0.5f, 0, color_, 0, 0};
    v[1] = {w / 2, 0.5f, 0, color_, 1, 0};
    v[2] = {-w / 2, -0.5f, 0, color_, 0, 1};
    v[3] = {w / 2, -0.5f, 0, color_, 1, 1};
    quad_->Unlock();
    if (FAILED(device_->CreateTexture(kSilhouetteSize, kSilhouetteSize, 1, 0, D3DFMT_A8, D3DPOOL_MANAGED,
                                      &silhouette_, nullptr))) {
        Release();
        return 0;
    }
    object_->RenderSilhouette(device_, silhouette_);
    BlurSilhouette();
    UpdateShadowMatrix();
    ready_ = true;
    return 1;
}

int CDropShadowRenderer::BlurSilhouette()
{
    if (!silhouette_ || blur_ == 0 || !device_) return 0;
    if (!blurred_ && FAILED(device_->CreateTexture(kSilhouetteSize, kSilhouetteSize, 1, 0, D3DFMT_A8,
                                                   D3DPOOL_MANAGED, &blurred_, nullptr)))
        return 0;
    // Both levels as one-channel images over the textures' own bytes.
    image::CIplImage src, dst;
    if (FAILED(LockTextureToImage(silhouette_, src, 0))) return 0;
    if (FAILED(LockTextureToImage(blurred_, dst, 0))) {
        silhouette_->UnlockRect(0);
        return 0;
    }
    const int ok = image::BlurImage(src, dst, 0, 0, blur_, blur_);
    src.Destroy();
    dst.Destroy();
    blurred_->UnlockRect(0);
    silhouette_->UnlockRect(0);
    return ok;
}

void CDropShadowRenderer::DrawBlurred(const D3DXMATRIX& world)
{
    if (!device_ || !ready_ || !quad_) return;
    StateBlock9* block = nullptr;
    if (FAILED(device_->CreateStateBlock(D3DSBT_ALL, &block))) return;
    const D3DXMATRIX m = world * shadowMatrix_;
    device_->SetTransform(D3DTS_WORLD, &m);
    device_->SetRenderState(D3DRS_LIGHTING, 0);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device_->SetTexture(0, blur_ && blurred_ ? blurred_ : silhouette_);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetFVF(kQuadFvf);
    device_->SetStreamSource(0, quad_, 0, sizeof(QuadVertex));
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    block->Apply();
    block->Release();
}

} // namespace tvx::render
