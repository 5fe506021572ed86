#include "page/PaginaTreeNode.h"

#include "page/ContainerTreeNode.h"
#include "page/GruppoTreeNode.h"
#include "page/ImgTreeNode.h"
#include "page/MatrimonioTreeNode.h"
#include "page/SfondoTreeNode.h"
#include "render/D3DObj.h"

#include <QApplication>
#include <QColorDialog>

#include <tinyxml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tvx::treeNode {
namespace {

bool IsWithin(const CTreeNode* node, const CTreeNode* root)
{
    for (; node; node = node->Parent())
        if (node == root)
            return true;
    return false;
}

// The whole bounding box of a node, selected or not.
CBoundingBox BoxOf(CTreeNode* node)
{
    CBoundingBox box;
    node->GetBoundingBox(box, false);
    return box;
}

// Qt's colour dialog over the active window, fully open, with the custom
// colours of this run.
bool QtColorChooser(unsigned& rgb)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    static std::array<QRgb, 16> customColors = [] {
        std::array<QRgb, 16> colors;
        colors.fill(qRgb(255, 255, 255));
        return colors;
    }();
    for (int i = 0; i < 16; ++i)
        QColorDialog::setCustomColor(i, QColor::fromRgb(customColors[static_cast<std::size_t>(i)]));
    const QColor start = QColor::fromRgb(static_cast<QRgb>(0xFF000000u | rgb));
    const QColor chosen = QColorDialog::getColor(start, QApplication::activeWindow());
    for (int i = 0; i < 16; ++i)
        customColors[static_cast<std::size_t>(i)] = QColorDialog::customColor(i).rgb();
    if (!chosen.isValid())
        return false;
    rgb = static_cast<unsigned>(chosen.rgb()) & 0xFFFFFFu;
    return true;
}

CPaginaTreeNode::ColorChooser& Chooser()
{
    static CPaginaTreeNode::ColorChooser chooser;
    return chooser;
}

} // namespace

unsigned ColorFloatToByte(float value)
{
    const float v = value * 255.0f;
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255u : static_cast<unsigned>(v);
}

float ColorByteToFloat(unsigned value) { return std::min(static_cast<float>(value) / 255.0f, 1.0f); }

void CPaginaTreeNode::SetColorChooser(ColorChooser chooser) { Chooser() = std::move(chooser); }

// ---- construction ----

CPaginaTreeNode::CPaginaTreeNode(CTreeNode* parent) : CTreeNode(kTagPagina, parent) {}

CPaginaTreeNode::CPaginaTreeNode(const TiXmlElement& element, CTreeNode* parent) : CTreeNode(element, parent) {}

CPaginaTreeNode::CPaginaTreeNode(const CPaginaTreeNode& source, CTreeNode* newParent)
    : CTreeNode(source, newParent)
{
    if (source.background_)
        SetBackground(source.background_->Clone(this));
}

