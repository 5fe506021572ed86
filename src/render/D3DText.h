#pragma once
// CD3DText: the text of a text node as an extruded 3D mesh, one mesh line per
// text line, lit by a fixed white light, with a colour, a specular highlight,
// colour factors and an optional drop shadow. strftime codes in the text show
// the date and time of the moment the mesh is built.

#include "platform/d3d9/D3DXText.h"
#include "platform/threads/Clock.h"
#include "render/DropShadowRenderer.h"

#include <string>
#include <vector>

namespace tvx::render {

class CD3DObj;

using d3d9::D3DMATERIAL9;
using d3d9::D3DXMesh;
using d3d9::HFONT;

// The text cut at its line breaks: each line ends at a newline, and a
// carriage return right before that newline is not part of the line; the
// piece after the last newline is the last line, taken whole.
std::vector<std::string> SplitTextLines(const std::string& text);

// What the text shows when built at time now (local time): a trailing single
// "%" is dropped, and a text of two or more characters goes through strftime
// (C locale, at most 255 characters; a text it cannot format stays as it is
// when it has at most 255 characters, else it shows nothing).
std::string FormatTextForBuild(const std::string& text, std::time_t now);

class CD3DText : public IDropShadow {
public:
    explicit CD3DText(CD3DObj* owner, threads::Clock* clock = nullptr);
    virtual ~CD3DText();
    CD3DText(const CD3DText&) = delete;
    CD3DText& operator=(const CD3DText&) = delete;

    // IDropShadow.
    int RenderSilhouette(Device9* device, Texture9* target) override;
    int DrawShadowGeometry(Device9* device) override;
    float GetAspect() override;

    // 1 when a mesh was built, 0 for a text that shows nothing or whose mesh
    // failed, E_OUTOFMEMORY without a device context.
    int SetText(const std::string& text, HFONT font);
    void RebuildWithFont(HFONT font);
    void Draw(int pass);
    void ReleaseMesh();
    int HitTestPoint(float x, float y);
    int HitTestRect(float left, float top, float right, float bottom);

    void SetPosition(float x, float y);
    void MoveBy(float dx, float dy);
    void SetScale(float sx, float sy, float sz);
    void ScaleBy(float fx, float fy, float fz);
    void SetRotation(float rx, float ry, float rz);
    void RotateBy(float ax, float ay, float az);

    void SetColor(int bgr);
    void SetSpecularColor(int bgr);
    void SetSpecularPower(float power);
    void SetColorFactors(float red, float green, float blue, float brightness, float contrast, float saturation,
                         float alpha);
    void SetAlpha(float alpha);
    int GetColor() const { return color_; }
    int GetSpecularColor() const { return specularColor_; }
    float GetSpecularPower() const { return specularPower_; }
    float GetAlpha() const { return alpha_; }
    float GetRed() const { return red_; }
    float GetGreen() const { return green_; }
    float GetBlue() const { return blue_; }
    float GetBrightness() const { return brightness_; }
    float GetContrast() const { return contrast_; }
    float GetSaturation() const { return saturation_; }
    void SetRed(float v) { red_ = v; UpdateMaterial(); }
    void SetGreen(float v) { green_ = v; UpdateMaterial(); }
    void SetBlue(float v) { blue_ = v; UpdateMaterial(); }
    void SetBrightness(float v) { brightness_ = v; UpdateMaterial(); }
    void SetContrast(float v) { contrast_ = v; }
    void SetSaturation(float v) { saturation_ = v; UpdateMaterial(); }
    void UpdateMaterial();

    float GetX() const { return x_; }
    float GetY() const { return y_; }
    float GetScaleX() const { return sx_; }
    float GetScaleY() const { return sy_; }
    float GetScaleZ() const { return sz_; }
    float GetRotationX() const { return rx_; }
    float GetRotationY() const { return ry_; }
    float GetRotationZ() const { return rz_; }
    float GetBaseWidth() const { return baseWidth_; }
    float GetBaseHeight() const { return baseHeight_; }
    const D3DXMATRIX& GetWorld() const { return world_; }
    const D3DMATERIAL9& GetMaterial() const { return material_; }
    D3DXMesh* GetMesh() const { return mesh_; }
    int GetLineCount() const { return lineCount_; }
    int GetLineMeshCount() const { return lineMeshCount_; }
    const std::string& GetText() const { return text_; }
    CDropShadowRenderer& Shadow() { return shadow_; }
    const CDropShadowRenderer& Shadow() const { return shadow_; }

private:
    void UpdateWorld();
    // Scale (with the z scale given), rotation about x, then z, translation.
    D3DXMATRIX ComposeWorld(float zScale) const;
    // The world matrix the text is drawn with.
    D3DXMATRIX DrawingWorld() const;
    void NormalizeMesh();
    void SetTextLight(Device9* device) const;

    CDropShadowRenderer shadow_;
    float x_ = 0, y_ = 0;
    float sx_ = 0.1f, sy_ = 0.1f, sz_ = 0;
    float rx_ = 0, ry_ = 0, rz_ = 0;
    D3DXMATRIX world_;
    float baseWidth_ = 0, baseHeight_ = 1;
    CD3DObj* owner_;
    threads::Clock* clock_;
    D3DXMesh* mesh_ = nullptr;
    D3DMATERIAL9 material_{};
    int lineCount_ = 0, lineMeshCount_ = 0;
    float red_ = 1, green_ = 1, blue_ = 1, brightness_ = 1, contrast_ = 0.5f, saturation_ = 1, alpha_ = 1;
    int color_ = 0xFFFFFF, specularColor_ = 0;
    float specularPower_ = 0;
    std::string text_;
};

} // namespace tvx::render

namespace tvx::render {

// The number of an empty picture slot as a flat text mesh: "%d" of number in
// Arial at 10 points, deviation 0 and no extrusion, on the baseline from x = 0
// (one unit per em). Null mesh and a failure result when it cannot be made.
d3d9::HRESULT MakeNumberBadgeMesh(Device9* device, int number, D3DXMesh** mesh);

} // namespace tvx::render
