#pragma once
// What a picture node knows of its textured picture: where it stands on the
// page (centre, scales, rotation, world transform), its unscaled size (the
// picture's aspect by 1.0), its colour factors and its effect settings, and
// the hit tests that follow from them. The render library's CD3DImage derives
// from it and adds the textures and the drawing; without a device (a tree
// built only to read or write XML) this class stands alone, loads nothing and
// draws nothing, so the geometry still works.
//
// The render library installs the factories once (render::InstallPagePictures)
// before any tree is built on a device.

#include "platform/d3d9/D3DXMath.h"

#include <memory>
#include <string>

namespace tvx::render {
class CD3DObj;
}

namespace tvx::treeNode {

using d3d9::D3DXMATRIX;
using render::CD3DObj;

class CD3DImageBase {
public:
    explicit CD3DImageBase(CD3DObj* owner);
    virtual ~CD3DImageBase();
    CD3DImageBase(const CD3DImageBase&) = delete;
    CD3DImageBase& operator=(const CD3DImageBase&) = delete;

    // ---- loading (device work; the base only sets the size) ----
    // Loads the photo (screen size when interactive, texture size in print);
    // a file that cannot be read gives the transparent 2 x 2 picture and sets
    // LoadFailed. Answers 1, or 0 when no texture could be made.
    virtual int LoadPicture(const std::string& path, bool interactive);
    // The empty-slot badge of base width size, with the number at its centre.
    virtual int MakeNumberBadge(int number, float size);
    virtual int LoadFromBitmapResource(int id);
    virtual void LoadEffect(const std::string& path, float rotationDegrees, int mirror);
    virtual void ClearEffect();
    // Bakes the colour factors into the tile pixels.
    virtual void ApplyColor();
    virtual void ReleaseAll();
    virtual void ReleaseTextures(bool withEffect);
    virtual void Draw(int pass);
    // Whether the last LoadPicture could not read its file (or had no name).
    bool LoadFailed() const { return loadFailed_; }

    // ---- colour ----
    void SetRed(float v, bool applyNow);
    void SetGreen(float v, bool applyNow);
    void SetBlue(float v, bool applyNow);
    void SetBrightness(float v, bool applyNow);
    void SetContrast(float v, bool applyNow);
    void SetSaturation(float v, bool applyNow);
    void SetColorFactors(float red, float green, float blue, float brightness, float contrast, float saturation,
                         float alpha, bool applyNow);
    // Takes effect at the next draw; the pixels are not touched.
    void SetAlpha(float v) { alpha_ = v; }
    float GetRed() const { return red_; }
    float GetGreen() const { return green_; }
    float GetBlue() const { return blue_; }
    float GetBrightness() const { return brightness_; }
    float GetContrast() const { return contrast_; }
    float GetSaturation() const { return saturation_; }
    float GetAlpha() const { return alpha_; }

    // ---- effect settings ----
    float GetEffectRotation() const { return effectRotation_; }
    void SetEffectRotation(float degrees) { effectRotation_ = degrees; }
    int GetEffectMirror() const { return effectMirror_; }
    void SetEffectMirror(int mode) { effectMirror_ = mode; }

    // ---- placement; every setter rebuilds the world transform ----
    void SetPosition(float x, float y);
    void MoveBy(float dx, float dy);
    void SetScale(float sx, float sy);
    void ScaleBy(float fx, float fy);
    void SetRotation(float radians);
    void RotateBy(float radians);
    float GetX() const { return x_; }
    float GetY() const { return y_; }
    float GetScaleX() const { return sx_; }
    float GetScaleY() const { return sy_; }
    float GetRotation() const { return rotation_; }
    float GetBaseWidth() const { return baseWidth_; }
    float GetBaseHeight() const { return baseHeight_; }
    // The unscaled size the loads set (width = the picture's aspect).
    void SetBaseSize(float width, float height);
    void SetHitScale(float s) { hitScale_ = s; }
    const D3DXMATRIX& GetWorld() const { return world_; }

    // ---- hit tests, in the owner's view coordinates ----
    // Inside the quad (half sizes times the hit scale), bounds included. A
    // picture of zero scale or zero size is never hit.
    bool HitTestPoint(float x, float y) const;
    // Whether the rectangle (top above bottom) and the quad overlap.
    bool HitTestRect(float left, float top, float right, float bottom) const;

