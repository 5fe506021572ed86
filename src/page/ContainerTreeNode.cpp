/*
 * Carries changes made to a container node over to its children, so that a group moves, turns,
 * scales and takes colour as one. The geometry methods change the node itself through CImgTreeNode
 * and, while ChildrenFollow() holds, give the children matching changes about the container's
 * position. Whatever depends on the old position, angle or scale is read before the base call
 * replaces it. Colour and alpha go down as transient values, so a child's stored colour survives
 * and is combined afresh. FitToChildren works the other way, fitting the container to its
 * children.
 */
#include "page/ContainerTreeNode.h"

#include <cmath>

namespace tvx::treeNode {

void CContainerTreeNode::DrawOwnPicture(int pass) { DrawPicture(pass); }

void CContainerTreeNode::MoveBy(float dx, float dy)
{
    if (ChildrenFollow())
        for (std::size_t i = 0; i < ChildCount(); ++i)
            Child(i)->MoveBy(dx, dy);
    CImgTreeNode::MoveBy(dx, dy);
}

void CContainerTreeNode::SetPosition(float x, float y)
{
    if (ChildrenFollow()) {
        // The shift is measured from the old position, so it must be taken before the base class
        // stores the new one.
        const float dx = x - GetX(), dy = y - GetY();
        for (std::size_t i = 0; i < ChildCount(); ++i)
            Child(i)->MoveBy(dx, dy);
    }
    CImgTreeNode::SetPosition(x, y);
}

namespace {

// Turns every child by the angle about the centre (cx, cy).
void TurnChildren(CTreeNode& node, float angle, float cx, float cy)
{
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
        CTreeNode* child = node.Child(i);
        const D3DXVECTOR2 offset(child->GetX() - cx, child->GetY() - cy);
        const D3DXVECTOR2 turned = RotatePoint(offset, angle);
        // The child turns by the same angle, then moves by the change in its offset: at a half
        // turn, offset (10, 0) becomes (-10, 0) and the child moves by (-20, 0).
        child->RotateBy(angle);
        child->MoveBy(turned.x - offset.x, turned.y - offset.y);
    }
}

} // namespace

void CContainerTreeNode::RotateBy(float angle)
{
    const float cx = GetX(), cy = GetY();
    CImgTreeNode::RotateBy(angle);
    if (ChildrenFollow())
        TurnChildren(*this, angle, cx, cy);
}

void CContainerTreeNode::SetRotation(float radians)
{
    const float cx = GetX(), cy = GetY();
    // SetRotation gets an absolute angle, but the children need the difference, since they have
    // angles of their own.
    const float d = radians - GetRotation();
    CImgTreeNode::SetRotation(radians);
    if (ChildrenFollow())
        TurnChildren(*this, d, cx, cy);
}

void CContainerTreeNode::ScaleBy(float fx, float fy)
{
    const float cx = GetX(), cy = GetY();
    CImgTreeNode::ScaleBy(fx, fy);
    if (!ChildrenFollow())
        return;
    for (std::size_t i = 0; i < ChildCount(); ++i) {
        CTreeNode* child = Child(i);
        const float ox = child->GetX() - cx, oy = child->GetY() - cy;
        child->ScaleBy(fx, fy);
        // With fx = 2, a child 10 to the right of the centre moves 10 further, to 20.
        child->MoveBy(ox * fx - ox, oy * fy - oy);
    }
}

