#pragma once
// The document root ("matrimonio"): its pages, the current page, the page
// size, the template path, the device the tree draws on (not owned) and one
// undo history per page. Every node of the tree asks it, up the parent chain,
// for the device, whether the tree is interactive (screen) or a print copy,
// and for an undo snapshot before an edit.

#include "page/PageUndo.h"
#include "page/PaginaTreeNode.h"
#include "page/TreeNode.h"

#include <memory>
#include <string>
#include <vector>

namespace tvx::treeNode {

class CMatrimonioTreeNode : public CTreeNode {
public:
    // What the last page-list operation did.
    enum PageOperation { kNoPageOperation = 0, kPageInserted = 1, kPageRemoved = 2, kPageMoved = 3 };
    struct LastPageOperation {
        int code = kNoPageOperation;
        int index = 0;
        int otherIndex = 0;
    };

    // An empty document: no pages, current page -1, page 100 by 50, rifilo 2,
    // page count between 1 and 1.
    CMatrimonioTreeNode(CD3DObj* device, CTreeNode* parent);
    // From an element of any name; the pages follow with ReadChildElements.
    CMatrimonioTreeNode(const TiXmlElement& element, CD3DObj* device, CTreeNode* parent);
    ~CMatrimonioTreeNode() override;

    // "paginacorrente", "numMinPage", "numMaxPage", "pageWidth", "pageHeight",
    // "rifilo"; clears unsaved. No "locked".
    void WriteAttributes(TiXmlElement& element) override;
    bool AcceptsChild(const std::string& childTag, std::size_t childrenSoFar) const override;
    CD3DObj* GetD3D() override { return device_; }
    bool IsInteractive() override { return interactive_; }
    // An undo snapshot of the current page.
    void BeginChange() override;
    bool UseBookmarkNumbers() override { return bookmarkNumbering_; }
    // Print copies collect the photos they could not read: a render that
    // finds any must fail instead of printing an empty slot.
    void OnPictureLoadFailed(const std::string& name) override { pictureLoadFailures_.push_back(name); }
    const std::vector<std::string>& GetPictureLoadFailures() const { return pictureLoadFailures_; }
    bool HasPrintFailed() override { return !interactive_ && !pictureLoadFailures_.empty(); }
    void ClearPictureLoadFailures() { pictureLoadFailures_.clear(); }
    int NextBookmarkNumber() override { return ++bookmarkCounter_; }
    // A whole copy of the document on the same device.
    std::unique_ptr<CTreeNode> Clone(CTreeNode* newParent) const override;

    // A copy of the document bound to another device: its pages copied (so
    // nothing loaded or selected), fresh undo histories, no clipboard.
    std::unique_ptr<CMatrimonioTreeNode> CloneForDevice(CD3DObj* device) const;
    void SetInteractive(bool flag) { interactive_ = flag; }

    CPaginaTreeNode* GetCurrentPage() const;
    CPaginaTreeNode* GetPage(int index) const;
    // Page width / page height; 2.0 when the height is 0 or less.
    float GetAspect() const;

    // ---- page list ----
    int GetCurrentPageIndex() const { return currentPage_; }
    int GetPageCount() const { return static_cast<int>(ChildCount()); }
    bool IsPageListFull() const { return GetPageCount() >= maxPages_; }
    bool IsPageListAtMinimum() const { return minPages_ >= GetPageCount(); }
    int NextPage();
    int PreviousPage();
    int FirstPage();
    int LastPage();
    void GoToPage(int index);
    void InsertPage(int index);
    void CopyPage();
    void CutPage();
    void PastePage();
    void MovePageUp();
    void MovePageDown();
    void Undo();
    void Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    bool IsModified() const;
    LastPageOperation GetLastPageOperation() const { return lastOperation_; }
    CPageUndo* GetPageUndo(int index) const;
    // Writes the device's back buffer to "currpage.jpg" under the station
    // root; false when the device cannot give it.
    bool SaveBackBuffer();

    // ---- fields ----
    const std::string& GetTemplatePath() const { return templatePath_; }
    void SetTemplatePath(const std::string& path) { templatePath_ = path; }
    int GetPageWidth() const { return pageWidth_; }
    int GetPageHeight() const { return pageHeight_; }
    void SetPageSize(int width, int height);
    int GetRifilo() const { return rifilo_; }
    int GetMinPageCount() const { return minPages_; }
    int GetMaxPageCount() const { return maxPages_; }
    bool IsUnsaved() const { return unsaved_; }
    CPaginaTreeNode* GetPageClipboard() const { return clipboard_.get(); }
    void SetBookmarkNumbering(bool flag) { bookmarkNumbering_ = flag; }

    // Puts a page in place of the page at index and hands the old one over
    // (used by undo).
    std::unique_ptr<CPaginaTreeNode> ReplacePage(int index, std::unique_ptr<CPaginaTreeNode> page);

protected:
    // Current page and undo histories once the pages are read.
    void OnChildElementsRead() override;

private:
    std::unique_ptr<CMatrimonioTreeNode> CopyFor(CD3DObj* device, CTreeNode* parent) const;
    void ChangeCurrentPage(int index);
    void InsertPageAt(int index, std::unique_ptr<CPaginaTreeNode> page);
    // The current page changes places with page to, which becomes current.
    void SwapCurrentPageWith(int to);

    std::string templatePath_;
    std::vector<std::unique_ptr<CPageUndo>> undo_;
    CD3DObj* device_ = nullptr;
    int pageWidth_ = 100;
    int pageHeight_ = 50;
    int rifilo_ = 2;
    int currentPage_ = -1;
    std::unique_ptr<CPaginaTreeNode> clipboard_;
    bool unsaved_ = false;
    int minPages_ = 1;
    int maxPages_ = 1;
    bool bookmarkNumbering_ = false;
    int bookmarkCounter_ = 0;
    bool interactive_ = true;
    LastPageOperation lastOperation_;
    std::vector<std::string> pictureLoadFailures_;
};

} // namespace tvx::treeNode
