#include "page/PaginaTreeNode.h"

#include "page/MatrimonioTreeNode.h"

#include <tinyxml.h>

#include <algorithm>

namespace tvx::treeNode {

CPaginaTreeNode::CPaginaTreeNode(CTreeNode* parent) : CTreeNode(kTagPagina, parent) {}

CPaginaTreeNode::CPaginaTreeNode(const TiXmlElement& element, CTreeNode* parent) : CTreeNode(element, parent) {}

CPaginaTreeNode::CPaginaTreeNode(const CPaginaTreeNode& source, CTreeNode* newParent)
    : CTreeNode(source, newParent)
{
    if (source.background_)
        background_ = source.background_->Clone(this);
}

CPaginaTreeNode::~CPaginaTreeNode()
{
    // The selection list points into the children: forget it before they go.
    selection_.clear();
}

std::unique_ptr<CTreeNode> CPaginaTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CPaginaTreeNode> copy(new CPaginaTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

void CPaginaTreeNode::WriteAttributes(TiXmlElement& element)
{
    unsaved_ = false;
    if (background_)
        background_->SaveXml(element);
}

float CPaginaTreeNode::GetBaseWidth() const
{
    const auto* document = dynamic_cast<const CMatrimonioTreeNode*>(Parent());
    return document ? document->GetAspect() : 2.0f;
}

void CPaginaTreeNode::OnChildSelectionChanged(CTreeNode* node)
{
    if (!node)
        return;
    if (node->IsSelected())
        selection_.push_back(node);
    else
        selection_.erase(std::remove(selection_.begin(), selection_.end(), node), selection_.end());
}

void CPaginaTreeNode::ReleaseDeviceObjects()
{
    if (background_)
        background_->ReleaseDeviceObjects();
    CTreeNode::ReleaseDeviceObjects();
}

void CPaginaTreeNode::OnLostDevice()
{
    if (background_)
        background_->OnLostDevice();
    CTreeNode::OnLostDevice();
}

void CPaginaTreeNode::OnResetDevice()
{
    if (background_)
        background_->OnResetDevice();
    CTreeNode::OnResetDevice();
}

void CPaginaTreeNode::AdoptBackground()
{
    if (ChildCount() > 0 && Child(0)->Tag() == kTagSfondo)
        background_ = TakeChild(Child(0));
}

void CPaginaTreeNode::SetBackground(std::unique_ptr<CTreeNode> background)
{
    if (background && background->Tag() != kTagSfondo)
        return;
    if (background)
        SetParentOf(*background);
    background_ = std::move(background);
}

void CPaginaTreeNode::AddToClipboard(std::unique_ptr<CTreeNode> node)
{
    if (node)
        clipboard_.push_back(std::move(node));
}

} // namespace tvx::treeNode
