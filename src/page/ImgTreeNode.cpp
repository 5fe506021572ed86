#include "page/ImgTreeNode.h"

#include "app/ResolvePath.h"
#include "page/EffectTreeNode.h"
#include "page/HandleDrag.h"

#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <cmath>

namespace tvx::treeNode {

CImgTreeNode::CImgTreeNode(const TiXmlElement& element, CTreeNode* parent)
    : CTreeNode(element, parent), picture_(std::make_unique<render::CD3DImage>(GetD3D())), outline_(std::make_unique<render::CD3DSelection>(GetD3D()))
{
    if (const char* name = element.Attribute("name"))
        name_ = name;
    ReadIntAttribute(element, "bookmark", bookmark_);
    float x = 0, y = 0, sx = 0, sy = 0, r = 0;
    ReadFloatAttribute(element, "pos_x", x);
    ReadFloatAttribute(element, "pos_y", y);
    ReadFloatAttribute(element, "scale_x", sx);
    ReadFloatAttribute(element, "scale_y", sy);
    ReadFloatAttribute(element, "rotation", r);
    picture_->SetPosition(x, y);
    picture_->SetScale(sx, sy);
    picture_->SetRotation(r);
    ReadFloatAttribute(element, "red", color_.red);
    ReadFloatAttribute(element, "green", color_.green);
    ReadFloatAttribute(element, "blue", color_.blue);
    ReadFloatAttribute(element, "brightness", color_.brightness);
    ReadFloatAttribute(element, "contrast", color_.contrast);
    ReadFloatAttribute(element, "saturation", color_.saturation);
    ReadFloatAttribute(element, "alpha", color_.alpha);
    int pers = 0;
    pers_ = ReadIntAttribute(element, "pers", pers) && pers == 1;
}

CImgTreeNode::CImgTreeNode(const std::string& name, CTreeNode* parent) : CImgTreeNode(kTagImmagine, name, parent) {}

CImgTreeNode::CImgTreeNode(const std::string& tag, const std::string& name, CTreeNode* parent)
    : CTreeNode(tag, parent), name_(name), picture_(std::make_unique<render::CD3DImage>(GetD3D()))
{
}

CImgTreeNode::CImgTreeNode(const CImgTreeNode& source, CTreeNode* newParent)
    : CTreeNode(source, newParent), name_(source.name_), picture_(std::make_unique<render::CD3DImage>(GetD3D())),
      bookmark_(source.bookmark_), pers_(source.pers_), color_(source.color_), resourceKind_(source.resourceKind_)
{
    picture_->SetPosition(source.GetX(), source.GetY());
    picture_->SetScale(source.GetScaleX(), source.GetScaleY());
    picture_->SetRotation(source.GetRotation());
}

CImgTreeNode::~CImgTreeNode()
{
    // The picture goes first, then the outline.
    picture_.reset();
    outline_.reset();
}

std::unique_ptr<CTreeNode> CImgTreeNode::Clone(CTreeNode* newParent) const
{
    std::unique_ptr<CImgTreeNode> copy(new CImgTreeNode(*this, newParent));
    copy->CopyChildrenFrom(*this);
    return copy;
}

// ---- XML ----

void CImgTreeNode::WriteAttributes(TiXmlElement& element)
{
    bool writeName = !name_.empty();
    if (resourceKind_ == app::ResolvePhoto && UseBookmarkNumbers()) {
        bookmark_ = NextBookmarkNumber();
        writeName = false;
    }
    if (writeName)
        element.SetAttribute("name", name_);
    if (bookmark_ > 0)
        WriteIntAttribute(element, "bookmark", bookmark_);
    WriteFloatAttribute(element, "pos_x", GetX());
    WriteFloatAttribute(element, "pos_y", GetY());
    WriteFloatAttribute(element, "scale_x", GetScaleX());
    WriteFloatAttribute(element, "scale_y", GetScaleY());
    WriteFloatAttribute(element, "rotation", GetRotation());
    WriteFloatAttribute(element, "red", color_.red);
    WriteFloatAttribute(element, "green", color_.green);
    WriteFloatAttribute(element, "blue", color_.blue);
    WriteFloatAttribute(element, "brightness", color_.brightness);
    WriteFloatAttribute(element, "contrast", color_.contrast);
    WriteFloatAttribute(element, "saturation", color_.saturation);
    WriteFloatAttribute(element, "alpha", color_.alpha);
    if (pers_)
        WriteIntAttribute(element, "pers", 1);
    CTreeNode::WriteAttributes(element);
}

// ---- loading ----

std::string CImgTreeNode::PicturePath() const
{
    if (bookmark_ >= 1 && name_.empty())
        return {};
    return app::ResolvePath(resourceKind_, name_);
}

void CImgTreeNode::LoadPicture()
{
    if (loaded_)
        return;
    if (bookmark_ >= 1 && name_.empty()) {
        picture_->MakeNumberBadge(bookmark_, 1.0f);
        loaded_ = true;
    } else {
        const std::string path = PicturePath();
        const bool interactive = IsInteractive();
        picture_->LoadPicture(path, interactive);
        loaded_ = true;
        RefreshColor();
        // A photo that cannot be read is an empty slot on screen; a print
        // must not go out with the photo missing, so the tree is told.
        const bool failed = picture_->LoadFailed() || (path.empty() && !name_.empty());
        if (!interactive && resourceKind_ == app::ResolvePhoto && failed)
            OnPictureLoadFailed(name_);
    }
    ApplyEffect();
}

void CImgTreeNode::PreparePicture()
{
    if (loaded_ || (bookmark_ >= 1 && name_.empty()) || !IsInteractive())
        return;
    const std::string path = PicturePath();
    if (!path.empty())
        picture_->PreparePicture(path);
}

void CollectUnloadedPictures(CTreeNode& root, std::vector<CImgTreeNode*>& pictures)
{
    if (auto* picture = dynamic_cast<CImgTreeNode*>(&root); picture && !picture->IsLoaded())
        pictures.push_back(picture);
    for (std::size_t i = 0; i < root.ChildCount(); ++i)
        CollectUnloadedPictures(*root.Child(i), pictures);
}

void PreparePictures(const std::vector<CImgTreeNode*>& pictures, int threads)
{
    CPicturePreparation preparation(pictures, std::max(threads, 1) - 1);
    preparation.Help();
}

CPicturePreparation::CPicturePreparation(const std::vector<CImgTreeNode*>& pictures, int threads)
{
    std::map<std::string, std::size_t> jobOfPath;
    for (CImgTreeNode* picture : pictures) {
        std::size_t need = needs_.empty() ? 0 : needs_.back();
        if (picture) {
            auto [it, added] = jobOfPath.emplace(picture->PicturePath(), jobs_.size());
            if (added)
                jobs_.push_back(picture);
            need = std::max(need, it->second + 1);
        }
        needs_.push_back(need);
    }
    done_.assign(jobs_.size(), 0);
    const int helpers = std::min(std::max(threads, 0), static_cast<int>(jobs_.size()));
    for (int i = 0; i < helpers; ++i)
        pool_.emplace_back([this] { Work(); });
}

CPicturePreparation::~CPicturePreparation()
{
    for (std::thread& t : pool_)
        t.join();
}

void CPicturePreparation::Work()
{
    for (std::size_t i; (i = next_++) < jobs_.size();) {
        jobs_[i]->PreparePicture();
        std::lock_guard<std::mutex> guard(mutex_);
        done_[i] = 1;
        while (doneFront_ < done_.size() && done_[doneFront_])
            ++doneFront_;
        finished_.notify_all();
    }
}

void CPicturePreparation::Help()
{
    Work();
    WaitFirst(needs_.size());
}

void CPicturePreparation::WaitFirst(std::size_t count)
{
    if (count == 0 || needs_.empty())
        return;
    const std::size_t need = needs_[std::min(count, needs_.size()) - 1];
    std::unique_lock<std::mutex> guard(mutex_);
    if (pool_.empty() && doneFront_ < need) {
        // No thread of its own: the caller decodes.
        guard.unlock();
        Work();
        guard.lock();
    }
    finished_.wait(guard, [&] { return doneFront_ >= need; });
}

void CImgTreeNode::DrawPicture(int pass)
{
    LoadPicture();
    picture_->Draw(pass);
}

void CImgTreeNode::Draw(int pass)
{
    DrawPicture(pass);
    if (!IsInteractive())
        ReleaseDeviceObjects();
}

void CImgTreeNode::ReleaseDeviceObjects()
{
    picture_->ReleaseAll();
    if (outline_)
        outline_->ReleaseDeviceObjects();
    loaded_ = false;
    effectApplied_ = false;
    CTreeNode::ReleaseDeviceObjects();
}

// ---- hit tests ----

bool CImgTreeNode::HitTestPoint(float x, float y, NodeList* result, bool includeLocked)
{
    LoadPicture();
    if (IsLocked() && !includeLocked)
        return false;
    if (!picture_->HitTestPoint(x, y))
        return false;
    if (result)
        result->push_back(this);
    return true;
}

bool CImgTreeNode::HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked)
{
    LoadPicture();
    if (IsLocked() && !includeLocked)
        return false;
    if (!picture_->HitTestRect(x1, y1, x2, y2))
        return false;
    if (result)
        result->push_back(this);
    return true;
}