CPaginaTreeNode::~CPaginaTreeNode()
{
    if (quad_)
        quad_->Release();
    // The selection list points into the children: forget it before they go.
    selection_.clear();
    activeHandleNode_ = nullptr;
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

// ---- selection list ----

void CPaginaTreeNode::OnChildSelectionChanged(CTreeNode* node)
{
    if (!node)
        return;
    if (node->IsSelected())
        selection_.push_back(node);
    else
        selection_.erase(std::remove(selection_.begin(), selection_.end(), node), selection_.end());
    if (activeHandleNode_ == node && !node->IsSelected())
        activeHandleNode_ = nullptr;
}

std::vector<CTreeNode*> CPaginaTreeNode::SelectedDirectChildren() const
{
    std::vector<CTreeNode*> nodes;
    for (std::size_t i = 0; i < ChildCount(); ++i)
        if (Child(i)->IsSelected())
            nodes.push_back(Child(i));
    return nodes;
}

template <typename Fn>
void CPaginaTreeNode::ForAllFree(Fn fn)
{
    if (selection_.empty())
        return;
    BeginChange();
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        if (node->IsFree())
            fn(node);
}

template <typename Fn>
void CPaginaTreeNode::ForOthers(std::size_t minimum, Fn fn)
{
    if (selection_.size() < minimum || selection_.empty())
        return;
    BeginChange();
    const NodeList nodes = selection_;
    CTreeNode* reference = nodes.back();
    for (std::size_t i = nodes.size() - 1; i-- > 0;)
        if (nodes[i]->IsFree())
            fn(nodes[i], reference);
}

void CPaginaTreeNode::MoveSelectedBy(float dx, float dy, bool takeSnapshot)
{
    if (takeSnapshot)
        BeginChange();
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        if (node->IsFree())
            node->MoveBy(dx, dy);
}

void CPaginaTreeNode::RotateSelected(float angle, bool takeSnapshot)
{
    if (takeSnapshot)
        BeginChange();
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        if (node->IsFree())
            node->RotateBy(angle);
}

void CPaginaTreeNode::MoveBy(float dx, float dy) { MoveSelectedBy(dx, dy, true); }
void CPaginaTreeNode::RotateBy(float angle) { RotateSelected(angle, true); }

void CPaginaTreeNode::ScaleBy(float fx, float fy)
{
    BeginChange();
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        if (node->IsFree())
            node->ScaleBy(fx, fy);
}

void CPaginaTreeNode::SetRotation(float radians)
{
    BeginChange();
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        if (node->IsFree())
            node->SetRotation(radians);
}

void CPaginaTreeNode::MakeScaleUniform()
{
    BeginChange();
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        if (node->IsFree())
            node->MakeScaleUniform();
}

void CPaginaTreeNode::DragHandle(int handle, float dx, float dy, bool keepAspect)
{
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        if (node->IsFree())
            node->DragHandle(handle, dx, dy, keepAspect);
}

void CPaginaTreeNode::SetLocked(bool flag)
{
    BeginChange();
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        node->SetLocked(flag);
}

void CPaginaTreeNode::MoveZOrder(bool forward)
{
    BeginChange();
    const NodeList nodes = selection_;
    if (forward) {
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            if ((*it)->IsFree())
                (*it)->MoveZOrder(true);
    } else {
        for (CTreeNode* node : nodes)
            if (node->IsFree())
                node->MoveZOrder(false);
    }
}

int CPaginaTreeNode::HitTestHandles(float x, float y)
{
    activeHandleNode_ = nullptr;
    for (CTreeNode* node : selection_) {
        if (const int handle = node->HitTestHandles(x, y)) {
            activeHandleNode_ = node;
            return handle;
        }
    }
    return 0;
}

int CPaginaTreeNode::CountSelection(bool directChildren) const
{
    return directChildren ? CountSelected() : static_cast<int>(selection_.size());
}

void CPaginaTreeNode::SelectAllChildren(bool flag)
{
    if (flag) {
        for (std::size_t i = 0; i < ChildCount(); ++i)
            Child(i)->SetSelected(true);
        return;
    }
    const NodeList nodes = selection_;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        (*it)->SetSelected(false);
    selection_.clear();
}

void CPaginaTreeNode::SelectByBookmark(int number)
{
    NodeList pictures;
    CollectByTag(kTagImmagine, pictures);
    for (CTreeNode* node : pictures)
        if (auto* picture = dynamic_cast<CImgTreeNode*>(node); picture && picture->GetBookmark() == number)
            picture->SetSelected(true);
}

bool CPaginaTreeNode::IsSingleContainerSelected() const
{
    const CTreeNode* first = GetFirstSelected();
    return CountSelected() == 1 && first && (first->Tag() == kTagGruppo || first->Tag() == kTagCornice);
}

bool CPaginaTreeNode::IsSingleTextSelected() const
{
    const CTreeNode* first = GetFirstSelected();
    return CountSelected() == 1 && first && first->Tag() == kTagTesto;
}

// ---- colour ----

CImgColor* CPaginaTreeNode::GetColor()
{
    return CountSelected() == 1 && !selection_.empty() ? selection_.front()->GetColor() : nullptr;
}

void CPaginaTreeNode::ApplyColor(const CImgColor& color, bool transient)
{
    if (selection_.empty())
        return;
    BeginChange();
    if (selection_.size() == 1) {
        selection_.front()->ApplyColor(color, transient);
        return;
    }
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes) {
        if (!node->IsFree())
            continue;
        if (const CImgColor* own = node->GetColor()) {
            CImgColor combined = *own;
            combined.Combine(color);
            node->ApplyColor(combined, transient);
        } else {
            node->ApplyColor(color, transient);
        }
    }
}

