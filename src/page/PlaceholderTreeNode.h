#pragma once
// Stand-in for the node kinds whose own classes are not built yet (picture,
// image, frame, group, effect, background, text): it keeps every attribute of
// its element, in order and as written, and its accepted children, so that a
// template survives a load and save unchanged. Attributes that the kind reads
// as floats are checked: a value that is not finite ("nan", "inf", "1e39") is
// dropped, as the real kinds never store or write one.

#include "page/TreeNode.h"

#include <string>
#include <utility>
#include <vector>

namespace tvx::treeNode {

class CPlaceholderTreeNode : public CTreeNode {
public:
    CPlaceholderTreeNode(const TiXmlElement& element, CTreeNode* parent);
    CPlaceholderTreeNode(const std::string& tag, CTreeNode* parent);
    ~CPlaceholderTreeNode() override = default;

    void WriteAttributes(TiXmlElement& element) override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;

    // The kept attributes in element order ("locked" is the node's flag).
    const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attributes_; }
    // The kept text of one attribute; null when absent.
    const std::string* Attribute(const std::string& name) const;
    void SetAttribute(const std::string& name, const std::string& value);

    // Whether the kind reads the attribute as a float.
    static bool IsFloatAttribute(const std::string& tag, const std::string& name);
    // Whether the kind writes "locked".
    static bool WritesLocked(const std::string& tag);

protected:
    CPlaceholderTreeNode(const CPlaceholderTreeNode& source, CTreeNode* newParent);

private:
    std::vector<std::pair<std::string, std::string>> attributes_;
    int lockedPosition_ = -1;  // where "locked" stood among the attributes
};

} // namespace tvx::treeNode
