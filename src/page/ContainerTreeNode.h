#pragma once
// The common part of frames and groups: pictures whose items follow them.
// When a container moves, turns or scales, its items keep their place
// relative to it; a colour given to a container reaches its items
// transiently (what they show changes, not what they store and write).

#include "page/ImgTreeNode.h"

namespace tvx::treeNode {

class CContainerTreeNode : public CImgTreeNode {
public:
    void ScaleBy(float fx, float fy) override;
    // Keeps the items' layout relative to the container's rotated axes.
    void SetScale(float sx, float sy) override;
    void RotateBy(float angle) override;
    void MoveBy(float dx, float dy) override;
    void SetPosition(float x, float y) override;
    void SetRotation(float radians) override;
    void ApplyColor(const CImgColor& color, bool transient) override;
    void SetAlpha(float alpha, bool transient) override;
    void RefreshColor() override;
    // The items take the container's colour where they follow it: a masked
    // frame's photos keep their own, as they are drawn and edited freely
    // inside the mask.
    bool PassesColorToChildren() const override { return ChildrenFollow(); }

    // The container's own picture spans the items' bounding box; the items
    // stay where they are. Nothing without items.
    void FitToChildren();

protected:
    using CImgTreeNode::CImgTreeNode;
    // Whether the items follow the geometry (a masked frame's do not).
    virtual bool ChildrenFollow() const { return true; }
    // Whether the container's own picture takes the colour too.
    virtual bool OwnPictureTakesColor() const { return true; }
    // Loads, draws and (in print) releases the container's own picture.
    void DrawOwnPicture(int pass);
};

} // namespace tvx::treeNode
