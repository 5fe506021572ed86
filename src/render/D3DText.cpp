#include "render/D3DText.h"

#include "image/ColorOps.h"
#include "render/D3DObj.h"
#include "render/HitTest.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <ctime>
#include <locale.h>

namespace tvx::render {

using namespace d3d9;

namespace {

constexpr float kLineDeviation = 0.0001f;
constexpr float kLineExtrusion = 0.1f;
constexpr std::size_t kMaxFormatted = 255;

locale_t CLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

D3DCOLORVALUE Rgb255(int bgr, float alpha)
{
    return {static_cast<float>(bgr & 0xFF) / 255.0f, static_cast<float>((bgr >> 8) & 0xFF) / 255.0f,
            static_cast<float>((bgr >> 16) & 0xFF) / 255.0f, alpha};
}

} // namespace

std::vector<std::string> SplitTextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        std::size_t end = i;
        // Only a carriage return before the newline belongs to the break; a
        // lone newline keeps the line's last character.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = i + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string FormatTextForBuild(const std::string& text, std::time_t now)
{
    std::string s = text;
    if (s.size() >= 2 && s.back() == '%' && s[s.size() - 2] != '%') s.pop_back();
    if (s.size() <= 1) return s;
    std::tm local{};
    if (!localtime_r(&now, &local)) return s;
    char buffer[kMaxFormatted + 1];
    // Month and day names as the station always printed them, whatever the
    // machine's language.
    const std::size_t n = strftime_l(buffer, sizeof buffer, s.c_str(), &local, CLocale());
    // A text that does not format within the bound is shown as written,
    // within the same bound: one long text must not take the memory of the
    // station (a mesh costs kilobytes per character).
    if (n == 0) return s.size() <= kMaxFormatted ? s : std::string();
    return std::string(buffer, n);
}

CD3DText::CD3DText(CD3DObj* owner, threads::Clock* clock)
    : owner_(owner), clock_(clock ? clock : &threads::Clock::System())
{
    UpdateWorld();
}

CD3DText::~CD3DText()
{
    ReleaseMesh();
    shadow_.Release();
}

int CD3DText::RenderSilhouette(Device9*, Texture9*) { return 0; }

float CD3DText::GetAspect() { return baseHeight_ != 0 ? baseWidth_ / baseHeight_ : 0.0f; }

int CD3DText::SetText(const std::string& text, HFONT font)
{
    ReleaseMesh();
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return E_OUTOFMEMORY;
    HFONT old = font ? SelectObject(dc, font) : nullptr;

    const std::string shown = FormatTextForBuild(text, clock_->Now());
    if (shown.empty()) {
        if (old) SelectObject(dc, old);
        DeleteDC(dc);
        return 0;
    }

    Device9* device = owner_ ? owner_->GetDevice() : nullptr;
    const std::vector<std::string> lines = SplitTextLines(shown);
    std::vector<D3DXMesh*> meshes(lines.size(), nullptr);
    float widest = 0, tallest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        D3DXMesh* mesh = nullptr;
        if (FAILED(D3DXCreateTextA(device, dc, lines[i].c_str(), kLineDeviation, kLineExtrusion, &mesh, nullptr,
                                   nullptr)))
            continue; // a line that makes no mesh adds no width or height
        void* data = nullptr;
        D3DXVECTOR3 lo, hi;
        mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
        D3DXComputeBoundingBox(static_cast<const D3DXVECTOR3*>(data), mesh->GetNumVertices(),
                               mesh->GetNumBytesPerVertex(), &lo, &hi);
        mesh->UnlockVertexBuffer();
        widest = std::max(widest, hi.x - lo.x);
        tallest = std::max(tallest, hi.y - lo.y);
        meshes[i] = mesh;
    }
    if (old) SelectObject(dc, old);
    DeleteDC(dc);

    // The last line on y = 0, each line above the next by 1.5 line heights.
    const float step = 1.5f * tallest;
    std::vector<D3DXMesh*> parts;
    std::vector<D3DXMATRIX> placements;
    float y = 0;
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (meshes[i]) {
            D3DXMATRIX t;
            D3DXMatrixTranslation(&t, 0, y, 0);
            parts.push_back(meshes[i]);
            placements.push_back(t);
        }
        y += step;
    }
    lineCount_ = static_cast<int>(lines.size());
    lineMeshCount_ = static_cast<int>(parts.size());
    if (!parts.empty() &&
        FAILED(D3DXConcatenateMeshes(parts.data(), static_cast<UINT>(parts.size()), D3DXMESH_MANAGED,
                                     placements.data(), nullptr, nullptr, device, &mesh_)))
        mesh_ = nullptr;
    for (D3DXMesh* m : meshes)
        if (m) m->Release();
    if (!mesh_) {
        lineMeshCount_ = 0;
        return 0;
    }

    NormalizeMesh();
    UpdateMaterial();
    UpdateWorld();
    shadow_.Attach(device, this);
    text_ = text;
    return 1;
}

