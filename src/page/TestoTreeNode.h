#pragma once
// The text item of a page ("testo"): one or more lines of extruded 3D text
// with a colour, a specular highlight, colour factors and an optional
// projected shadow, placed, scaled and rotated like every other item. The
// text may hold strftime codes, shown with the time its mesh was built.

#include "page/ImgColor.h"
#include "page/TreeNode.h"
#include "platform/d3d9/Gdi.h"

#include <memory>
#include <string>

namespace tvx::render {
class CD3DSelection;
class CD3DText;
}

namespace tvx::treeNode {

using d3d9::LOGFONTA;

// The face name of a template cut to what a LOGFONTA holds (31 bytes, never
// inside a UTF-8 sequence).
void SetLogFontFaceName(LOGFONTA& lf, const std::string& name);

class CTestoTreeNode : public CTreeNode {
public:
    CTestoTreeNode(const TiXmlElement& element, CTreeNode* parent);
    // A new text (specular power 1, full alpha, shadow off, light distance
    // 100, light position 0, no blur, black shadow).
    CTestoTreeNode(const std::string& text, const LOGFONTA& font, int color, int specularColor, CTreeNode* parent);
    ~CTestoTreeNode() override;

    void WriteAttributes(TiXmlElement& element) override;
    bool HitTestRect(float x1, float y1, float x2, float y2, NodeList* result, bool includeLocked) override;
    bool HitTestPoint(float x, float y, NodeList* result, bool includeLocked) override;
    void ScaleBy(float fx, float fy) override;
    void SetScale(float sx, float sy) override;
    void RotateBy(float angle) override;
    void MoveBy(float dx, float dy) override;
    void SetPosition(float x, float y) override;
    void Draw(int pass) override;
    // The red outline with its handles around the text's box.
    void UpdateSelectionFrame() override;
    // The handle under the point (1 to 9), 0 when none or not selected.
    int HitTestHandles(float x, float y) override;
    float GetX() const override;
    float GetY() const override;
    float GetBaseHeight() const override;
    float GetBaseWidth() const override;
    float GetScaleX() const override;
    float GetScaleY() const override;
    float GetRotation() const override;
    void DragHandle(int handle, float dx, float dy, bool keepAspect) override;
    void GetBoundingBox(CBoundingBox& box, bool selectedOnly) override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;
    void SetRotation(float radians) override;
    CImgColor* GetColor() override;
    void ApplyColor(const CImgColor& color, bool transient) override;
    void SetAlpha(float alpha, bool transient) override;
    void RefreshColor() override;
    void OnLostDevice() override;
    void OnResetDevice() override;
    void ReleaseDeviceObjects() override;

    const std::string& GetText() const { return text_; }
    LOGFONTA GetLogFont() const;
    render::CD3DText& Text() { return *d3dText_; }
    const render::CD3DText& Text() const { return *d3dText_; }
    bool IsBuilt() const { return built_; }

protected:
    CTestoTreeNode(const CTestoTreeNode& source, CTreeNode* newParent);

private:
    std::unique_ptr<render::CD3DSelection> outline_;
    std::unique_ptr<render::CD3DText> d3dText_;
    bool built_ = false;
    d3d9::CFont font_;
    std::string text_;
    CImgColor color_;
};

} // namespace tvx::treeNode
