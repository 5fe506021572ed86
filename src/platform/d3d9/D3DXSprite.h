#pragma once
// D3DXCreateSprite: textured rectangles in render-target pixels, queued
// between Begin and End and drawn at End (or Flush), sorted by texture when
// asked. Each rectangle is a source rectangle of its texture (the whole
// level 0 without one), placed with its centre point at a position and then
// taken through the sprite's transform (row vectors, in pixels), tinted by a
// colour that multiplies the texels.
//
// Between Begin and End the sprite owns the drawing state it needs (alpha
// blending with D3DXSPRITE_ALPHABLEND, no depth, stencil, lighting or
// culling, the first texture stage modulating texture and colour); End
// gives the device's state back unless D3DXSPRITE_DONOTSAVESTATE was given.

#include <vector>

#include "platform/d3d9/D3D9.h"

namespace tvx::d3d9 {

inline constexpr DWORD D3DXSPRITE_DONOTSAVESTATE = 0x1;
inline constexpr DWORD D3DXSPRITE_DONOTMODIFY_RENDERSTATE = 0x2;
inline constexpr DWORD D3DXSPRITE_OBJECTSPACE = 0x4;
inline constexpr DWORD D3DXSPRITE_BILLBOARD = 0x8;
inline constexpr DWORD D3DXSPRITE_ALPHABLEND = 0x10;
inline constexpr DWORD D3DXSPRITE_SORT_TEXTURE = 0x20;
inline constexpr DWORD D3DXSPRITE_SORT_DEPTH_FRONTTOBACK = 0x40;
inline constexpr DWORD D3DXSPRITE_SORT_DEPTH_BACKTOFRONT = 0x80;

class D3DXSprite : public RefCounted {
public:
    HRESULT GetDevice(Device9** device);
    HRESULT Begin(DWORD flags);
    // center and position null: (0, 0, 0). srcRect null: the whole texture.
    HRESULT Draw(Texture9* texture, const RECT* srcRect, const D3DXVECTOR3* center, const D3DXVECTOR3* position,
                 D3DCOLOR color);
    HRESULT Flush();
    HRESULT End();
    HRESULT SetTransform(const D3DXMATRIX* transform);
    HRESULT GetTransform(D3DXMATRIX* transform) const;
    HRESULT OnLostDevice();
    HRESULT OnResetDevice();
    bool IsBegun() const { return begun_; }

private:
    friend HRESULT D3DXCreateSprite(Device9* device, D3DXSprite** sprite);
    explicit D3DXSprite(Device9* device);
    ~D3DXSprite() override;
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u, v;
    };
    struct Item {
        Ref<Texture9> texture;
        Vertex corners[4]; // top left, top right, bottom left, bottom right
        size_t order;
    };
    void SetDrawingState();

    Ref<Device9> device_;
    Ref<StateBlock9> saved_;
    D3DXMATRIX transform_;
    std::vector<Item> queue_;
    DWORD flags_ = 0;
    bool begun_ = false;
};

HRESULT D3DXCreateSprite(Device9* device, D3DXSprite** sprite);

} // namespace tvx::d3d9
