#include "page/TestoTreeNode.h"

#include "app/NumberText.h"
#include "page/HandleDrag.h"
#include "render/D3DSelection.h"
#include "render/D3DText.h"

#include <tinyxml.h>

#include <cmath>
#include <cstring>

namespace tvx::treeNode {
namespace {

// Colour bytes of 0x00BBGGRR from three attribute values, each kept to a byte.
int PackColor(int red, int green, int blue) { return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16; }

// A double attribute: its value when present, readable and finite, else fallback.
double ReadDouble(const TiXmlElement& element, const char* name, double fallback)
{
    const char* text = element.Attribute(name);
    if (!text) return fallback;
    const auto v = app::ScanDouble(text);
    if (!v || !std::isfinite(static_cast<float>(*v))) return fallback;
    return *v;
}

int ReadInt(const TiXmlElement& element, const char* name, int fallback = 0)
{
    int value = fallback;
    CTreeNode::ReadIntAttribute(element, name, value);
    return value;
}

float ReadFloat(const TiXmlElement& element, const char* name)
{
    float value = 0.0f;
    CTreeNode::ReadFloatAttribute(element, name, value);
    return value;
}

} // namespace

void SetLogFontFaceName(LOGFONTA& lf, const std::string& name)
{
    std::size_t n = std::min<std::size_t>(name.size(), d3d9::LF_FACESIZE - 1);
    // Never end inside a multi-byte character.
    if (n < name.size())
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
    std::memcpy(lf.lfFaceName, name.data(), n);
}

CTestoTreeNode::CTestoTreeNode(const TiXmlElement& element, CTreeNode* parent)
    : CTreeNode(element, parent), outline_(std::make_unique<render::CD3DSelection>(GetD3D())),
      d3dText_(std::make_unique<render::CD3DText>(GetD3D()))
{
    if (const char* text = element.Attribute("testo")) text_ = text;
    render::CD3DText& t = *d3dText_;
    t.SetPosition(ReadFloat(element, "pos_x"), ReadFloat(element, "pos_y"));
    t.SetScale(ReadFloat(element, "scale_x"), ReadFloat(element, "scale_y"), ReadFloat(element, "scale_z"));
    t.SetRotation(ReadFloat(element, "rotation_x"), ReadFloat(element, "rotation_y"), ReadFloat(element, "rotation"));
    t.SetColor(PackColor(ReadInt(element, "red"), ReadInt(element, "green"), ReadInt(element, "blue")));
    // The stored alpha is the text's own; what it shows may be less inside
    // a transparent group or frame.
    color_.alpha = static_cast<float>(ReadDouble(element, "alpha", 1.0));
    t.SetAlpha(color_.alpha);
    t.SetSpecularColor(PackColor(ReadInt(element, "specular_red"), ReadInt(element, "specular_green"),
                                 ReadInt(element, "specular_blue")));
    t.SetSpecularPower(static_cast<float>(ReadDouble(element, "specular_highlights", 0.0)));

    render::CDropShadowRenderer& shadow = t.Shadow();
    shadow.SetEnabled(ReadInt(element, "shadow") != 0);
    shadow.SetBlur(ReadInt(element, "shadow_blur"));
    shadow.SetLightDistance(static_cast<float>(ReadDouble(element, "light_distance", 0.5)));
    shadow.SetLightPosition(static_cast<float>(ReadDouble(element, "light_position", 0.785375)));
    shadow.SetColor(PackColor(ReadInt(element, "shadow_red"), ReadInt(element, "shadow_green"),
                              ReadInt(element, "shadow_blue")));

    LOGFONTA lf;
    lf.lfCharSet = static_cast<d3d9::BYTE>(ReadInt(element, "lfCharSet"));
    lf.lfClipPrecision = static_cast<d3d9::BYTE>(ReadInt(element, "lfClipPrecision"));
    lf.lfEscapement = ReadInt(element, "lfEscapement");
    if (const char* face = element.Attribute("lfFaceName")) SetLogFontFaceName(lf, face);
    lf.lfHeight = ReadInt(element, "lfHeight");
    lf.lfItalic = static_cast<d3d9::BYTE>(ReadInt(element, "lfItalic"));
    lf.lfOrientation = ReadInt(element, "lfOrientation");
    lf.lfOutPrecision = static_cast<d3d9::BYTE>(ReadInt(element, "lfOutPrecision"));
    lf.lfPitchAndFamily = static_cast<d3d9::BYTE>(ReadInt(element, "lfPitchAndFamily"));
    lf.lfQuality = static_cast<d3d9::BYTE>(ReadInt(element, "lfQuality"));
    lf.lfStrikeOut = static_cast<d3d9::BYTE>(ReadInt(element, "lfStrikeOut"));
    lf.lfUnderline = static_cast<d3d9::BYTE>(ReadInt(element, "lfUnderline"));
    lf.lfWeight = ReadInt(element, "lfWeight");
    lf.lfWidth = ReadInt(element, "lfWidth");
    font_.CreateFontIndirect(&lf);
}

CTestoTreeNode::CTestoTreeNode(const std::string& text, const LOGFONTA& font, int color, int specularColor,
                               CTreeNode* parent)
    : CTreeNode(kTagTesto, parent), outline_(std::make_unique<render::CD3DSelection>(GetD3D())),
      d3dText_(std::make_unique<render::CD3DText>(GetD3D())), text_(text)
{
    font_.CreateFontIndirect(&font);
    render::CD3DText& t = *d3dText_;
    t.SetColor(color);
    t.SetSpecularColor(specularColor);
    t.SetSpecularPower(1.0f);
    t.SetAlpha(1.0f);
    t.Shadow().SetEnabled(false);
    t.Shadow().SetLightDistance(100.0f);
    t.Shadow().SetLightPosition(0.0f);
    t.Shadow().SetBlur(0);
    t.Shadow().SetColor(0);
}

CTestoTreeNode::CTestoTreeNode(const CTestoTreeNode& source, CTreeNode* newParent)
    : CTreeNode(source, newParent), outline_(std::make_unique<render::CD3DSelection>(GetD3D())),
      d3dText_(std::make_unique<render::CD3DText>(GetD3D())), text_(source.text_)
{
    // The copy keeps the stored alpha, not the colour factors.
    color_.alpha = source.color_.alpha;
    const LOGFONTA lf = source.GetLogFont();
    font_.CreateFontIndirect(&lf);
    const render::CD3DText& s = *source.d3dText_;
    render::CD3DText& t = *d3dText_;
    t.SetColor(s.GetColor());
    t.SetSpecularColor(s.GetSpecularColor());
    t.SetSpecularPower(s.GetSpecularPower());
    t.SetPosition(s.GetX(), s.GetY());
    t.SetScale(s.GetScaleX(), s.GetScaleY(), s.GetScaleZ());
    t.SetRotation(s.GetRotationX(), s.GetRotationY(), s.GetRotationZ());
    t.SetAlpha(s.GetAlpha());
    t.Shadow().SetEnabled(s.Shadow().IsEnabled());
    t.Shadow().SetLightDistance(s.Shadow().GetLightDistance());
    t.Shadow().SetLightPosition(s.Shadow().GetLightPosition());
    t.Shadow().SetBlur(s.Shadow().GetBlur());
    const d3d9::D3DCOLOR c = s.Shadow().GetColor();
    t.Shadow().SetColor(PackColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
    CopyChildrenFrom(source);
}

CTestoTreeNode::~CTestoTreeNode() = default;

LOGFONTA CTestoTreeNode::GetLogFont() const
{
    LOGFONTA lf;
    font_.GetLogFont(&lf);
    return lf;
}

void CTestoTreeNode::WriteAttributes(TiXmlElement& element)
{
    const render::CD3DText& t = *d3dText_;
    element.SetAttribute("testo", text_);
    WriteFloatAttribute(element, "pos_x", t.GetX());
    WriteFloatAttribute(element, "pos_y", t.GetY());
    WriteFloatAttribute(element, "scale_x", t.GetScaleX());
    WriteFloatAttribute(element, "scale_y", t.GetScaleY());
    WriteFloatAttribute(element, "scale_z", t.GetScaleZ());
    WriteFloatAttribute(element, "rotation_x", t.GetRotationX());
    WriteFloatAttribute(element, "rotation_y", t.GetRotationY());
    WriteFloatAttribute(element, "rotation", t.GetRotationZ());
    const int color = t.GetColor();
    WriteIntAttribute(element, "red", color & 0xFF);
    WriteIntAttribute(element, "green", (color >> 8) & 0xFF);
    WriteIntAttribute(element, "blue", (color >> 16) & 0xFF);
    WriteFloatAttribute(element, "alpha", color_.alpha);
    const int specular = t.GetSpecularColor();
    WriteIntAttribute(element, "specular_red", specular & 0xFF);
    WriteIntAttribute(element, "specular_green", (specular >> 8) & 0xFF);
    WriteIntAttribute(element, "specular_blue", (specular >> 16) & 0xFF);
    WriteFloatAttribute(element, "specular_highlights", t.GetSpecularPower());
    const render::CDropShadowRenderer& shadow = t.Shadow();
    WriteIntAttribute(element, "shadow", shadow.IsEnabled() ? 1 : 0);
    WriteFloatAttribute(element, "light_distance", shadow.GetLightDistance());
    WriteFloatAttribute(element, "light_position", shadow.GetLightPosition());
    WriteIntAttribute(element, "shadow_blur", shadow.GetBlur());
    const d3d9::D3DCOLOR sc = shadow.GetColor();
    WriteIntAttribute(element, "shadow_red", (sc >> 16) & 0xFF);
    WriteIntAttribute(element, "shadow_green", (sc >> 8) & 0xFF);
    WriteIntAttribute(element, "shadow_blue", sc & 0xFF);
    const LOGFONTA lf = GetLogFont();
    WriteIntAttribute(element, "lfCharSet", lf.lfCharSet);
    WriteIntAttribute(element, "lfClipPrecision", lf.lfClipPrecision);
    WriteIntAttribute(element, "lfEscapement", lf.lfEscapement);
    char face[d3d9::LF_FACESIZE] = {};
    std::memcpy(face, lf.lfFaceName, d3d9::LF_FACESIZE - 1);
    element.SetAttribute("lfFaceName", face);
    WriteIntAttribute(element, "lfHeight", lf.lfHeight);
    WriteIntAttribute(element, "lfItalic", lf.lfItalic);
    WriteIntAttribute(element, "lfOrientation", lf.lfOrientation);
    WriteIntAttribute(element, "lfOutPrecision", lf.lfOutPrecision);
    WriteIntAttribute(element, "lfPitchAndFamily", lf.lfPitchAndFamily);
    WriteIntAttribute(element, "lfQuality", lf.lfQuality);
    WriteIntAttribute(element, "lfStrikeOut", lf.lfStrikeOut);
    WriteIntAttribute(element, "lfUnderline", lf.lfUnderline);
    WriteIntAttribute(element, "lfWeight", lf.lfWeight);
    WriteIntAttribute(element, "lfWidth", lf.lfWidth);
    CTreeNode::WriteAttributes(element);
}

bool CTestoTreeNode::HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked)
{
    if (IsLocked() && !includeLocked) return false;
    if (!d3dText_->HitTestRect(x1, y1, x2, y2)) return false;
    if (result) result->push_back(this);
    return true;
}

bool CTestoTreeNode::HitTestPoint(float x, float y, NodeList* result, bool includeLocked)
{
    if (IsLocked() && !includeLocked) return false;
    if (!d3dText_->HitTestPoint(x, y)) return false;
    if (result) result->push_back(this);
    return true;
}

void CTestoTreeNode::ScaleBy(float fx, float fy) { d3dText_->ScaleBy(fx, fy, 1.0f); }
void CTestoTreeNode::SetScale(float sx, float sy) { d3dText_->SetScale(sx, sy, d3dText_->GetScaleZ()); }
void CTestoTreeNode::RotateBy(float angle) { d3dText_->RotateBy(0, 0, angle); }
void CTestoTreeNode::MoveBy(float dx, float dy) { d3dText_->MoveBy(dx, dy); }
void CTestoTreeNode::SetPosition(float x, float y) { d3dText_->SetPosition(x, y); }

void CTestoTreeNode::SetRotation(float radians)
{
    d3dText_->SetRotation(d3dText_->GetRotationX(), d3dText_->GetRotationY(), radians);
}

void CTestoTreeNode::Draw(int pass)
{
    if (!built_) {
        // Built with what it shows: its colour and the containers' above it.
        RefreshColor();
        // A text whose mesh cannot be made is tried again only after a release.
        d3dText_->SetText(text_, font_);
        built_ = true;
    }
    d3dText_->Draw(pass);
}

float CTestoTreeNode::GetX() const { return d3dText_->GetX(); }
float CTestoTreeNode::GetY() const { return d3dText_->GetY(); }
float CTestoTreeNode::GetBaseHeight() const { return d3dText_->GetBaseHeight(); }
float CTestoTreeNode::GetBaseWidth() const { return d3dText_->GetBaseWidth(); }
float CTestoTreeNode::GetScaleX() const { return d3dText_->GetScaleX(); }
float CTestoTreeNode::GetScaleY() const { return d3dText_->GetScaleY(); }
float CTestoTreeNode::GetRotation() const { return d3dText_->GetRotationZ(); }

void CTestoTreeNode::DragHandle(int handle, float dx, float dy, bool keepAspect)
{
    DragBoxHandle(*this, handle, dx, dy, keepAspect);
}

void CTestoTreeNode::GetBoundingBox(CBoundingBox& box, bool)
{
    box = CBoundingBox();
    const float w = d3dText_->GetBaseWidth();
    const d3d9::D3DXVECTOR3 corners[4] = {{-w / 2, 0.5f, 0}, {w / 2, 0.5f, 0}, {w / 2, -0.5f, 0}, {-w / 2, -0.5f, 0}};
    for (const auto& c : corners) {
        d3d9::D3DXVECTOR3 p;
        d3d9::D3DXVec3TransformCoord(&p, &c, &d3dText_->GetWorld());
        box.Add(p.x, p.y);
    }
}

std::unique_ptr<CTreeNode> CTestoTreeNode::Clone(CTreeNode* newParent) const
{
    return std::unique_ptr<CTreeNode>(new CTestoTreeNode(*this, newParent));
}

CImgColor* CTestoTreeNode::GetColor() { return &color_; }

void CTestoTreeNode::ApplyColor(const CImgColor& color, bool transient)
{
    if (!transient) color_ = color;
    d3dText_->SetColorFactors(color.red, color.green, color.blue, color.brightness, color.contrast,
                              color.saturation, color.alpha);
}

void CTestoTreeNode::SetAlpha(float alpha, bool transient)
{
    if (!transient) color_.alpha = alpha;
    d3dText_->SetAlpha(alpha);
}

void CTestoTreeNode::RefreshColor()
{
    CImgColor shown = color_;
    shown.Combine(InheritedColor());
    ApplyColor(shown, true);
}

// ---- selection ----

void CTestoTreeNode::UpdateSelectionFrame()
{
    if (!outline_->Create())
        return;
    PlaceOutline(*outline_, *this);
    outline_->Draw(true);
}

int CTestoTreeNode::HitTestHandles(float x, float y)
{
    if (!IsSelected())
        return 0;
    PlaceOutline(*outline_, *this);
    return outline_->HitTestHandles(x, y);
}

// ---- device ----

void CTestoTreeNode::OnLostDevice()
{
    outline_->OnLostDevice();
    CTreeNode::OnLostDevice();
}

void CTestoTreeNode::OnResetDevice()
{
    outline_->OnResetDevice();
    CTreeNode::OnResetDevice();
}

void CTestoTreeNode::ReleaseDeviceObjects()
{
    d3dText_->ReleaseMesh();
    outline_->ReleaseDeviceObjects();
    built_ = false;
}

} // namespace tvx::treeNode
