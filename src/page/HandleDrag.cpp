#include "page/HandleDrag.h"

#include "render/D3DSelection.h"

#include <cmath>

namespace tvx::treeNode {

void PlaceOutline(render::CD3DSelection& outline, const CTreeNode& node)
{
    outline.SetBaseWidth(node.GetBaseWidth());
    outline.SetPosition(node.GetX(), node.GetY());
    outline.SetScale(node.GetScaleX(), node.GetScaleY());
    outline.SetRotation(node.GetRotation());
}

void DragBoxHandle(CTreeNode& node, int handle, float dx, float dy, bool keepAspect)
{
    if (handle == 0) return;
    const float rotation = node.GetRotation();
    const D3DXVECTOR2 d = RotatePoint(D3DXVECTOR2(dx, dy), -rotation);
    const float w = node.GetBaseWidth();
    const float a = w * node.GetScaleX() / 2, b = node.GetScaleY() / 2;
    float L = -a, R = a, T = b, B = -b;
    const float k = (T - B) != 0 ? (R - L) / (T - B) : 0.0f;
    switch (handle) {
    case 2: L += d.x, T += d.y; break;
    case 3: T += d.y; break;
    case 4: R += d.x, T += d.y; break;
    case 5: R += d.x; break;
    case 6: R += d.x, B += d.y; break;
    case 7: B += d.y; break;
    case 8: L += d.x, B += d.y; break;
    case 9: L += d.x; break;
    default: return;
    }
    const bool corner = handle == 2 || handle == 4 || handle == 6 || handle == 8;
    if (corner && keepAspect) {
        const float W1 = R - L, H1 = T - B;
        const float H = std::sqrt((W1 * W1 + H1 * H1) / (k * k + 1));
        const float W = k * H;
        switch (handle) {
        case 2: L = R - W, T = B + H; break;
        case 4: R = L + W, T = B + H; break;
        case 6: R = L + W, B = T - H; break;
        case 8: L = R - W, B = T - H; break;
        }
    }
    // A text or picture without width keeps its x scale.
    node.SetScale(w != 0 ? (R - L) / w : node.GetScaleX(), T - B);
    const D3DXVECTOR2 centre = RotatePoint(D3DXVECTOR2((L + R) / 2, (B + T) / 2), rotation);
    node.MoveBy(centre.x, centre.y);
}

} // namespace tvx::treeNode
