#pragma once
// One page of a document ("pagina"): its items as children, an optional
// background ("sfondo", kept apart from the items and written first), the
// selection list, a clipboard of node copies and the unsaved flag that undo
// snapshots set. Drawing and the page's editing operations come with the
// picture and page nodes; this class holds what the document and undo need.

#include "page/TreeNode.h"

#include <memory>
#include <vector>

namespace tvx::treeNode {

class CPaginaTreeNode : public CTreeNode {
public:
    explicit CPaginaTreeNode(CTreeNode* parent);
    CPaginaTreeNode(const TiXmlElement& element, CTreeNode* parent);
    ~CPaginaTreeNode() override;

    // Clears unsaved and writes the background first, inside the page.
    void WriteAttributes(TiXmlElement& element) override;
    float GetBaseHeight() const override { return 1.0f; }
    // The document's aspect, 2.0 without a document.
    float GetBaseWidth() const override;
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;
    // Selected nodes join the list (last selected last); deselected ones leave it.
    void OnChildSelectionChanged(CTreeNode* node) override;
    void ReleaseDeviceObjects() override;
    void OnLostDevice() override;
    void OnResetDevice() override;

    // A first child "sfondo" leaves the items and becomes the background.
    void AdoptBackground();
    CTreeNode* Background() const { return background_.get(); }
    void SetBackground(std::unique_ptr<CTreeNode> background);

    const NodeList& Selection() const { return selection_; }
    const std::vector<std::unique_ptr<CTreeNode>>& Clipboard() const { return clipboard_; }
    void AddToClipboard(std::unique_ptr<CTreeNode> node);
    void ClearClipboard() { clipboard_.clear(); }

    bool IsUnsaved() const { return unsaved_; }
    void SetUnsaved(bool flag) { unsaved_ = flag; }
    bool IsOutlineVisible() const { return outlineVisible_; }
    void SetOutlineVisible(bool flag) { outlineVisible_ = flag; }

protected:
    CPaginaTreeNode(const CPaginaTreeNode& source, CTreeNode* newParent);
    void OnChildElementsRead() override { AdoptBackground(); }

private:
    std::unique_ptr<CTreeNode> background_;
    std::vector<std::unique_ptr<CTreeNode>> clipboard_;
    NodeList selection_;
    bool outlineVisible_ = true;
    bool unsaved_ = false;
};

} // namespace tvx::treeNode
