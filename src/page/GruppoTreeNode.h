#pragma once
// A group ("gruppo"): items that move, scale, rotate and take colour
// together. Its own picture (normally without a name, so invisible) spans
// them and takes no colour.

#include "page/ContainerTreeNode.h"

#include <functional>

namespace tvx::treeNode {

class CGruppoTreeNode : public CContainerTreeNode {
public:
    CGruppoTreeNode(const TiXmlElement& element, CTreeNode* parent);
    CGruppoTreeNode(const std::string& name, CTreeNode* parent);
    ~CGruppoTreeNode() override;

    // With Alt held only the items are tested (locked ones too), so single
    // items can be picked. Otherwise the items that are hit and selected,
    // then the group itself when its picture is hit.
    bool HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked) override;
    bool HitTestPoint(float x, float y, NodeList* result, bool includeLocked) override;
    // The items, then the own picture.
    void Draw(int pass) override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;

    // Where the Alt key state comes from. By default the keyboard state of
    // the Qt application (false without one).
    static void SetAltKeySource(std::function<bool()> source);
    static bool IsAltHeld();

protected:
    CGruppoTreeNode(const CGruppoTreeNode& source, CTreeNode* newParent);
    bool OwnPictureTakesColor() const override { return false; }

private:
    template <typename ChildTest, typename OwnTest>
    bool GroupHitTest(NodeList* result, bool includeLocked, ChildTest childTest, OwnTest ownTest);
};

} // namespace tvx::treeNode