// ---- geometry ----

void CImgTreeNode::ScaleBy(float fx, float fy) { picture_->ScaleBy(fx, fy); }
void CImgTreeNode::SetScale(float sx, float sy) { picture_->SetScale(sx, sy); }
void CImgTreeNode::RotateBy(float angle) { picture_->RotateBy(angle); }
void CImgTreeNode::SetRotation(float radians) { picture_->SetRotation(radians); }
void CImgTreeNode::MoveBy(float dx, float dy) { picture_->MoveBy(dx, dy); }
void CImgTreeNode::SetPosition(float x, float y) { picture_->SetPosition(x, y); }
float CImgTreeNode::GetX() const { return picture_->GetX(); }
float CImgTreeNode::GetY() const { return picture_->GetY(); }
float CImgTreeNode::GetScaleX() const { return picture_->GetScaleX(); }
float CImgTreeNode::GetScaleY() const { return picture_->GetScaleY(); }
float CImgTreeNode::GetRotation() const { return picture_->GetRotation(); }
float CImgTreeNode::GetBaseWidth() const { return picture_->GetBaseWidth(); }
float CImgTreeNode::GetBaseHeight() const { return picture_->GetBaseHeight(); }

void CImgTreeNode::MakeScaleUniform()
{
    const float s = std::max(GetScaleX(), GetScaleY());
    SetScale(s, s);
}

