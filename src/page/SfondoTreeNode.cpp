#include "page/SfondoTreeNode.h"

#include <tinyxml.h>

#include <cmath>

namespace tvx::treeNode {

CSfondoTreeNode::CSfondoTreeNode(CTreeNode* parent) : CTreeNode(kTagSfondo, parent) {}

CSfondoTreeNode::CSfondoTreeNode(const TiXmlElement& element, CTreeNode* parent) : CTreeNode(element, parent)
{
    ReadFloatAttribute(element, "red", red);
    ReadFloatAttribute(element, "green", green);
    ReadFloatAttribute(element, "blue", blue);
}

CSfondoTreeNode::CSfondoTreeNode(const CSfondoTreeNode& source, CTreeNode* newParent)
    : CTreeNode(source, newParent), red(source.red), green(source.green), blue(source.blue)
{
}

CSfondoTreeNode::~CSfondoTreeNode() = default;

std::unique_ptr<CTreeNode> CSfondoTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CSfondoTreeNode> copy(new CSfondoTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

void CSfondoTreeNode::WriteAttributes(TiXmlElement& element)
{
    WriteFloatAttribute(element, "red", red);
    WriteFloatAttribute(element, "green", green);
    WriteFloatAttribute(element, "blue", blue);
}

void CSfondoTreeNode::RotateBy(float angle)
{
    if (CTreeNode* picture = GetPicture()) {
        picture->RotateBy(angle);
        FitPicture();
    }
}

void CSfondoTreeNode::SetRotation(float radians)
{
    if (CTreeNode* picture = GetPicture()) {
        picture->SetRotation(radians);
        FitPicture();
    }
}

CImgColor* CSfondoTreeNode::GetColor() { return HasPicture() ? GetPicture()->GetColor() : nullptr; }

void CSfondoTreeNode::ApplyColor(const CImgColor& color, bool transient)
{
    if (CTreeNode* picture = GetPicture())
        picture->ApplyColor(color, transient);
}

void CSfondoTreeNode::SetAlpha(float alpha, bool transient)
{
    if (CTreeNode* picture = GetPicture())
        picture->SetAlpha(alpha, transient);
}

void CSfondoTreeNode::RefreshColor()
{
    if (CTreeNode* picture = GetPicture())
        picture->RefreshColor();
}

void CSfondoTreeNode::Draw(int pass)
{
    if (CTreeNode* picture = GetPicture())
        picture->Draw(pass);
}

void CSfondoTreeNode::SetPicture(std::unique_ptr<CTreeNode> picture)
{
    if (!picture)
        return;
    picture->SetPosition(0.0f, 0.0f);
    picture->SetRotation(0.0f);
    if (HasPicture())
        ReplaceChild(0, std::move(picture));
    else
        InsertChild(0, std::move(picture));
    FitPicture();
}

void CSfondoTreeNode::FitPicture()
{
    CTreeNode* picture = GetPicture();
    if (!picture)
        return;
    float a = std::fabs(picture->GetRotation());
    if (a > 6.2831855f)
        a -= 6.2831855f;
    const bool upright = std::fabs(a - 1.5707964f) <= 0.017453292f || std::fabs(a - 4.712389f) <= 0.017453292f;
    const float targetW = upright ? 1.0f : 2.0f, targetH = upright ? 2.0f : 1.0f;
    const float bw = picture->GetBaseWidth(), bh = picture->GetBaseHeight();
    picture->SetScale(bw > 0.0f ? targetW / bw : targetW, bh > 0.0f ? targetH / bh : targetH);
}

} // namespace tvx::treeNode
