#include "page/TreeNode.h"

#include "app/NumberText.h"
#include "render/D3DObj.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>

namespace tvx::treeNode {

const std::string kTagImmagine = "immagine";
const std::string kTagGruppo = "gruppo";
const std::string kTagTesto = "testo";
const std::string kTagEffetto = "effetto";
const std::string kTagSfondo = "sfondo";
const std::string kTagPagina = "pagina";
const std::string kTagMatrimonio = "matrimonio";
const std::string kTagCornice = "cornice";
const std::string kTagImage = "image";

bool IsItemTag(const std::string& tag)
{
    return tag == kTagImmagine || tag == kTagImage || tag == kTagCornice || tag == kTagGruppo ||
           tag == kTagTesto;
}

bool IsPictureTag(const std::string& tag)
{
    return tag == kTagImmagine || tag == kTagImage || tag == kTagCornice || tag == kTagGruppo;
}

void CBoundingBox::Merge(const CBoundingBox& o)
{
    minX = std::min(minX, o.minX);
    minY = std::min(minY, o.minY);
    maxX = std::max(maxX, o.maxX);
    maxY = std::max(maxY, o.maxY);
}

void CBoundingBox::Add(float x, float y)
{
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
}

D3DXVECTOR2 RotatePoint(const D3DXVECTOR2& v, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return D3DXVECTOR2(v.x * c - v.y * s, v.x * s + v.y * c);
}


// ---- construction ----

CTreeNode::CTreeNode(const std::string& tag, CTreeNode* parent) : parent_(parent), tag_(tag) {}

CTreeNode::CTreeNode(const TiXmlElement& element, CTreeNode* parent)
    : parent_(parent), tag_(element.ValueStr())
{
    int locked = 0;
    locked_ = ReadIntAttribute(element, "locked", locked) && locked != 0;
}

CTreeNode::CTreeNode(const CTreeNode& source, CTreeNode* newParent)
    : parent_(newParent), tag_(source.tag_), locked_(source.locked_), groupBound_(source.groupBound_)
{
}

CTreeNode::~CTreeNode() = default;

void CTreeNode::CopyChildrenFrom(const CTreeNode& source)
{
    children_.reserve(source.children_.size());
    for (const auto& child : source.children_)
        if (auto copy = child->Clone(this))
            children_.push_back(std::move(copy));
}

std::unique_ptr<CTreeNode> CTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CTreeNode> copy(new CTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

// ---- XML ----

void CTreeNode::SaveXml(TiXmlNode& parent)
{
    TiXmlNode* appended = parent.LinkEndChild(new TiXmlElement(tag_));
    TiXmlElement* element = appended->ToElement();
    WriteAttributes(*element);
    for (const auto& child : children_)
        child->SaveXml(*element);
}

void CTreeNode::WriteAttributes(TiXmlElement& element)
{
    WriteIntAttribute(element, "locked", locked_ ? 1 : 0);
}

bool CTreeNode::ReadFloatAttribute(const TiXmlElement& element, const char* name, float& target)
{
    double value = 0.0;
    if (const char* text = element.Attribute(name))
        value = app::ScanDouble(text).value_or(0.0);
    const float f = static_cast<float>(value);
    if (!std::isfinite(f))
        return false;
    target = f;
    return true;
}

bool CTreeNode::ReadIntAttribute(const TiXmlElement& element, const char* name, int& target)
{
    const char* text = element.Attribute(name);
    if (!text)
        return false;
    const auto value = app::ScanInt(text);
    if (!value)
        return false;
    target = *value;
    return true;
}

void CTreeNode::WriteFloatAttribute(TiXmlElement& element, const char* name, float value)
{
    if (std::isfinite(value))
        element.SetAttribute(name, app::FormatFixed6(value));
}

void CTreeNode::WriteIntAttribute(TiXmlElement& element, const char* name, int value)
{
    element.SetAttribute(name, std::to_string(value));
}

void CTreeNode::ReadChildElements(const TiXmlElement& element)
{
    for (const TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (!AcceptsChild(child->ValueStr(), children_.size()))
            continue;
        if (auto node = CreateTreeNodeFromXml(*child, this))
            AddChild(std::move(node), true);
    }
    OnChildElementsRead();
}

bool CTreeNode::AcceptsChild(const std::string&, std::size_t) const
{
    // Every element of a known kind is kept where it stands, also where its
    // parent does not draw it (a second effect, an effect in a frame, a late
    // background), so that loading and saving a template loses nothing.
    return true;
}

// ---- hit tests and forwarding ----

bool CTreeNode::HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked)
{
    bool hit = false;
    for (const auto& child : children_)
        hit = child->HitTestRect(x1, y1, x2, y2, result, includeLocked) || hit;
    return hit;
}

bool CTreeNode::HitTestPoint(float x, float y, NodeList* result, bool includeLocked)
{
    bool hit = false;
    for (const auto& child : children_)
        hit = child->HitTestPoint(x, y, result, includeLocked) || hit;
    return hit;
}

void CTreeNode::MoveZOrder(bool forward)
{
    if (!parent_)
        return;
    const int index = parent_->IndexOfChild(this);
    if (index < 0)
        return;
    const int target = forward ? index + 1 : index - 1;
    if (target < 0 || target >= static_cast<int>(parent_->children_.size()))
        return;
    if (parent_->children_[static_cast<std::size_t>(target)]->IsSelected())
        return;
    parent_->SwapChildren(static_cast<std::size_t>(index), static_cast<std::size_t>(target));
}

void CTreeNode::ScaleBy(float fx, float fy)
{
    for (const auto& child : children_)
        child->ScaleBy(fx, fy);
}

void CTreeNode::SetScale(float sx, float sy)
{
    for (const auto& child : children_)
        child->SetScale(sx, sy);
}

void CTreeNode::RotateBy(float angle)
{
    for (const auto& child : children_)
        child->RotateBy(angle);
}

void CTreeNode::MoveBy(float dx, float dy)
{
    for (const auto& child : children_)
        child->MoveBy(dx, dy);
}

void CTreeNode::SetPosition(float x, float y)
{
    for (const auto& child : children_)
        child->SetPosition(x, y);
}

void CTreeNode::Draw(int pass)
{
    for (const auto& child : children_) {
        // A print that already misses a picture fails: nothing more is drawn.
        if (HasPrintFailed())
            return;
        child->Draw(pass);
    }
}

// ---- children ----

void CTreeNode::AddChild(std::unique_ptr<CTreeNode> node, bool atEnd)
{
    if (!node)
        return;
    node->parent_ = this;
    if (atEnd || children_.empty())
        children_.push_back(std::move(node));
    else
        children_.insert(children_.begin(), std::move(node));
}

std::unique_ptr<CTreeNode> CTreeNode::TakeChild(CTreeNode* child)
{
    const int index = IndexOfChild(child);
    if (index < 0)
        return nullptr;
    std::unique_ptr<CTreeNode> taken = std::move(children_[static_cast<std::size_t>(index)]);
    children_.erase(children_.begin() + index);
    return taken;
}

std::unique_ptr<CTreeNode> CTreeNode::ReplaceChild(std::size_t index, std::unique_ptr<CTreeNode> node)
{
    if (index >= children_.size() || !node)
        return nullptr;
    node->parent_ = this;
    std::swap(children_[index], node);
    return node;
}

void CTreeNode::InsertChild(std::size_t index, std::unique_ptr<CTreeNode> node)
{
    if (!node)
        return;
    node->parent_ = this;
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
}

void CTreeNode::SwapChildren(std::size_t a, std::size_t b)
{
    if (a < children_.size() && b < children_.size())
        std::swap(children_[a], children_[b]);
}

int CTreeNode::IndexOfChild(const CTreeNode* child) const
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child)
            return static_cast<int>(i);
    return -1;
}

