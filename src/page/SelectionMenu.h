#pragma once
// The popup menu with which the operator picks one of several overlapping
// nodes under the cursor: "Seleziona tutto" (unless pick-only), then one
// item per node, named by its tag, checked when the node is selected, with
// the group picture for groups and the item picture for the rest.

#include "page/TreeNode.h"

#include <functional>
#include <memory>

class QMenu;
class QWidget;
class QAction;

namespace tvx::treeNode {

class CPaginaTreeNode;

class CSelectionMenu {
public:
    static constexpr int kSelectAllCommand = 32878;
    static constexpr int kFirstNodeCommand = 32771;

    // currentPage gives the station's current page (null when there is none).
    explicit CSelectionMenu(std::function<CPaginaTreeNode*()> currentPage = {});
    ~CSelectionMenu();
    CSelectionMenu(const CSelectionMenu&) = delete;
    CSelectionMenu& operator=(const CSelectionMenu&) = delete;

    // The nodes stay the caller's.
    void Fill(const CTreeNode::NodeList& nodes, bool toggle, bool pickOnly);
    // Shows the menu at the screen point and waits for the choice: the
    // index of the chosen node, or -1 for "Seleziona tutto" and for none.
    int Track(QWidget* window, int x, int y);
    // While an item is highlighted its node shows selected.
    void OnMenuSelect(int command);

    QMenu* Menu() const { return menu_.get(); }
    // How the popup is run; by default QMenu::exec. Answers the command, 0
    // for none.
    using Runner = std::function<int(QMenu& menu, int x, int y)>;
    void SetRunner(Runner runner) { runner_ = std::move(runner); }

private:
    void RestoreHovered();

    std::function<CPaginaTreeNode*()> currentPage_;
    CTreeNode::NodeList nodes_;
    bool toggle_ = false;
    bool pickOnly_ = false;
    CTreeNode* hovered_ = nullptr;
    bool hoveredWasSelected_ = false;
    std::unique_ptr<QMenu> menu_;
    Runner runner_;
};

} // namespace tvx::treeNode