void CPaginaTreeNode::SetAlpha(float alpha, bool transient)
{
    if (selection_.empty())
        return;
    BeginChange();
    if (selection_.size() == 1) {
        selection_.front()->SetAlpha(alpha, transient);
        return;
    }
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes) {
        if (!node->IsFree())
            continue;
        const CImgColor* own = node->GetColor();
        node->SetAlpha(own ? alpha * own->alpha : alpha, transient);
    }
}

void CPaginaTreeNode::RefreshColor()
{
    BeginChange();
    const NodeList nodes = selection_;
    for (CTreeNode* node : nodes)
        if (node->IsFree())
            node->RefreshColor();
}

// ---- device objects ----

namespace {

struct QuadVertex {
    float x, y, z;
    d3d9::D3DCOLOR diffuse;
    float u, v;
};

using d3d9::FAILED;
constexpr d3d9::DWORD kQuadFvf = d3d9::D3DFVF_XYZ | d3d9::D3DFVF_DIFFUSE | d3d9::D3DFVF_TEX1;

} // namespace

void CPaginaTreeNode::OnLostDevice()
{
    if (line_)
        line_->OnLostDevice();
    if (background_)
        background_->OnLostDevice();
    CTreeNode::OnLostDevice();
}

void CPaginaTreeNode::OnResetDevice()
{
    if (line_)
        line_->OnResetDevice();
    if (background_)
        background_->OnResetDevice();
    CTreeNode::OnResetDevice();
}

void CPaginaTreeNode::ReleaseDeviceObjects()
{
    if (quad_)
        quad_->Release();
    quad_ = nullptr;
    line_.reset();
    if (background_)
        background_->ReleaseDeviceObjects();
    CTreeNode::ReleaseDeviceObjects();
}

bool CPaginaTreeNode::CreateOutline()
{
    const float width = GetBaseWidth();
    // The quad follows the page width (the document's page size may change).
    if (quad_ && line_ && quadWidth_ == width)
        return true;
    CD3DObj* owner = GetD3D();
    d3d9::Device9* device = owner ? owner->GetDevice() : nullptr;
    if (!device)
        return false;
    if (!line_ && FAILED(d3d9::D3DXCreateLine(device, line_.out())))
        return false;
    if (!quad_ && FAILED(device->CreateVertexBuffer(4 * sizeof(QuadVertex), 0, kQuadFvf, d3d9::D3DPOOL_MANAGED,
                                                    &quad_, nullptr)))
        return false;
    void* data = nullptr;
    if (FAILED(quad_->Lock(0, 0, &data, 0)) || !data) {
        quad_->Release();
        quad_ = nullptr;
        return false;
    }
    const float a = width / 2.0f;
    const QuadVertex quad[4] = {{-a, 0.5f, 0, 0xFFFFFFFFu, 0, 0},
                                {a, 0.5f, 0, 0xFFFFFFFFu, 1, 0},
                                {-a, -0.5f, 0, 0xFFFFFFFFu, 0, 1},
                                {a, -0.5f, 0, 0xFFFFFFFFu, 1, 1}};
    std::memcpy(data, quad, sizeof quad);
    quad_->Unlock();
    quadWidth_ = width;
    return true;
}