void CD3DText::NormalizeMesh()
{
    void* data = nullptr;
    if (FAILED(mesh_->LockVertexBuffer(0, &data))) return;
    const DWORD stride = mesh_->GetNumBytesPerVertex();
    D3DXVECTOR3 lo, hi;
    D3DXComputeBoundingBox(static_cast<const D3DXVECTOR3*>(data), mesh_->GetNumVertices(), stride, &lo, &hi);
    const float w = hi.x - lo.x, h = hi.y - lo.y;
    if (h > 0) {
        auto* bytes = static_cast<uint8_t*>(data);
        for (DWORD i = 0; i < mesh_->GetNumVertices(); ++i) {
            auto* p = reinterpret_cast<float*>(bytes + static_cast<std::size_t>(i) * stride);
            p[0] = (p[0] - w / 2) / h;
            p[1] = (p[1] - h / 2) / h;
            p[2] = p[2] / h;
        }
    }
    mesh_->UnlockVertexBuffer();
    baseWidth_ = h > 0 ? w / h : 0.0f;
    baseHeight_ = 1.0f;
}

void CD3DText::RebuildWithFont(HFONT font)
{
    if (!text_.empty()) SetText(text_, font);
}

void CD3DText::ReleaseMesh()
{
    D3DXMatrixIdentity(&world_);
    baseWidth_ = 0;
    if (mesh_) mesh_->Release();
    mesh_ = nullptr;
}

D3DXMATRIX CD3DText::ComposeWorld(float zScale) const
{
    D3DXMATRIX s, rx, rz, t;
    D3DXMatrixScaling(&s, sx_, sy_, zScale);
    D3DXMatrixRotationX(&rx, rx_);
    D3DXMatrixRotationZ(&rz, rz_);
    D3DXMatrixTranslation(&t, x_, y_, 0);
    return s * rx * rz * t;
}

void CD3DText::UpdateWorld() { world_ = ComposeWorld(sz_); }

D3DXMATRIX CD3DText::DrawingWorld() const
{
    if (sz_ != 0) return world_;
    // A flat text (no z scale) would lay its front and back faces at one
    // depth, where the unlit back face wins, and its matrix would have no
    // inverse to light it by. It is drawn with a depth of a thousandth of its
    // size: the front face lies in front and is lit as a front face, also
    // when the text is mirrored, and the text looks flat still.
    const float depth = 1e-3f * std::max(std::fabs(sx_), std::fabs(sy_));
    return depth == 0 ? world_ : ComposeWorld(depth);
}

void CD3DText::SetPosition(float x, float y) { x_ = x, y_ = y, UpdateWorld(); }
void CD3DText::MoveBy(float dx, float dy) { x_ += dx, y_ += dy, UpdateWorld(); }
void CD3DText::SetScale(float sx, float sy, float sz) { sx_ = sx, sy_ = sy, sz_ = sz, UpdateWorld(); }
void CD3DText::ScaleBy(float fx, float fy, float fz) { sx_ *= fx, sy_ *= fy, sz_ *= fz, UpdateWorld(); }
void CD3DText::SetRotation(float rx, float ry, float rz) { rx_ = rx, ry_ = ry, rz_ = rz, UpdateWorld(); }
void CD3DText::RotateBy(float ax, float ay, float az) { rx_ += ax, ry_ += ay, rz_ += az, UpdateWorld(); }

void CD3DText::SetColor(int bgr)
{
    color_ = bgr & 0xFFFFFF;
    UpdateMaterial();
}

void CD3DText::SetSpecularColor(int bgr)
{
    specularColor_ = bgr & 0xFFFFFF;
    UpdateMaterial();
}

void CD3DText::SetSpecularPower(float power)
{
    specularPower_ = power;
    UpdateMaterial();
}

void CD3DText::SetColorFactors(float red, float green, float blue, float brightness, float contrast,
                               float saturation, float alpha)
{
    red_ = red, green_ = green, blue_ = blue, brightness_ = brightness, contrast_ = contrast;
    saturation_ = saturation, alpha_ = alpha;
    UpdateMaterial();
}

void CD3DText::SetAlpha(float alpha)
{
    alpha_ = alpha;
    material_.Diffuse.a = alpha;
    material_.Specular.a = alpha;
}

