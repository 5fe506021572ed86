#include "page/PlaceholderTreeNode.h"

#include "app/NumberText.h"

#include <tinyxml.h>

#include <cmath>
#include <initializer_list>

namespace tvx::treeNode {
namespace {

bool OneOf(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

bool IsFiniteFloatText(const std::string& value)
{
    const auto scanned = app::ScanDouble(value.c_str());
    return !scanned || std::isfinite(static_cast<float>(*scanned));
}

} // namespace

bool CPlaceholderTreeNode::IsFloatAttribute(const std::string& tag, const std::string& name)
{
    if (IsPictureTag(tag))
        return OneOf(name, {"pos_x", "pos_y", "scale_x", "scale_y", "rotation", "red", "green", "blue",
                            "brightness", "contrast", "saturation", "alpha"});
    if (tag == kTagSfondo)
        return OneOf(name, {"red", "green", "blue"});
    if (tag == kTagTesto)
        return OneOf(name, {"pos_x", "pos_y", "scale_x", "scale_y", "scale_z", "rotation_x", "rotation_y",
                            "rotation", "alpha", "specular_highlights", "light_distance", "light_position"});
    return false;
}

bool CPlaceholderTreeNode::WritesLocked(const std::string& tag)
{
    return IsItemTag(tag);
}

CPlaceholderTreeNode::CPlaceholderTreeNode(const TiXmlElement& element, CTreeNode* parent)
    : CTreeNode(element, parent)
{
    for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
        const std::string name = a->Name();
        const std::string value = a->ValueStr();
        if (name == "locked") {
            if (lockedPosition_ < 0)
                lockedPosition_ = static_cast<int>(attributes_.size());
            continue;
        }
        if (IsFloatAttribute(Tag(), name) && !IsFiniteFloatText(value))
            continue;
        attributes_.emplace_back(name, value);
    }
    if (Tag() == kTagCornice || Tag() == kTagGruppo)
        SetGroupBound(true);
}

CPlaceholderTreeNode::CPlaceholderTreeNode(const std::string& tag, CTreeNode* parent) : CTreeNode(tag, parent)
{
    if (tag == kTagCornice || tag == kTagGruppo)
        SetGroupBound(true);
}

CPlaceholderTreeNode::CPlaceholderTreeNode(const CPlaceholderTreeNode& source, CTreeNode* newParent)
    : CTreeNode(source, newParent), attributes_(source.attributes_), lockedPosition_(source.lockedPosition_)
{
}

std::unique_ptr<CTreeNode> CPlaceholderTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CPlaceholderTreeNode> copy(new CPlaceholderTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

const std::string* CPlaceholderTreeNode::Attribute(const std::string& name) const
{
    for (const auto& [n, v] : attributes_)
        if (n == name)
            return &v;
    return nullptr;
}

void CPlaceholderTreeNode::SetAttribute(const std::string& name, const std::string& value)
{
    if (IsFloatAttribute(Tag(), name) && !IsFiniteFloatText(value))
        return;
    for (auto& [n, v] : attributes_) {
        if (n == name) {
            v = value;
            return;
        }
    }
    attributes_.emplace_back(name, value);
}

void CPlaceholderTreeNode::WriteAttributes(TiXmlElement& element)
{
    const bool writesLocked = WritesLocked(Tag());
    const std::size_t lockedAt =
        lockedPosition_ >= 0 ? static_cast<std::size_t>(lockedPosition_) : attributes_.size();
    for (std::size_t i = 0; i <= attributes_.size(); ++i) {
        if (i == lockedAt && writesLocked)
            CTreeNode::WriteAttributes(element);
        if (i < attributes_.size())
            element.SetAttribute(attributes_[i].first, attributes_[i].second);
    }
}

} // namespace tvx::treeNode
