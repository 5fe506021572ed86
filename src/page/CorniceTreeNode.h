#pragma once
// A frame ("cornice"): a picture drawn over the photos it holds. A masked
// frame's picture (with its alpha mask beside the file) cuts the photos out
// instead; the photos behind a mask stay free to move inside it.

#include "page/ContainerTreeNode.h"

namespace tvx::treeNode {

class CCorniceTreeNode : public CContainerTreeNode {
public:
    CCorniceTreeNode(const TiXmlElement& element, CTreeNode* parent);
    CCorniceTreeNode(const std::string& name, CTreeNode* parent);
    ~CCorniceTreeNode() override;

    // The picture's attributes, then "masked".
    void WriteAttributes(TiXmlElement& element) override;
    // The photos inside are tested (locked ones too); the frame itself never.
    bool HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked) override;
    bool HitTestPoint(float x, float y, NodeList* result, bool includeLocked) override;
    // Masked: the mask (pass 1), the photos inside it (pass 2), then the
    // frame over them clearing the mask (pass 3). Else the photos, then the
    // frame, with the pass given.
    void Draw(int pass) override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;
    // False when masked.
    bool IsGroupBound() const override;

    void SetMasked(int flag) { masked_ = flag != 0 ? 1 : 0; }
    bool IsMasked() const { return masked_ == 1; }

protected:
    CCorniceTreeNode(const CCorniceTreeNode& source, CTreeNode* newParent);
    bool ChildrenFollow() const override { return !IsMasked(); }

private:
    int masked_ = 0;
};

} // namespace tvx::treeNode