void CPaginaTreeNode::DrawBackground()
{
    if (!CreateOutline())
        return;
    d3d9::Device9* d = GetD3D()->GetDevice();
    d3d9::StateBlock9* saved = nullptr;
    if (FAILED(d->CreateStateBlock(d3d9::D3DSBT_ALL, &saved)))
        return;
    using namespace d3d9;
    d->SetTexture(0, nullptr);
    d->SetFVF(kQuadFvf);
    d->SetStreamSource(0, quad_, 0, sizeof(QuadVertex));
    D3DXMATRIX id;
    D3DXMatrixIdentity(&id);
    d->SetTransform(D3DTS_WORLD, &id);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    const bool lit = background_ && !background_->HasPicture();
    if (lit) {
        // A plain background is the white quad lit by the device's white
        // ambient through a material of the background's colour: the quad has
        // no normal, so only the ambient term counts.
        auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f; };
        D3DMATERIAL9 material;
        material.Diffuse = {unit(background_->red), unit(background_->green), unit(background_->blue), 1.0f};
        material.Ambient = material.Diffuse;
        d->SetMaterial(&material);
        d->SetRenderState(D3DRS_LIGHTING, 1);
    } else {
        d->SetRenderState(D3DRS_LIGHTING, 0);
    }
    // The quad is the page itself: opaque whatever alpha the lighting gives.
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    if (lit)
        d->SetRenderState(D3DRS_LIGHTING, 0);
    if (background_ && background_->HasPicture())
        background_->Draw(0);
    saved->Apply();
    saved->Release();
}

void CPaginaTreeNode::DrawOutline()
{
    if (!outlineVisible_ || !quad_ || !line_)
        return;
    using namespace d3d9;
    Device9* d = GetD3D()->GetDevice();
    D3DXMATRIX view, projection, m;
    if (FAILED(d->GetTransform(D3DTS_VIEW, &view)) || FAILED(d->GetTransform(D3DTS_PROJECTION, &projection)))
        return;
    D3DXMatrixMultiply(&m, &view, &projection);
    const float a = quadWidth_ / 2.0f;
    const D3DXVECTOR3 centre[2] = {D3DXVECTOR3(0, 0.5f, 0), D3DXVECTOR3(0, -0.5f, 0)};
    const D3DXVECTOR3 border[5] = {D3DXVECTOR3(-a, 0.5f, 0), D3DXVECTOR3(a, 0.5f, 0), D3DXVECTOR3(a, -0.5f, 0),
                                   D3DXVECTOR3(-a, -0.5f, 0), D3DXVECTOR3(-a, 0.5f, 0)};
    constexpr D3DCOLOR black = 0xFF000000u;
    line_->Begin();
    line_->DrawTransform(centre, 2, &m, black);
    line_->DrawTransform(border, 5, &m, black);
    line_->End();
}

void CPaginaTreeNode::Draw(int pass)
{
    DrawBackground();
    CTreeNode::Draw(pass);
    DrawOutline();
}

// ---- background ----

void CPaginaTreeNode::AdoptBackground()
{
    if (ChildCount() > 0 && Child(0)->Tag() == kTagSfondo)
        SetBackground(TakeChild(Child(0)));
}

void CPaginaTreeNode::SetBackground(std::unique_ptr<CTreeNode> background)
{
    if (!background) {
        background_.reset();
        return;
    }
    auto* sfondo = dynamic_cast<CSfondoTreeNode*>(background.get());
    if (!sfondo)
        return;
    background.release();
    background_.reset(sfondo);
    SetParentOf(*background_);
}

void CPaginaTreeNode::RemoveBackground()
{
    if (!background_)
        return;
    BeginChange();
    background_.reset();
}

void CPaginaTreeNode::RotateBackground(float angle)
{
    if (!background_ || !background_->HasPicture())
        return;
    BeginChange();
    background_->RotateBy(angle);
}

void CPaginaTreeNode::SetBackgroundPicture(std::unique_ptr<CTreeNode> picture)
{
    if (!picture)
        return;
    BeginChange();
    if (!background_)
        SetBackground(std::make_unique<CSfondoTreeNode>(this));
    background_->SetPicture(std::move(picture));
}

void CPaginaTreeNode::ChooseBackgroundColor()
{
    if (background_ && background_->HasPicture())
        return;
    unsigned rgb = 0xFFFFFFu;
    if (background_)
        rgb = ColorFloatToByte(background_->red) << 16 | ColorFloatToByte(background_->green) << 8 |
              ColorFloatToByte(background_->blue);
    const bool chosen = Chooser() ? Chooser()(rgb) : QtColorChooser(rgb);
    if (!chosen)
        return;
    BeginChange();
    if (!background_)
        SetBackground(std::make_unique<CSfondoTreeNode>(this));
    background_->red = ColorByteToFloat(rgb >> 16 & 0xFF);
    background_->green = ColorByteToFloat(rgb >> 8 & 0xFF);
    background_->blue = ColorByteToFloat(rgb & 0xFF);
}