void CImgTreeNode::GetBoundingBox(CBoundingBox& box, bool)
{
    box = CBoundingBox();
    const float a = GetBaseWidth() / 2.0f;
    const D3DXMATRIX& world = picture_->GetWorld();
    const float corners[4][2] = {{-a, 0.5f}, {a, 0.5f}, {a, -0.5f}, {-a, -0.5f}};
    for (const auto& c : corners) {
        d3d9::D3DXVECTOR3 in(c[0], c[1], 0.0f), out;
        d3d9::D3DXVec3TransformCoord(&out, &in, &world);
        box.Add(out.x, out.y);
    }
}

void CImgTreeNode::DragHandle(int handle, float dx, float dy, bool keepAspect)
{
    if (handle < 2 || handle > 9)
        return;
    const float w = GetBaseWidth();
    // A picture without size cannot be sized by its handles.
    if (w == 0.0f)
        return;
    const D3DXVECTOR2 d = RotatePoint(D3DXVECTOR2(dx, dy), -GetRotation());
    const float a = w * GetScaleX() / 2.0f, b = GetScaleY() / 2.0f;
    float L = -a, R = a, T = b, B = -b;
    const float oldHeight = T - B;
    const float k = oldHeight != 0.0f ? (R - L) / oldHeight : 0.0f;
    switch (handle) {
    case 2: L += d.x; T += d.y; break;
    case 3: T += d.y; break;
    case 4: R += d.x; T += d.y; break;
    case 5: R += d.x; break;
    case 6: R += d.x; B += d.y; break;
    case 7: B += d.y; break;
    case 8: L += d.x; B += d.y; break;
    case 9: L += d.x; break;
    }
    const bool corner = handle == 2 || handle == 4 || handle == 6 || handle == 8;
    // A box of zero height has no ratio to keep.
    if (corner && keepAspect && oldHeight != 0.0f) {
        const float w2 = R - L, h2 = T - B;
        const float H = std::sqrt((w2 * w2 + h2 * h2) / (k * k + 1.0f));
        const float W = k * H;
        switch (handle) {
        case 2: L = R - W; T = B + H; break;
        case 4: R = L + W; T = B + H; break;
        case 6: R = L + W; B = T - H; break;
        case 8: L = R - W; B = T - H; break;
        }
    }
    SetScale((R - L) / w, T - B);
    const D3DXVECTOR2 centre = RotatePoint(D3DXVECTOR2((L + R) / 2.0f, (B + T) / 2.0f), GetRotation());
    MoveBy(centre.x, centre.y);
}

