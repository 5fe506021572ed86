#include "page/ImageTreeNode.h"

#include "app/ResolvePath.h"

namespace tvx::treeNode {

CImageTreeNode::CImageTreeNode(const TiXmlElement& element, CTreeNode* parent) : CImgTreeNode(element, parent)
{
    SetResourceKind(app::ResolveImage);
}

CImageTreeNode::CImageTreeNode(const std::string& name, CTreeNode* parent) : CImgTreeNode(kTagImage, name, parent)
{
    SetResourceKind(app::ResolveImage);
}

CImageTreeNode::CImageTreeNode(const CImageTreeNode& source, CTreeNode* newParent) : CImgTreeNode(source, newParent)
{
}

CImageTreeNode::~CImageTreeNode() = default;

std::unique_ptr<CTreeNode> CImageTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CImageTreeNode> copy(new CImageTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

} // namespace tvx::treeNode
