#pragma once
// A decorative picture ("image"): a picture node resolved in the image folder.

#include "page/ImgTreeNode.h"

namespace tvx::treeNode {

class CImageTreeNode : public CImgTreeNode {
public:
    CImageTreeNode(const TiXmlElement& element, CTreeNode* parent);
    CImageTreeNode(const std::string& name, CTreeNode* parent);
    ~CImageTreeNode() override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;

protected:
    CImageTreeNode(const CImageTreeNode& source, CTreeNode* newParent);
};

} // namespace tvx::treeNode