// ---- alignment and size ----

void CPaginaTreeNode::AlignLeftEdges()
{
    ForOthers(2, [](CTreeNode* n, CTreeNode* ref) { n->MoveBy(BoxOf(ref).minX - BoxOf(n).minX, 0.0f); });
}

void CPaginaTreeNode::AlignRightEdges()
{
    ForOthers(2, [](CTreeNode* n, CTreeNode* ref) { n->MoveBy(BoxOf(ref).maxX - BoxOf(n).maxX, 0.0f); });
}

void CPaginaTreeNode::AlignTopEdges()
{
    ForOthers(2, [](CTreeNode* n, CTreeNode* ref) { n->MoveBy(0.0f, BoxOf(ref).maxY - BoxOf(n).maxY); });
}

void CPaginaTreeNode::AlignBottomEdges()
{
    ForOthers(2, [](CTreeNode* n, CTreeNode* ref) { n->MoveBy(0.0f, BoxOf(ref).minY - BoxOf(n).minY); });
}

void CPaginaTreeNode::AlignCentresX()
{
    ForOthers(2, [](CTreeNode* n, CTreeNode* ref) { n->SetPosition(ref->GetX(), n->GetY()); });
}

void CPaginaTreeNode::AlignCentresY()
{
    ForOthers(2, [](CTreeNode* n, CTreeNode* ref) { n->SetPosition(n->GetX(), ref->GetY()); });
}

void CPaginaTreeNode::CentreHorizontally()
{
    ForAllFree([](CTreeNode* n) { n->SetPosition(0.0f, n->GetY()); });
}

void CPaginaTreeNode::CentreVertically()
{
    ForAllFree([](CTreeNode* n) { n->SetPosition(n->GetX(), 0.0f); });
}

void CPaginaTreeNode::RightEdgeToCentreLine()
{
    ForAllFree([](CTreeNode* n) { n->MoveBy(-BoxOf(n).maxX, 0.0f); });
}

void CPaginaTreeNode::LeftEdgeToCentreLine()
{
    ForAllFree([](CTreeNode* n) { n->MoveBy(-BoxOf(n).minX, 0.0f); });
}

void CPaginaTreeNode::SameScaleY(bool keepAspect)
{
    ForOthers(2, [keepAspect](CTreeNode* n, CTreeNode* ref) {
        const float ry = ref->GetScaleY(), ox = n->GetScaleX(), oy = n->GetScaleY();
        const float x = keepAspect && oy != 0.0f ? ry * (ox / oy) : ox;
        n->SetScale(x, ry);
    });
}

void CPaginaTreeNode::SameScaleX(bool keepAspect)
{
    ForOthers(2, [keepAspect](CTreeNode* n, CTreeNode* ref) {
        const float rx = ref->GetScaleX(), ox = n->GetScaleX(), oy = n->GetScaleY();
        float y = oy;
        if (keepAspect && oy != 0.0f) {
            const float r = ox / oy;
            if (r != 0.0f)
                y = rx / r;
        }
        n->SetScale(rx, y);
    });
}

void CPaginaTreeNode::SameScale(bool keepAspect)
{
    ForOthers(2, [keepAspect](CTreeNode* n, CTreeNode* ref) {
        const float rx = ref->GetScaleX(), ry = ref->GetScaleY(), ox = n->GetScaleX(), oy = n->GetScaleY();
        if (!keepAspect || oy == 0.0f) {
            n->SetScale(rx, ry);
            return;
        }
        const float r = ox / oy;
        if (r == 0.0f)
            return;
        if (ox > oy)
            n->SetScale(rx, rx / r);
        else
            n->SetScale(rx * r, ry);
    });
}

// ---- clipboard, order and grouping ----

void CPaginaTreeNode::AddToClipboard(std::unique_ptr<CTreeNode> node)
{
    if (node)
        clipboard_.push_back(std::move(node));
}