void CImgTreeNode::FitToSize(bool stretch, float width, float height)
{
    if (!picture_)
        return;
    const float bw = GetBaseWidth(), bh = GetBaseHeight();
    // An unloaded picture has no aspect yet: the size is taken as it is.
    float fx = bw != 0.0f ? width / bw : width;
    float fy = bh != 0.0f ? height / bh : height;
    if (!stretch)
        fx = fy = std::min(fx, fy);
    SetScale(fx, fy);
}

// ---- selection ----

void CImgTreeNode::UpdateSelectionFrame()
{
    if (!outline_)
        outline_ = std::make_unique<render::CD3DSelection>(GetD3D());
    if (!outline_ || !outline_->Create())
        return;
    PlaceOutline(*outline_, *this);
    outline_->Draw(true);
}

int CImgTreeNode::HitTestHandles(float x, float y)
{
    if (!IsSelected() || !outline_)
        return 0;
    PlaceOutline(*outline_, *this);
    return outline_->HitTestHandles(x, y);
}

void CImgTreeNode::OnLostDevice()
{
    if (outline_)
        outline_->OnLostDevice();
    CTreeNode::OnLostDevice();
}

void CImgTreeNode::OnResetDevice()
{
    if (outline_)
        outline_->OnResetDevice();
    CTreeNode::OnResetDevice();
}

// ---- colour ----

CImgColor* CImgTreeNode::GetColor() { return &color_; }

void CImgTreeNode::SendColorToPicture(const CImgColor& c)
{
    picture_->SetColorFactors(c.red, c.green, c.blue, c.brightness, c.contrast, c.saturation, c.alpha, true);
}

void CImgTreeNode::ApplyOwnColor(const CImgColor& color, bool transient)
{
    if (!transient)
        color_ = color;
    SendColorToPicture(color);
}

void CImgTreeNode::SetOwnAlpha(float alpha, bool transient)
{
    if (!transient)
        color_.alpha = alpha;
    picture_->SetAlpha(alpha);
}

void CImgTreeNode::ApplyColor(const CImgColor& color, bool transient) { ApplyOwnColor(color, transient); }
void CImgTreeNode::SetAlpha(float alpha, bool transient) { SetOwnAlpha(alpha, transient); }
void CImgTreeNode::RefreshColor()
{
    CImgColor shown = color_;
    shown.Combine(InheritedColor());
    SendColorToPicture(shown);
}

// ---- effect ----

CEffectTreeNode* CImgTreeNode::GetEffect() const
{
    if (ChildCount() == 0 || Child(0)->Tag() != kTagEffetto)
        return nullptr;
    return dynamic_cast<CEffectTreeNode*>(Child(0));
}

void CImgTreeNode::SetEffect(std::unique_ptr<CEffectTreeNode> effect)
{
    if (ChildCount() > 0 && Child(0)->Tag() == kTagEffetto) {
        TakeChild(Child(0));
        picture_->ClearEffect();
        effectApplied_ = false;
    }
    if (effect) {
        AddChild(std::move(effect), false);
        ApplyEffect();
    }
}

void CImgTreeNode::ApplyEffect()
{
    if (effectApplied_)
        return;
    if (CEffectTreeNode* effect = GetEffect()) {
        const std::string path = app::ResolvePath(app::ResolveEffect, effect->GetName());
        picture_->LoadEffect(path, static_cast<float>(effect->GetRotate()), effect->GetMirror());
        effectApplied_ = true;
    }
}

void CImgTreeNode::SetEffectRotate(int degrees)
{
    CEffectTreeNode* effect = GetEffect();
    if (!effect)
        return;
    effect->SetRotate(degrees);
    effectApplied_ = false;
    ApplyEffect();
}

int CImgTreeNode::GetEffectRotate()
{
    const CEffectTreeNode* effect = GetEffect();
    return effect ? effect->GetRotate() : 0;
}

void CImgTreeNode::SetEffectMirror(int mode)
{
    CEffectTreeNode* effect = GetEffect();
    if (!effect)
        return;
    effect->SetMirror(mode);
    effectApplied_ = false;
    ApplyEffect();
}

int CImgTreeNode::GetEffectMirror()
{
    const CEffectTreeNode* effect = GetEffect();
    return effect ? effect->GetMirror() : 2;
}

} // namespace tvx::treeNode