bool CTreeNode::ToggleSelected()
{
    const bool old = selected_;
    SetSelected(!old);
    return old;
}

void CTreeNode::SelectAll(bool flag)
{
    for (const auto& child : children_)
        child->SetSelected(flag);
}

void CTreeNode::UpdateSelectionFrame() {}
int CTreeNode::HitTestHandles(float, float) { return 0; }
float CTreeNode::GetX() const { return 0.0f; }
float CTreeNode::GetY() const { return 0.0f; }
float CTreeNode::GetBaseHeight() const { return 0.0f; }
float CTreeNode::GetBaseWidth() const { return 0.0f; }
float CTreeNode::GetScaleX() const { return 1.0f; }
float CTreeNode::GetScaleY() const { return 1.0f; }
float CTreeNode::GetRotation() const { return 1.0f; }

void CTreeNode::DragHandle(int handle, float dx, float dy, bool keepAspect)
{
    for (const auto& child : children_)
        child->DragHandle(handle, dx, dy, keepAspect);
}

void CTreeNode::HandleScaleFactors(int, float newX, float newY, float oldX, float oldY, float& fx,
                                   float& fy) const
{
    const float cx = GetX(), cy = GetY();
    const float sx = GetScaleX() != 0.0f ? GetScaleX() : 1.0f;
    const float sy = GetScaleY() != 0.0f ? GetScaleY() : 1.0f;
    const float dividerX = GetBaseWidth() * sx;
    const float dividerY = GetBaseHeight() * sy;
    fx = dividerX != 0.0f ? std::fabs(newX - oldX) / dividerX : 0.0f;
    fy = dividerY != 0.0f ? std::fabs(newY - oldY) / dividerY : 0.0f;
    fx = std::fabs(newX - cx) < std::fabs(oldX - cx) ? 1.0f - fx : 1.0f + fx;
    fy = std::fabs(newY - cy) < std::fabs(oldY - cy) ? 1.0f - fy : 1.0f + fy;
    if (fx == 0.0f)
        fx = 1.0f;
    if (fy == 0.0f)
        fy = 1.0f;
}

