#include "PageTestSupport.h"

#include "page/PlaceholderTreeNode.h"

namespace tvx::treeNode::test {

std::string ChildNames(const CTreeNode& node)
{
    std::string names;
    for (std::size_t i = 0; i < node.ChildCount(); ++i) {
        const auto* p = dynamic_cast<const CPlaceholderTreeNode*>(node.Child(i));
        const std::string* name = p ? p->Attribute("name") : nullptr;
        if (!names.empty())
            names += ' ';
        names += name ? *name : "-";
    }
    return names;
}

} // namespace tvx::treeNode::test
