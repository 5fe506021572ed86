#include "page/PageUndo.h"

#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"

namespace tvx::treeNode {

CPageUndo::CPageUndo() = default;
CPageUndo::~CPageUndo() = default;

void CPageUndo::PushBounded(std::vector<std::unique_ptr<CPaginaTreeNode>>& stack,
                            std::unique_ptr<CPaginaTreeNode> page)
{
    stack.push_back(std::move(page));
    if (stack.size() > kMaxSnapshots)
        stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(stack.size() - kMaxSnapshots));
}

void CPageUndo::Push(CMatrimonioTreeNode& document)
{
    CPaginaTreeNode* page = document.GetCurrentPage();
    if (!page)
        return;
    page->SetUnsaved(true);
    std::unique_ptr<CTreeNode> copy = page->Clone(&document);
    auto* snapshot = dynamic_cast<CPaginaTreeNode*>(copy.get());
    if (!snapshot)
        return;
    std::unique_ptr<CPaginaTreeNode> owned(static_cast<CPaginaTreeNode*>(copy.release()));
    for (const auto& node : page->Clipboard())
        owned->AddToClipboard(node->Clone(owned.get()));
    const std::size_t n = std::min(owned->ChildCount(), page->ChildCount());
    for (std::size_t i = 0; i < n; ++i)
        if (page->Child(i)->IsSelected())
            owned->Child(i)->SetSelected(true);
    PushBounded(undo_, std::move(owned));
    redo_.clear();
}

void CPageUndo::Restore(CMatrimonioTreeNode& document, std::vector<std::unique_ptr<CPaginaTreeNode>>& from,
                        std::vector<std::unique_ptr<CPaginaTreeNode>>& to)
{
    if (from.empty() || !document.GetCurrentPage())
        return;
    std::unique_ptr<CPaginaTreeNode> page = std::move(from.back());
    from.pop_back();
    std::unique_ptr<CPaginaTreeNode> replaced = document.ReplacePage(document.GetCurrentPageIndex(), std::move(page));
    if (!replaced)
        return;
    replaced->ReleaseDeviceObjects();
    PushBounded(to, std::move(replaced));
}

void CPageUndo::Undo(CMatrimonioTreeNode& document) { Restore(document, undo_, redo_); }
void CPageUndo::Redo(CMatrimonioTreeNode& document) { Restore(document, redo_, undo_); }

} // namespace tvx::treeNode
