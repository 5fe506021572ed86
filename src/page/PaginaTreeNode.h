#pragma once
// One page of a document ("pagina"): its items as children, an optional
// background ("sfondo", kept apart from the items and written first), the
// list of selected nodes (last selected last, at any depth), a clipboard of
// node copies, and the quad and outline it draws itself with. Edits arrive
// here from the view and apply to the selected items, each after an undo
// snapshot of the page.

#include "page/TreeNode.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DXLine.h"

#include <functional>
#include <memory>
#include <vector>

namespace tvx::treeNode {

class CGruppoTreeNode;
class CSfondoTreeNode;

class CPaginaTreeNode : public CTreeNode {
public:
    explicit CPaginaTreeNode(CTreeNode* parent);
    CPaginaTreeNode(const TiXmlElement& element, CTreeNode* parent);
    ~CPaginaTreeNode() override;

    // Clears unsaved and writes the background first, inside the page.
    void WriteAttributes(TiXmlElement& element) override;
    void MoveZOrder(bool forward) override;
    void ScaleBy(float fx, float fy) override;
    void RotateBy(float angle) override;
    void MoveBy(float dx, float dy) override;
    // Background, items, outline.
    void Draw(int pass) override;
    int HitTestHandles(float x, float y) override;
    float GetBaseHeight() const override { return 1.0f; }
    // The document's aspect, 2.0 without a document.
    float GetBaseWidth() const override;
    void DragHandle(int handle, float dx, float dy, bool keepAspect) override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;
    void SetRotation(float radians) override;
    CImgColor* GetColor() override;
    void ApplyColor(const CImgColor& color, bool transient) override;
    void SetAlpha(float alpha, bool transient) override;
    void RefreshColor() override;
    void OnLostDevice() override;
    void OnResetDevice() override;
    void MakeScaleUniform() override;
    // Selected nodes join the list (last selected last); deselected ones leave it.
    void OnChildSelectionChanged(CTreeNode* node) override;
    void SetLocked(bool flag) override;
    void ReleaseDeviceObjects() override;

    // ---- selection ----
    void MoveSelectedBy(float dx, float dy, bool takeSnapshot);
    void RotateSelected(float angle, bool takeSnapshot);
    // Selected direct children, or the whole selection list.
    int CountSelection(bool directChildren) const;
    void SelectAllChildren(bool flag);
    // Selects the plain picture nodes with that slot number.
    void SelectByBookmark(int number);
    CTreeNode* GetFirstSelected() const { return selection_.empty() ? nullptr : selection_.front(); }
    bool IsSingleContainerSelected() const;
    bool IsSingleTextSelected() const;

    // ---- background ----
    void RemoveBackground();
    // The operator picks the colour of a background without picture.
    void ChooseBackgroundColor();
    void RotateBackground(float angle);
    void SetBackgroundPicture(std::unique_ptr<CTreeNode> picture);
    // A first child "sfondo" leaves the items and becomes the background.
    void AdoptBackground();
    CSfondoTreeNode* Background() const { return background_.get(); }
    void SetBackground(std::unique_ptr<CTreeNode> background);

    // ---- alignment and size, against the last selected node ----
    void AlignLeftEdges();
    void AlignRightEdges();
    void AlignTopEdges();
    void AlignBottomEdges();
    void AlignCentresX();
    void AlignCentresY();
    void CentreHorizontally();
    void CentreVertically();
    void RightEdgeToCentreLine();
    void LeftEdgeToCentreLine();
    void SameScaleY(bool keepAspect);
    void SameScaleX(bool keepAspect);
    void SameScale(bool keepAspect);

    // ---- clipboard, order and grouping ----
    void CopySelection();
    void CutSelection();
    void PasteClipboard();
    void DeleteSelection();
    void BringSelectedToFront();
    void SendSelectedToBack();
    // A new group of the selected direct children, fitted to them; inserted
    // where the last of them stood when addToPage is set, else appended (the
    // items are never dropped). Answers the group, or null when no direct
    // child is selected.
    CGruppoTreeNode* GroupSelection(bool addToPage);
    void MoveSelectedInto(CTreeNode* container);
    void Ungroup();

    // ---- drawing ----
    bool CreateOutline();
    void DrawBackground();
    void DrawOutline();

    const NodeList& Selection() const { return selection_; }
    const std::vector<std::unique_ptr<CTreeNode>>& Clipboard() const { return clipboard_; }
    void AddToClipboard(std::unique_ptr<CTreeNode> node);
    void ClearClipboard() { clipboard_.clear(); }

    bool IsUnsaved() const { return unsaved_; }
    void SetUnsaved(bool flag) { unsaved_ = flag; }
    bool IsOutlineVisible() const { return outlineVisible_; }
    void SetOutlineVisible(bool flag) { outlineVisible_ = flag; }
    CTreeNode* GetActiveHandleNode() const { return activeHandleNode_; }

    // How the background colour is chosen: the colour (0xRRGGBB) goes in as
    // the start value and comes out as the choice; false on cancel. By
    // default Qt's colour dialog over the active window, with 16 custom
    // colours kept for the run.
    using ColorChooser = std::function<bool(unsigned& rgb)>;
    static void SetColorChooser(ColorChooser chooser);

protected:
    CPaginaTreeNode(const CPaginaTreeNode& source, CTreeNode* newParent);
    void OnChildElementsRead() override { AdoptBackground(); }

private:
    // The free listed nodes other than the reference (the last one), from
    // the second-to-last back to the first, after a snapshot; nothing with
    // fewer than minimum listed nodes.
    template <typename Fn>
    void ForOthers(std::size_t minimum, Fn fn);
    // Every free listed node, after a snapshot.
    template <typename Fn>
    void ForAllFree(Fn fn);
    std::vector<CTreeNode*> SelectedDirectChildren() const;

    std::unique_ptr<CSfondoTreeNode> background_;
    CTreeNode* activeHandleNode_ = nullptr;
    std::vector<std::unique_ptr<CTreeNode>> clipboard_;
    bool outlineVisible_ = true;
    bool unsaved_ = false;
    d3d9::VertexBuffer9* quad_ = nullptr;
    d3d9::Ref<d3d9::D3DXLine> line_;
    float quadWidth_ = 0.0f;
    NodeList selection_;
};

// x 255 cut at 0 and 255; / 255 cut at 0 and 1.
unsigned ColorFloatToByte(float value);
float ColorByteToFloat(unsigned value);

} // namespace tvx::treeNode