    CD3DObj* GetOwner() const { return owner_; }

protected:
    void UpdateWorld();
    // World x the owner's view.
    D3DXMATRIX WorldView() const;
    void SetLoadFailed(bool flag) { loadFailed_ = flag; }

    CD3DObj* owner_;
    float x_ = 0, y_ = 0, sx_ = 1, sy_ = 1, rotation_ = 0;
    D3DXMATRIX world_;
    float effectRotation_ = 0;
    int effectMirror_ = 2;
    float red_ = 1, green_ = 1, blue_ = 1, brightness_ = 1, contrast_ = 0.5f, saturation_ = 1, alpha_ = 1;
    float baseWidth_ = 0, baseHeight_ = 1;
    float hitScale_ = 1;
    bool loadFailed_ = false;
};

// The selection outline of an item: a rectangle around the item's quad with
// eight size handles and a rotation handle. The base keeps the placement;
// the render library's CD3DSelection draws it and finds the handles.
class CD3DSelectionBase {
public:
    explicit CD3DSelectionBase(CD3DObj* owner);
    virtual ~CD3DSelectionBase();
    CD3DSelectionBase(const CD3DSelectionBase&) = delete;
    CD3DSelectionBase& operator=(const CD3DSelectionBase&) = delete;

    virtual void UpdateWorld();
    // Makes the line and loads the handles once; false without a device.
    virtual bool Create();
    virtual void Draw(bool withHandles);
    virtual void SetPosition(float x, float y);
    virtual void SetRotation(float radians);
    virtual void SetScale(float sx, float sy);
    virtual void SetBaseWidth(float width) { baseWidth_ = width; }
    // 1 the rotation handle, 2 to 9 the size handles, 0 none.
    virtual int HitTestHandles(float x, float y);
    virtual void OnLostDevice() {}
    virtual void OnResetDevice() {}
    virtual void ReleaseDeviceObjects() {}

    float GetX() const { return x_; }
    float GetY() const { return y_; }
    float GetScaleX() const { return sx_; }
    float GetScaleY() const { return sy_; }
    float GetRotation() const { return rotation_; }
    float GetBaseWidth() const { return baseWidth_; }
    const D3DXMATRIX& GetWorld() const { return world_; }

protected:
    CD3DObj* owner_;
    float x_ = 0, y_ = 0, sx_ = 1, sy_ = 1;
    D3DXMATRIX world_;
    float rotation_ = 0, baseWidth_ = 0;
};

// What a page draws itself with: the quad under its items (white, or the
// background colour) and its outline (centre line and border, in black).
class CPageDecorationBase {
public:
    explicit CPageDecorationBase(CD3DObj* owner) : owner_(owner) {}
    virtual ~CPageDecorationBase() = default;
    CPageDecorationBase(const CPageDecorationBase&) = delete;
    CPageDecorationBase& operator=(const CPageDecorationBase&) = delete;

    // Makes the quad and the line for a page of the given width (1.0 high);
    // true when both exist.
    virtual bool Create(float pageWidth) { return false; }
    // Saves the device state and draws the quad: white, or lit in the colour
    // when one is given (components 0 to 1). EndBackground restores the state
    // once the background picture, if any, is drawn over it.
    virtual void BeginBackground(const float* rgb) {}
    virtual void EndBackground() {}
    virtual void DrawOutline() {}
    virtual void OnLostDevice() {}
    virtual void OnResetDevice() {}
    virtual void ReleaseDeviceObjects() {}

protected:
    CD3DObj* owner_;
};

// How trees make their pictures, outlines and page decorations on a device.
struct PagePictureFactories {
    std::unique_ptr<CD3DImageBase> (*image)(CD3DObj* owner) = nullptr;
    std::unique_ptr<CD3DSelectionBase> (*selection)(CD3DObj* owner) = nullptr;
    std::unique_ptr<CPageDecorationBase> (*decoration)(CD3DObj* owner) = nullptr;
};
void SetPagePictureFactories(const PagePictureFactories& factories);
// A picture for the owner: the installed kind when there is an owner and a
// factory, else the device-less base.
std::unique_ptr<CD3DImageBase> CreateD3DImage(CD3DObj* owner);
std::unique_ptr<CD3DSelectionBase> CreateD3DSelection(CD3DObj* owner);
std::unique_ptr<CPageDecorationBase> CreatePageDecoration(CD3DObj* owner);

} // namespace tvx::treeNode
