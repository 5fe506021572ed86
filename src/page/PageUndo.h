#pragma once
// The undo history of one page: snapshots of the page taken before each edit
// and the pages that undo replaced. Both stacks own their pages and are
// bounded; a new snapshot clears the redo stack.

#include <cstddef>
#include <memory>
#include <vector>

namespace tvx::treeNode {

class CMatrimonioTreeNode;
class CPaginaTreeNode;

class CPageUndo {
public:
    static constexpr std::size_t kMaxSnapshots = 50;

    CPageUndo();
    virtual ~CPageUndo();
    CPageUndo(const CPageUndo&) = delete;
    CPageUndo& operator=(const CPageUndo&) = delete;

    // A snapshot of the document's current page (children, background,
    // clipboard and selection); marks the live page unsaved.
    void Push(CMatrimonioTreeNode& document);
    // The last snapshot takes the current page's place; the replaced page goes
    // onto the redo stack. Nothing when there is no snapshot.
    void Undo(CMatrimonioTreeNode& document);
    // The same with the two stacks exchanged.
    void Redo(CMatrimonioTreeNode& document);

    std::size_t UndoCount() const { return undo_.size(); }
    std::size_t RedoCount() const { return redo_.size(); }

private:
    static void PushBounded(std::vector<std::unique_ptr<CPaginaTreeNode>>& stack,
                            std::unique_ptr<CPaginaTreeNode> page);
    static void Restore(CMatrimonioTreeNode& document, std::vector<std::unique_ptr<CPaginaTreeNode>>& from,
                        std::vector<std::unique_ptr<CPaginaTreeNode>>& to);

    std::vector<std::unique_ptr<CPaginaTreeNode>> undo_;
    std::vector<std::unique_ptr<CPaginaTreeNode>> redo_;
};

} // namespace tvx::treeNode