void CD3DText::UpdateMaterial()
{
    float v[4] = {static_cast<float>((color_ >> 16) & 0xFF) / 255.0f, static_cast<float>((color_ >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(color_ & 0xFF) / 255.0f, 1.0f};
    if (red_ != 1 || green_ != 1 || blue_ != 1 || saturation_ != 1 || brightness_ != 1) {
        float r[16], g[16], b[16], s[16], br[16], m[16], out[4];
        image::MakeRedMatrix(red_, r);
        image::MakeGreenMatrix(green_, g);
        image::MakeBlueMatrix(blue_, b);
        image::MakeSaturationMatrix(saturation_, s);
        image::MakeBrightnessMatrix(brightness_, br);
        image::MakeColorMatrix(r, g, b, s, br, m);
        image::TransformVector4(m, v, out);
        std::copy(out, out + 4, v);
    }
    material_ = D3DMATERIAL9{};
    material_.Diffuse = {v[2], v[1], v[0], alpha_};
    material_.Specular = Rgb255(specularColor_, alpha_);
    material_.Power = specularPower_;
}

void CD3DText::SetTextLight(Device9* device) const
{
    D3DLIGHT9 light;
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 0};
    light.Specular = {1, 1, 1, 0};
    light.Ambient = {0, 0, 0, 0};
    light.Position = {0, 0, -100};
    light.Direction = {0, 0, 1};
    light.Range = 1000;
    light.Attenuation0 = 1;
    device->SetLight(0, &light);
    device->LightEnable(0, 1);
}

void CD3DText::Draw(int pass)
{
    if (!mesh_ || !owner_) return;
    Device9* device = owner_->GetDevice();
    if (!device) return;
    StateBlock9* block = nullptr;
    if (FAILED(device->CreateStateBlock(D3DSBT_ALL, &block))) return;
    if (pass == 2) {
        // Inside a frame's mask only: the shadow as well as the text.
        device->SetRenderState(D3DRS_STENCILENABLE, 1);
        device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        device->SetRenderState(D3DRS_STENCILREF, 1);
        device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    }
    if (shadow_.IsEnabled()) shadow_.DrawProjected(world_);

    SetTextLight(device);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
    device->SetRenderState(D3DRS_LOCALVIEWER, 0);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    const D3DXMATRIX drawn = DrawingWorld();
    device->SetTransform(D3DTS_WORLD, &drawn);
    device->SetMaterial(&material_);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->SetRenderState(D3DRS_SPECULARENABLE, 1);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    // Every line of the concatenated text lies in subset 0.
    for (int i = 0; i < lineMeshCount_; ++i) mesh_->DrawSubset(static_cast<DWORD>(i));
    block->Apply();
    block->Release();
}

int CD3DText::DrawShadowGeometry(Device9* device)
{
    if (!device || !mesh_) return 0;
    // The shadow's matrix flattens the text, so its normals say nothing:
    // the shadow is drawn unlit, opaque, in its colour.
    const D3DCOLOR color = shadow_.GetColor() | 0xFF000000u;
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_SPECULARENABLE, 0);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, color);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    return SUCCEEDED(mesh_->DrawSubset(0)) ? 1 : 0;
}

int CD3DText::HitTestPoint(float x, float y)
{
    D3DXMATRIX m = world_;
    if (owner_) m = world_ * owner_->GetView();
    // The point in the text's own plane (z = 0): solve x m11 + y m21 + m41 = px
    // and x m12 + y m22 + m42 = py. Unlike a full inverse this does not depend
    // on the z scale, which templates leave at 0 (flat text).
    const double det = double(m._11) * m._22 - double(m._12) * m._21;
    if (det == 0 || !std::isfinite(det)) return 0;
    const double px = x - m._41, py = y - m._42;
    const double lx = (px * m._22 - py * m._21) / det;
    const double ly = (py * m._11 - px * m._12) / det;
    const double tol = 1e-6;
    return std::fabs(lx) <= baseWidth_ / 2.0 + tol && ly >= -0.5 - tol && ly <= 0.5 + tol ? 1 : 0;
}

int CD3DText::HitTestRect(float left, float top, float right, float bottom)
{
    if (HitTestPoint(left, top) || HitTestPoint(right, top) || HitTestPoint(left, bottom) ||
        HitTestPoint(right, bottom))
        return 1;
    D3DXMATRIX m = world_;
    if (owner_) m = world_ * owner_->GetView();
    const float hw = baseWidth_ / 2, hh = baseHeight_ / 2;
    const D3DXVECTOR3 local[4] = {{-hw, hh, 0}, {hw, hh, 0}, {hw, -hh, 0}, {-hw, -hh, 0}};
    D3DXVECTOR3 c[4];
    for (int i = 0; i < 4; ++i) {
        D3DXVec3TransformCoord(&c[i], &local[i], &m);
        if (c[i].x >= left && c[i].x <= right && c[i].y >= bottom && c[i].y <= top) return 1;
    }
    const float rect[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (int i = 0; i < 4; ++i) {
        const D3DXVECTOR3& a = c[i];
        const D3DXVECTOR3& b = c[(i + 1) % 4];
        for (int j = 0; j < 4; ++j) {
            const float* p = rect[j];
            const float* q = rect[(j + 1) % 4];
            if (SegmentsIntersect(a.x, a.y, b.x, b.y, p[0], p[1], q[0], q[1])) return 1;
        }
    }
    return 0;
}

} // namespace tvx::render

namespace tvx::render {

HRESULT MakeNumberBadgeMesh(Device9* device, int number, D3DXMesh** mesh)
{
    if (!mesh) return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return E_OUTOFMEMORY;
    CFont font;
    if (!font.CreatePointFont(100, "Arial")) {
        DeleteDC(dc);
        return E_FAIL;
    }
    HFONT old = SelectObject(dc, font);
    const std::string digits = std::to_string(number);
    const HRESULT hr = D3DXCreateTextA(device, dc, digits.c_str(), 0.0f, 0.0f, mesh, nullptr, nullptr);
    SelectObject(dc, old);
    DeleteDC(dc);
    return hr;
}

} // namespace tvx::render
