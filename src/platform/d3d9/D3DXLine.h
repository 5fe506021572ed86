#pragma once
// D3DXCreateLine: solid polylines of a given width in pixels, in screen
// coordinates (Draw) or through a matrix to clip space (DrawTransform).
//
// Between Begin and End the line owns the device's drawing state (no
// texture, diffuse colour, alpha blending, no depth, stencil, alpha test,
// lighting or culling); End gives the previous state back. A Draw outside
// Begin and End brackets itself.

#include <vector>

#include "platform/d3d9/D3D9.h"

namespace tvx::d3d9 {

class D3DXLine : public RefCounted {
public:
    HRESULT GetDevice(Device9** device);
    HRESULT Begin();
    HRESULT End();
    // count points in render-target pixels, joined in order (count >= 2).
    HRESULT Draw(const D3DXVECTOR2* points, DWORD count, D3DCOLOR color);
    // count points, each taken to clip space by transform (row vectors) and
    // then through the device's viewport. Parts of segments behind the eye
    // (w at or below zero) are cut away.
    HRESULT DrawTransform(const D3DXVECTOR3* points, DWORD count, const D3DXMATRIX* transform, D3DCOLOR color);
    // Width in pixels (default 1; above 1 segments are drawn as quads).
    HRESULT SetWidth(float width);
    float GetWidth() const { return width_; }
    HRESULT OnLostDevice();
    HRESULT OnResetDevice();

private:
    friend HRESULT D3DXCreateLine(Device9* device, D3DXLine** line);
    explicit D3DXLine(Device9* device);
    ~D3DXLine() override;
    // Screen-space points (x, y, z, 1/w) of a polyline, as line segments.
    struct ScreenPoint {
        float x, y, z, rhw;
    };
    HRESULT DrawSegments(const std::vector<ScreenPoint>& segmentEnds, D3DCOLOR color);

    Ref<Device9> device_;
    Ref<StateBlock9> saved_;
    float width_ = 1.0f;
    bool begun_ = false;
};

HRESULT D3DXCreateLine(Device9* device, D3DXLine** line);

} // namespace tvx::d3d9
