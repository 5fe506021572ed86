#include "page/MatrimonioTreeNode.h"

#include "app/StationPaths.h"
#include "render/BackBufferFile.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>

namespace tvx::treeNode {

CMatrimonioTreeNode::CMatrimonioTreeNode(CD3DObj* device, CTreeNode* parent)
    : CTreeNode(kTagMatrimonio, parent), device_(device)
{
}

CMatrimonioTreeNode::CMatrimonioTreeNode(const TiXmlElement& element, CD3DObj* device, CTreeNode* parent)
    : CTreeNode(element.ValueStr(), parent), device_(device), minPages_(1), maxPages_(30)
{
    // The current page is checked against the pages once they are read.
    currentPage_ = 0;
    ReadIntAttribute(element, "paginacorrente", currentPage_);
    ReadIntAttribute(element, "numMinPage", minPages_);
    ReadIntAttribute(element, "numMaxPage", maxPages_);
    ReadIntAttribute(element, "pageWidth", pageWidth_);
    ReadIntAttribute(element, "pageHeight", pageHeight_);
    ReadIntAttribute(element, "rifilo", rifilo_);
}

CMatrimonioTreeNode::~CMatrimonioTreeNode() = default;

void CMatrimonioTreeNode::OnChildElementsRead()
{
    const int pages = GetPageCount();
    if (pages == 0)
        currentPage_ = -1;
    else if (currentPage_ < 0 || currentPage_ >= pages)
        currentPage_ = 0;
    undo_.clear();
    for (int i = 0; i < pages; ++i)
        undo_.push_back(std::make_unique<CPageUndo>());
}

bool CMatrimonioTreeNode::AcceptsChild(const std::string& childTag, std::size_t) const
{
    return childTag == kTagPagina;
}

void CMatrimonioTreeNode::WriteAttributes(TiXmlElement& element)
{
    WriteIntAttribute(element, "paginacorrente", currentPage_);
    WriteIntAttribute(element, "numMinPage", minPages_);
    WriteIntAttribute(element, "numMaxPage", maxPages_);
    WriteIntAttribute(element, "pageWidth", pageWidth_);
    WriteIntAttribute(element, "pageHeight", pageHeight_);
    WriteIntAttribute(element, "rifilo", rifilo_);
    unsaved_ = false;
}

void CMatrimonioTreeNode::BeginChange()
{
    if (currentPage_ < 0)
        return;
    if (CPageUndo* undo = GetPageUndo(currentPage_))
        undo->Push(*this);
}

std::unique_ptr<CTreeNode> CMatrimonioTreeNode::Clone(CTreeNode* newParent) const
{
    return CopyFor(device_, newParent);
}

std::unique_ptr<CMatrimonioTreeNode> CMatrimonioTreeNode::CloneForDevice(CD3DObj* device) const
{
    return CopyFor(device, nullptr);
}

std::unique_ptr<CMatrimonioTreeNode> CMatrimonioTreeNode::CopyFor(CD3DObj* device, CTreeNode* parent) const
{
    auto copy = std::make_unique<CMatrimonioTreeNode>(device, parent);
    copy->SetTag(Tag());
    copy->templatePath_ = templatePath_;
    copy->interactive_ = interactive_;
    copy->currentPage_ = currentPage_;
    copy->pageWidth_ = pageWidth_;
    copy->pageHeight_ = pageHeight_;
    copy->rifilo_ = rifilo_;
    copy->bookmarkCounter_ = bookmarkCounter_;
    copy->minPages_ = minPages_;
    copy->maxPages_ = maxPages_;
    copy->CopyChildrenFrom(*this);
    for (std::size_t i = 0; i < copy->ChildCount(); ++i)
        copy->undo_.push_back(std::make_unique<CPageUndo>());
    return copy;
}

CPaginaTreeNode* CMatrimonioTreeNode::GetPage(int index) const
{
    if (index < 0 || index >= GetPageCount())
        return nullptr;
    return dynamic_cast<CPaginaTreeNode*>(Child(static_cast<std::size_t>(index)));
}

CPaginaTreeNode* CMatrimonioTreeNode::GetCurrentPage() const { return GetPage(currentPage_); }

CPageUndo* CMatrimonioTreeNode::GetPageUndo(int index) const
{
    if (index < 0 || index >= static_cast<int>(undo_.size()))
        return nullptr;
    return undo_[static_cast<std::size_t>(index)].get();
}

float CMatrimonioTreeNode::GetAspect() const
{
    if (pageHeight_ <= 0)
        return 2.0f;
    return static_cast<float>(pageWidth_) / static_cast<float>(pageHeight_);
}

void CMatrimonioTreeNode::SetPageSize(int width, int height)
{
    pageWidth_ = width;
    pageHeight_ = height;
}

std::unique_ptr<CPaginaTreeNode> CMatrimonioTreeNode::ReplacePage(int index, std::unique_ptr<CPaginaTreeNode> page)
{
    if (!page || !GetPage(index))
        return nullptr;
    std::unique_ptr<CTreeNode> old = ReplaceChild(static_cast<std::size_t>(index), std::move(page));
    return std::unique_ptr<CPaginaTreeNode>(static_cast<CPaginaTreeNode*>(old.release()));
}

// ---- page list ----

void CMatrimonioTreeNode::ChangeCurrentPage(int index)
{
    if (index < 0 || index >= GetPageCount() || index == currentPage_)
        return;
    if (CPaginaTreeNode* leaving = GetCurrentPage())
        leaving->ReleaseDeviceObjects();
    currentPage_ = index;
}

int CMatrimonioTreeNode::NextPage()
{
    ChangeCurrentPage(currentPage_ + 1);
    return currentPage_;
}

int CMatrimonioTreeNode::PreviousPage()
{
    ChangeCurrentPage(currentPage_ - 1);
    return currentPage_;
}

int CMatrimonioTreeNode::FirstPage()
{
    if (GetPageCount() == 0)
        currentPage_ = -1;
    else
        ChangeCurrentPage(0);
    return currentPage_;
}

int CMatrimonioTreeNode::LastPage()
{
    if (GetPageCount() == 0)
        currentPage_ = -1;
    else
        ChangeCurrentPage(GetPageCount() - 1);
    return currentPage_;
}

void CMatrimonioTreeNode::GoToPage(int index) { ChangeCurrentPage(index); }

void CMatrimonioTreeNode::InsertPageAt(int index, std::unique_ptr<CPaginaTreeNode> page)
{
    InsertChild(static_cast<std::size_t>(index), std::move(page));
    undo_.insert(undo_.begin() + index, std::make_unique<CPageUndo>());
    currentPage_ = index;
    unsaved_ = true;
    lastOperation_ = {kPageInserted, index, 0};
}

void CMatrimonioTreeNode::InsertPage(int index)
{
    if (IsPageListFull())
        return;
    if (index < 0)
        index = currentPage_ + 1;
    index = std::min(index, GetPageCount());
    InsertPageAt(index, std::make_unique<CPaginaTreeNode>(this));
}

void CMatrimonioTreeNode::CopyPage()
{
    const CPaginaTreeNode* page = GetCurrentPage();
    if (!page)
        return;
    std::unique_ptr<CTreeNode> copy = page->Clone(this);
    clipboard_.reset(static_cast<CPaginaTreeNode*>(copy.release()));
}

void CMatrimonioTreeNode::CutPage()
{
    CPaginaTreeNode* page = GetCurrentPage();
    if (!page || GetPageCount() <= minPages_)
        return;
    const int index = currentPage_;
    std::unique_ptr<CTreeNode> taken = TakeChild(page);
    taken->ReleaseDeviceObjects();
    clipboard_.reset(static_cast<CPaginaTreeNode*>(taken.release()));
    undo_.erase(undo_.begin() + index);
    currentPage_ = index - 1;
    // Cutting the first page leaves pages behind: the first of them is current.
    if (currentPage_ < 0 && GetPageCount() > 0)
        currentPage_ = 0;
    unsaved_ = true;
    lastOperation_ = {kPageRemoved, index, 0};
}

void CMatrimonioTreeNode::PastePage()
{
    if (IsPageListFull() || !clipboard_)
        return;
    std::unique_ptr<CTreeNode> copy = clipboard_->Clone(this);
    const int index = currentPage_ < 0 ? 0 : std::min(currentPage_ + 1, GetPageCount());
    InsertPageAt(index, std::unique_ptr<CPaginaTreeNode>(static_cast<CPaginaTreeNode*>(copy.release())));
}

void CMatrimonioTreeNode::MovePageUp() { SwapCurrentPageWith(currentPage_ - 1); }

void CMatrimonioTreeNode::MovePageDown() { SwapCurrentPageWith(currentPage_ + 1); }

void CMatrimonioTreeNode::SwapCurrentPageWith(int to)
{
    const int from = currentPage_;
    if (from < 0 || from >= GetPageCount() || to < 0 || to >= GetPageCount())
        return;
    SwapChildren(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
    std::swap(undo_[static_cast<std::size_t>(from)], undo_[static_cast<std::size_t>(to)]);
    currentPage_ = to;
    unsaved_ = true;
    lastOperation_ = {kPageMoved, from, to};
}

void CMatrimonioTreeNode::Undo()
{
    if (CPageUndo* undo = GetPageUndo(currentPage_))
        undo->Undo(*this);
}

void CMatrimonioTreeNode::Redo()
{
    if (CPageUndo* undo = GetPageUndo(currentPage_))
        undo->Redo(*this);
}

bool CMatrimonioTreeNode::CanUndo() const
{
    const CPageUndo* undo = GetPageUndo(currentPage_);
    return undo && undo->UndoCount() > 0;
}

bool CMatrimonioTreeNode::CanRedo() const
{
    const CPageUndo* undo = GetPageUndo(currentPage_);
    return undo && undo->RedoCount() > 0;
}

bool CMatrimonioTreeNode::IsModified() const
{
    if (unsaved_)
        return true;
    for (int i = 0; i < GetPageCount(); ++i) {
        const CPaginaTreeNode* page = GetPage(i);
        const CPageUndo* undo = GetPageUndo(i);
        if (page && undo && undo->UndoCount() > 0 && page->IsUnsaved())
            return true;
    }
    return false;
}

bool CMatrimonioTreeNode::SaveBackBuffer()
{
    if (!device_) {
        std::fprintf(stderr, "currpage.jpg not written: no device back buffer to save\n");
        return false;
    }
    return render::SaveBackBufferJpeg(*device_, app::StationRoot() + "currpage.jpg");
}

} // namespace tvx::treeNode
