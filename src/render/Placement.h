#pragma once
// The world transform of an item placed on the page: scaled about its
// centre, turned about z, then moved to its position.

#include "platform/d3d9/D3DXMath.h"

namespace tvx::render {

inline d3d9::D3DXMATRIX PlacementMatrix(float x, float y, float sx, float sy, float rotation)
{
    d3d9::D3DXMATRIX s, r, t, world;
    d3d9::D3DXMatrixScaling(&s, sx, sy, 1.0f);
    d3d9::D3DXMatrixRotationZ(&r, rotation);
    d3d9::D3DXMatrixTranslation(&t, x, y, 0.0f);
    d3d9::D3DXMatrixMultiply(&world, &s, &r);
    d3d9::D3DXMatrixMultiply(&world, &world, &t);
    return world;
}

} // namespace tvx::render
