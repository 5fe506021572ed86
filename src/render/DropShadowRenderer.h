#pragma once
// The drop shadow of a 3D text: its settings, the projected shadow (the
// object's geometry flattened and cast along a directional light onto a plane
// just behind it) and a blurred shadow from a silhouette texture.

#include "platform/d3d9/D3D9.h"

namespace tvx::render {

using d3d9::D3DXMATRIX;
using d3d9::Device9;
using d3d9::Texture9;

// What casts a shadow.
class IDropShadow {
public:
    // Draws the object's outline into an A8 texture; returns nonzero when it did.
    virtual int RenderSilhouette(Device9* device, Texture9* target) = 0;
    // Draws the object's geometry in the shadow's look with the current world transform.
    virtual int DrawShadowGeometry(Device9* device) = 0;
    // Width / height of the object.
    virtual float GetAspect() = 0;

protected:
    ~IDropShadow() = default;
};

class CDropShadowRenderer {
public:
    CDropShadowRenderer();
    ~CDropShadowRenderer();
    CDropShadowRenderer(const CDropShadowRenderer&) = delete;
    CDropShadowRenderer& operator=(const CDropShadowRenderer&) = delete;

    // Neither is owned.
    void Attach(Device9* device, IDropShadow* object);

    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsEnabled() const { return enabled_; }
    // Radius of the blurred shadow; blurs again when a silhouette exists.
    void SetBlur(int radius);
    int GetBlur() const { return blur_; }
    void SetLightPosition(float radians);
    float GetLightPosition() const { return lightPosition_; }
    void SetLightDistance(float distance);
    float GetLightDistance() const { return lightDistance_; }
    // colour 0x00BBGGRR; each component is taken as a byte.
    void SetColor(int bgr);
    // ARGB, alpha from the opacity.
    d3d9::D3DCOLOR GetColor() const { return color_; }
    // 0..1 (clamped); applies at the next SetColor.
    void SetOpacity(float opacity);
    float GetOpacity() const { return opacity_; }
    const D3DXMATRIX& GetShadowMatrix() const { return shadowMatrix_; }

    // The projected shadow of the object under world; nothing without a
    // device or an object.
    void DrawProjected(const D3DXMATRIX& world);
    // Releases the quad and the textures of the blurred shadow.
    void Release();

    // The blurred shadow: quad, silhouette, blur. 1 / 0.
    int Create();
    int BlurSilhouette();
    void DrawBlurred(const D3DXMATRIX& world);
    bool IsReady() const { return ready_; }

private:
    void UpdateShadowMatrix();
    void WriteQuadColor();

    Device9* device_ = nullptr;
    IDropShadow* object_ = nullptr;
    d3d9::VertexBuffer9* quad_ = nullptr;
    Texture9* silhouette_ = nullptr;
    Texture9* blurred_ = nullptr;
    bool ready_ = false;
    bool enabled_ = false;
    int blur_ = 0;
    float lightPosition_ = 0.785375f;
    float lightDistance_ = 0.5f;
    d3d9::D3DCOLOR color_ = 0xFF000000;
    float opacity_ = 1.0f;
    D3DXMATRIX shadowMatrix_;
};

} // namespace tvx::render