void CPaginaTreeNode::CopySelection()
{
    clipboard_.clear();
    for (CTreeNode* node : selection_)
        clipboard_.push_back(node->Clone(this));
}

void CPaginaTreeNode::CutSelection()
{
    BeginChange();
    clipboard_.clear();
    for (CTreeNode* node : SelectedDirectChildren()) {
        node->SetSelected(false);
        // Nodes inside it leave the list too: they go with it.
        selection_.erase(std::remove_if(selection_.begin(), selection_.end(),
                                        [node](CTreeNode* n) { return IsWithin(n, node); }),
                         selection_.end());
        clipboard_.push_back(TakeChild(node));
    }
}

void CPaginaTreeNode::PasteClipboard()
{
    BeginChange();
    SelectAllChildren(false);
    for (const auto& node : clipboard_) {
        std::unique_ptr<CTreeNode> copy = node->Clone(this);
        copy->MoveBy(0.1f, -0.1f);
        CTreeNode* added = copy.get();
        AddChild(std::move(copy), true);
        added->SetSelected(true);
    }
}

void CPaginaTreeNode::DeleteSelection()
{
    BeginChange();
    selection_.clear();
    activeHandleNode_ = nullptr;
    for (CTreeNode* node : SelectedDirectChildren())
        TakeChild(node);
}

void CPaginaTreeNode::BringSelectedToFront()
{
    BeginChange();
    for (CTreeNode* node : SelectedDirectChildren())
        AddChild(TakeChild(node), true);
}

void CPaginaTreeNode::SendSelectedToBack()
{
    BeginChange();
    std::size_t index = 0;
    for (CTreeNode* node : SelectedDirectChildren())
        InsertChild(index++, TakeChild(node));
}

CGruppoTreeNode* CPaginaTreeNode::GroupSelection(bool addToPage)
{
    const std::vector<CTreeNode*> nodes = SelectedDirectChildren();
    if (nodes.empty())
        return nullptr;
    BeginChange();
    auto group = std::make_unique<CGruppoTreeNode>(std::string(), this);
    group->SetRotation(0.0f);
    int insertAt = IndexOfChild(nodes.back()) - static_cast<int>(nodes.size()) + 1;
    for (CTreeNode* node : nodes) {
        node->SetSelected(false);
        group->AddChild(TakeChild(node), true);
    }
    group->FitToChildren();
    CGruppoTreeNode* added = group.get();
    if (addToPage)
        InsertChild(static_cast<std::size_t>(std::max(insertAt, 0)), std::move(group));
    else
        AddChild(std::move(group), true);
    added->SetSelected(true);
    return added;
}

void CPaginaTreeNode::MoveSelectedInto(CTreeNode* container)
{
    if (!container)
        return;
    BeginChange();
    for (CTreeNode* node : SelectedDirectChildren()) {
        // A container cannot take itself or what holds it.
        if (IsWithin(container, node))
            continue;
        container->AddChild(TakeChild(node), true);
    }
    for (std::size_t i = 0; i < container->ChildCount(); ++i)
        container->Child(i)->SetSelected(false);
    container->SetSelected(true);
}

void CPaginaTreeNode::Ungroup()
{
    CTreeNode* first = GetFirstSelected();
    auto* container = dynamic_cast<CContainerTreeNode*>(first);
    if (!container || !(first->Tag() == kTagGruppo || first->Tag() == kTagCornice))
        return;
    BeginChange();
    const CImgColor groupColor = *container->GetColor();
    while (container->ChildCount() > 0) {
        CTreeNode* child = container->Child(0);
        CImgColor combined = child->GetColor() ? *child->GetColor() : CImgColor();
        combined.Combine(groupColor);
        std::unique_ptr<CTreeNode> taken = container->TakeChild(child);
        AddChild(std::move(taken), true);
        child->ApplyColor(combined, false);
        child->SetSelected(true);
    }
    if (container->Tag() == kTagCornice)
        return;
    container->SetSelected(false);
    selection_.erase(std::remove(selection_.begin(), selection_.end(), container), selection_.end());
    if (CTreeNode* parent = container->Parent())
        parent->TakeChild(container);
}

} // namespace tvx::treeNode
