#include "page/CorniceTreeNode.h"

#include "app/ResolvePath.h"

#include <tinyxml.h>

namespace tvx::treeNode {

CCorniceTreeNode::CCorniceTreeNode(const TiXmlElement& element, CTreeNode* parent)
    : CContainerTreeNode(element, parent)
{
    SetResourceKind(app::ResolveFrame);
    SetGroupBound(true);
    int masked = 0;
    ReadIntAttribute(element, "masked", masked);
    SetMasked(masked);
}

CCorniceTreeNode::CCorniceTreeNode(const std::string& name, CTreeNode* parent)
    : CContainerTreeNode(kTagCornice, name, parent)
{
    SetResourceKind(app::ResolveFrame);
    SetGroupBound(true);
}

CCorniceTreeNode::CCorniceTreeNode(const CCorniceTreeNode& source, CTreeNode* newParent)
    : CContainerTreeNode(source, newParent), masked_(source.masked_)
{
    SetGroupBound(true);
}

CCorniceTreeNode::~CCorniceTreeNode() = default;

std::unique_ptr<CTreeNode> CCorniceTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CCorniceTreeNode> copy(new CCorniceTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

void CCorniceTreeNode::WriteAttributes(TiXmlElement& element)
{
    CImgTreeNode::WriteAttributes(element);
    WriteIntAttribute(element, "masked", masked_);
}

bool CCorniceTreeNode::IsGroupBound() const { return IsMasked() ? false : CImgTreeNode::IsGroupBound(); }

bool CCorniceTreeNode::HitTestPoint(float x, float y, NodeList* result, bool)
{
    return CTreeNode::HitTestPoint(x, y, result, true);
}

bool CCorniceTreeNode::HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool)
{
    return CTreeNode::HitTestRect(x1, y1, x2, y2, result, true);
}

void CCorniceTreeNode::Draw(int pass)
{
    if (IsMasked()) {
        DrawOwnPicture(1);
        CTreeNode::Draw(2);
        DrawOwnPicture(3);
    } else {
        CTreeNode::Draw(pass);
        DrawOwnPicture(pass);
    }
    if (!IsInteractive())
        ReleaseDeviceObjects();
}

} // namespace tvx::treeNode