float CTreeNode::HandleRotation(float newX, float newY, float oldX, float oldY)
{
    d3d9::D3DXVECTOR3 centre(GetX(), GetY(), 0.0f), p = centre;
    // The centre as the view shows it (zoom, then pan).
    if (CD3DObj* device = GetD3D())
        d3d9::D3DXVec3TransformCoord(&p, &centre, &device->GetView());
    const double ux = newX - p.x, uy = newY - p.y;
    const double vx = oldX - p.x, vy = oldY - p.y;
    const double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
    if (lengths == 0.0)
        return 0.0f;
    // Rounding can carry the cosine just past +-1, where acos has no value:
    // a half turn would then read as none.
    const double cosine = std::clamp((ux * vx + uy * vy) / lengths, -1.0, 1.0);
    double angle = std::acos(cosine);
    if (std::isnan(angle))
        angle = 0.0;
    return static_cast<float>(ux * vy - vx * uy <= 0.0 ? angle : -angle);
}

void CTreeNode::GetBoundingBox(CBoundingBox& box, bool selectedOnly)
{
    box = CBoundingBox();
    for (const auto& child : children_) {
        if (selectedOnly && !child->IsSelected())
            continue;
        CBoundingBox childBox;
        child->GetBoundingBox(childBox, false);
        box.Merge(childBox);
    }
}

int CTreeNode::CountSelected() const
{
    return static_cast<int>(std::count_if(children_.begin(), children_.end(),
                                          [](const auto& c) { return c->IsSelected(); }));
}

void CTreeNode::SetRotation(float radians)
{
    for (const auto& child : children_)
        child->SetRotation(radians);
}

// ---- colour ----

CImgColor* CTreeNode::GetColor() { return nullptr; }

void CTreeNode::ApplyColor(const CImgColor& color, bool transient)
{
    for (const auto& child : children_)
        child->ApplyColor(color, transient);
}

void CTreeNode::SetAlpha(float alpha, bool transient)
{
    for (const auto& child : children_)
        child->SetAlpha(alpha, transient);
}

CImgColor CTreeNode::InheritedColor() const
{
    std::vector<CTreeNode*> chain;
    for (CTreeNode* p = parent_; p && p->PassesColorToChildren(); p = p->parent_)
        chain.push_back(p);
    CImgColor inherited;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CImgColor* own = (*it)->GetColor();
        CImgColor combined = own ? *own : CImgColor();
        combined.Combine(inherited);
        inherited = combined;
    }
    return inherited;
}

void CTreeNode::RefreshColor()
{
    for (const auto& child : children_)
        child->RefreshColor();
}

// ---- questions passed up ----

CD3DObj* CTreeNode::GetD3D() { return parent_ ? parent_->GetD3D() : nullptr; }

void CTreeNode::OnLostDevice()
{
    for (const auto& child : children_)
        child->OnLostDevice();
}

void CTreeNode::OnResetDevice()
{
    for (const auto& child : children_)
        child->OnResetDevice();
}

bool CTreeNode::IsInteractive() { return parent_ ? parent_->IsInteractive() : true; }

void CTreeNode::BeginChange()
{
    if (parent_)
        parent_->BeginChange();
}

void CTreeNode::MakeScaleUniform()
{
    for (const auto& child : children_)
        if (child->IsFree())
            child->MakeScaleUniform();
}

void CTreeNode::CollectByTag(const std::string& tag, NodeList& list)
{
    for (const auto& child : children_) {
        if (child->tag_ == tag)
            list.push_back(child.get());
        child->CollectByTag(tag, list);
    }
}

void CTreeNode::SetSelected(bool flag)
{
    if (flag == selected_)
        return;
    selected_ = flag;
    if (parent_)
        parent_->OnChildSelectionChanged(this);
}

void CTreeNode::OnChildSelectionChanged(CTreeNode* node)
{
    if (parent_)
        parent_->OnChildSelectionChanged(node);
}

void CTreeNode::OnPictureLoadFailed(const std::string& name)
{
    if (parent_)
        parent_->OnPictureLoadFailed(name);
}

bool CTreeNode::HasPrintFailed() { return parent_ ? parent_->HasPrintFailed() : false; }

bool CTreeNode::UseBookmarkNumbers() { return parent_ ? parent_->UseBookmarkNumbers() : false; }
int CTreeNode::NextBookmarkNumber() { return parent_ ? parent_->NextBookmarkNumber() : 0; }
void CTreeNode::SetLocked(bool flag) { locked_ = flag; }
bool CTreeNode::IsGroupBound() const { return groupBound_; }
bool CTreeNode::IsFree() const { return !(parent_ && parent_->IsGroupBound()); }

void CTreeNode::ReleaseDeviceObjects()
{
    for (const auto& child : children_)
        child->ReleaseDeviceObjects();
}

} // namespace tvx::treeNode
