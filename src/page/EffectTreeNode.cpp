#include "page/EffectTreeNode.h"

#include "app/ResolvePath.h"
#include "image/IplImage.h"

#include <tinyxml.h>

namespace tvx::treeNode {

CEffectTreeNode::CEffectTreeNode(const TiXmlElement& element, CTreeNode* parent) : CTreeNode(element, parent)
{
    if (const char* name = element.Attribute("name"))
        name_ = name;
    ReadIntAttribute(element, "rotate", rotate_);
    ReadIntAttribute(element, "mirror", mirror_);
    int pers = 0;
    pers_ = ReadIntAttribute(element, "pers", pers) && pers == 1;
}

CEffectTreeNode::CEffectTreeNode(const std::string& name, CTreeNode* parent)
    : CTreeNode(kTagEffetto, parent), name_(name)
{
}

CEffectTreeNode::CEffectTreeNode(const CEffectTreeNode& source, CTreeNode* newParent)
    : CTreeNode(source, newParent), name_(source.name_), rotate_(source.rotate_), mirror_(source.mirror_),
      pers_(source.pers_)
{
}

CEffectTreeNode::~CEffectTreeNode() = default;

std::unique_ptr<CTreeNode> CEffectTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CEffectTreeNode> copy(new CEffectTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

void CEffectTreeNode::WriteAttributes(TiXmlElement& element)
{
    element.SetAttribute("name", name_);
    WriteIntAttribute(element, "rotate", rotate_);
    WriteIntAttribute(element, "mirror", mirror_);
    if (pers_)
        WriteIntAttribute(element, "pers", 1);
}

void CEffectTreeNode::LoadEffectImage()
{
    if (loaded_)
        return;
    image_ = std::make_unique<image::CIplImage>();
    // A name that would leave the effect folder resolves to nothing and
    // loads nothing; the node still counts as loaded, so it is not retried.
    const std::string path = app::ResolvePath(app::ResolveEffect, name_);
    if (!path.empty())
        image_->Load(path, 2, 1, false, false, nullptr);
    loaded_ = true;
}

void CEffectTreeNode::ReleaseDeviceObjects()
{
    image_.reset();
    loaded_ = false;
    CTreeNode::ReleaseDeviceObjects();
}

} // namespace tvx::treeNode
