#pragma once
// The outline of a selected item: a red rectangle around the item's quad,
// eight size handles (2 top-left, 3 top, 4 top-right, 5 right, 6 bottom-
// right, 7 bottom, 8 bottom-left, 9 left) and a rotation handle (1) just
// above the top centre. Handles keep their size whatever the item's scale.

#include "platform/d3d9/D3DXLine.h"
#include "render/D3DImage.h"

#include <array>
#include <memory>

namespace tvx::render {

class CD3DSelection {
public:
    explicit CD3DSelection(CD3DObj* owner);
    virtual ~CD3DSelection();
    CD3DSelection(const CD3DSelection&) = delete;
    CD3DSelection& operator=(const CD3DSelection&) = delete;

    virtual void UpdateWorld();
    // Makes the line and loads the handle pictures once; false without a
    // device or a line.
    virtual bool Create();
    virtual void Draw(bool withHandles);
    virtual void PlaceHandle(CD3DImage& handle, const d3d9::D3DXVECTOR3& point);
    virtual void PlaceRotationHandle(CD3DImage& handle, const d3d9::D3DXVECTOR3& point);
    virtual void SetPosition(float x, float y);
    virtual void SetRotation(float radians);
    virtual void SetScale(float sx, float sy);
    virtual void SetBaseWidth(float width) { baseWidth_ = width; }
    // The handle under the point (view coordinates): 1 to 9 asked in that
    // order, 0 none. The handles are placed first, so the answer follows
    // the outline's current placement even before it is drawn.
    virtual int HitTestHandles(float x, float y);

    void OnLostDevice();
    void OnResetDevice();
    void ReleaseDeviceObjects();

    bool IsCreated() const { return created_; }
    float GetX() const { return x_; }
    float GetY() const { return y_; }
    float GetRotation() const { return rotation_; }
    float GetBaseWidth() const { return baseWidth_; }
    const CD3DImage& GetHandle(int number) const { return *handles_[static_cast<std::size_t>(number - 1)]; }

private:
    // The handles' centres on the unscaled outline (index 0 = handle 1).
    std::array<d3d9::D3DXVECTOR3, 9> HandlePoints() const;
    // Puts a handle on its point without drawing it.
    void PositionHandle(CD3DImage& handle, const d3d9::D3DXVECTOR3& point) const;
    void PositionRotationHandle(CD3DImage& handle, const d3d9::D3DXVECTOR3& point) const;
    void PlaceHandles();

    float x_ = 0, y_ = 0, sx_ = 1, sy_ = 1;
    d3d9::D3DXMATRIX world_;
    float rotation_ = 0, baseWidth_ = 0;
    d3d9::Ref<d3d9::D3DXLine> line_;
    CD3DObj* owner_;
    std::array<std::unique_ptr<CD3DImage>, 9> handles_;
    bool created_ = false;
};

} // namespace tvx::render
