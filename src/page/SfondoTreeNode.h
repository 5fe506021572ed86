#pragma once
// The background of a page ("sfondo"): a colour, or a picture (its first
// child) that always covers the page.

#include "page/TreeNode.h"

#include <memory>

namespace tvx::treeNode {

class CSfondoTreeNode : public CTreeNode {
public:
    // A white background without picture.
    explicit CSfondoTreeNode(CTreeNode* parent);
    CSfondoTreeNode(const TiXmlElement& element, CTreeNode* parent);
    ~CSfondoTreeNode() override;

    // "red", "green", "blue"; no "locked".
    void WriteAttributes(TiXmlElement& element) override;
    void RotateBy(float angle) override;
    void SetRotation(float radians) override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;
    CImgColor* GetColor() override;
    void ApplyColor(const CImgColor& color, bool transient) override;
    void SetAlpha(float alpha, bool transient) override;
    void RefreshColor() override;

    // The picture goes to the centre, unturned, replacing any other, and is
    // fitted to the page.
    void SetPicture(std::unique_ptr<CTreeNode> picture);
    // The picture is the first child when that is a picture; any other
    // child is kept and written back, never drawn.
    bool HasPicture() const { return ChildCount() > 0 && IsPictureTag(Child(0)->Tag()); }
    CTreeNode* GetPicture() const { return HasPicture() ? Child(0) : nullptr; }
    // The picture alone.
    void Draw(int pass) override;
    // Scales the picture to cover a page two wide and one high, turned when
    // the picture stands within a degree of 90 or 270 degrees.
    void FitPicture();

    float red = 1.0f, green = 1.0f, blue = 1.0f;

protected:
    CSfondoTreeNode(const CSfondoTreeNode& source, CTreeNode* newParent);
};

} // namespace tvx::treeNode