void CContainerTreeNode::SetScale(float sx, float sy)
{
    const float oldX = GetScaleX(), oldY = GetScaleY();
    const float cx = GetX(), cy = GetY(), r = GetRotation();
    CImgTreeNode::SetScale(sx, sy);
    if (!ChildrenFollow())
        return;
    // A container of zero size has no layout to keep along that axis: the
    // items keep their extent there.
    const float fx = oldX != 0.0f ? sx / oldX : 1.0f;
    const float fy = oldY != 0.0f ? sy / oldY : 1.0f;
    // Stretches a point along the container's own axes: turned back by its rotation, scaled about
    // its centre, turned forward again.
    auto map = [&](D3DXVECTOR2 p) {
        D3DXVECTOR2 local = RotatePoint(D3DXVECTOR2(p.x - cx, p.y - cy), -r);
        local.x *= fx;
        local.y *= fy;
        const D3DXVECTOR2 back = RotatePoint(local, r);
        return D3DXVECTOR2(back.x + cx, back.y + cy);
    };
    for (std::size_t i = 0; i < ChildCount(); ++i) {
        CTreeNode* child = Child(i);
        const D3DXVECTOR2 centre(child->GetX(), child->GetY());
        const float q = child->GetRotation(), w = child->GetBaseWidth();
        const float ccx = child->GetScaleX(), ccy = child->GetScaleY();
        // Half extents of the child along its own turned axes. Its width is base width times x
        // scale, while the y scale alone serves as its height.
        const D3DXVECTOR2 ax = RotatePoint(D3DXVECTOR2(w * ccx / 2.0f, 0.0f), q);
        const D3DXVECTOR2 ay = RotatePoint(D3DXVECTOR2(0.0f, ccy / 2.0f), q);
        const D3DXVECTOR2 c = map(centre);
        const D3DXVECTOR2 u = map(D3DXVECTOR2(centre.x + ax.x, centre.y + ax.y)) - c;
        const D3DXVECTOR2 v = map(D3DXVECTOR2(centre.x + ay.x, centre.y + ay.y)) - c;
        child->SetPosition(c.x, c.y);
        // Twice the mapped half width is the new width. Unturned, with w = 4, ccx = 0.5 and fx =
        // 2, the half width goes from 1 to 2, so nx = 1. A child without base width keeps its x
        // scale.
        const float nx = w != 0.0f ? 2.0f * std::hypot(u.x, u.y) / w : ccx;
        child->SetScale(nx, 2.0f * std::hypot(v.x, v.y));
    }
}

void CContainerTreeNode::ApplyColor(const CImgColor& color, bool transient)
{
    if (!transient)
        StoreColor(color);
    for (std::size_t i = 0; PassesColorToChildren() && i < ChildCount(); ++i) {
        CTreeNode* child = Child(i);
        if (CImgColor* own = child->GetColor()) {
            // Combined in a copy and passed as transient, so the child's own colour does not
            // accumulate the container's.
            CImgColor combined = *own;
            combined.Combine(color);
            child->ApplyColor(combined, true);
        } else {
            child->ApplyColor(color, true);
        }
    }
    if (OwnPictureTakesColor())
        SendColorToPicture(color);
}

void CContainerTreeNode::SetAlpha(float alpha, bool transient)
{
    if (!transient)
        StoreAlpha(alpha);
    for (std::size_t i = 0; PassesColorToChildren() && i < ChildCount(); ++i) {
        CTreeNode* child = Child(i);
        const CImgColor* own = child->GetColor();
        // A child's own alpha multiplies in: 0.5 from above and 0.5 of its own show as 0.25.
        child->SetAlpha(own ? alpha * own->alpha : alpha, true);
    }
    if (OwnPictureTakesColor())
        GetPicture()->SetAlpha(alpha);
}

void CContainerTreeNode::RefreshColor()
{
    CImgColor shown = *GetColor();
    shown.Combine(InheritedColor());
    // Transient, because storing the combined colour would fold the inherited one in again at the
    // next refresh.
    ApplyColor(shown, true);
}

void CContainerTreeNode::FitToChildren()
{
    if (ChildCount() == 0)
        return;
    CBoundingBox box;
    for (std::size_t i = 0; i < ChildCount(); ++i) {
        CBoundingBox childBox;
        Child(i)->GetBoundingBox(childBox, false);
        box.Merge(childBox);
    }
    const float W = std::fabs(box.maxX - box.minX), H = std::fabs(box.minY - box.maxY);
    const float bw = GetBaseWidth(), bh = GetBaseHeight();
    // The base class versions are called so that the children stay put while the container takes
    // their box. A box from x = 10 to 30 over base width 40 gives scale 0.5 and centre 20.
    CImgTreeNode::SetScale(bw != 0.0f ? W / bw : W, bh != 0.0f ? H / bh : H);
    CImgTreeNode::SetPosition(box.minX + W / 2.0f, box.maxY - H / 2.0f);
}

} // namespace tvx::treeNode
