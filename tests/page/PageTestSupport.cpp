#include "PageTestSupport.h"

#include "page/EffectTreeNode.h"
#include "page/ImgTreeNode.h"
#include "page/PlaceholderTreeNode.h"

namespace tvx::treeNode::test {

std::string ChildNames(const CTreeNode& node)
{
    std::string names;
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
        const CTreeNode* child = node.Child(i);
        const std::string* name = nullptr;
        if (const auto* p = dynamic_cast<const CPlaceholderTreeNode*>(child))
            name = p->Attribute("name");
        else if (const auto* picture = dynamic_cast<const CImgTreeNode*>(child))
            name = &picture->GetName();
        else if (const auto* effect = dynamic_cast<const CEffectTreeNode*>(child))
            name = &effect->GetName();
        if (!names.empty())
            names += ' ';
        names += name ? *name : "-";
    }
    return names;
}

} // namespace tvx::treeNode::test
