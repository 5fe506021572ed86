#include "page/PrintDocument.h"

#include <algorithm>
#include <unordered_set>

#include "page/ImgTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/SfondoTreeNode.h"
#include "page/TemplateXml.h"

namespace tvx::treeNode {

CPrintDocument::CPrintDocument(std::unique_ptr<CMatrimonioTreeNode> document) : document_(std::move(document)) {}

CPrintDocument::~CPrintDocument() = default;

bool CPrintDocument::HasPages() const { return document_ && document_->GetPageCount() > 0; }

float CPrintDocument::GetAspect() const { return document_ ? document_->GetAspect() : 0.0f; }

std::unique_ptr<render::IPrintDocument> CPrintDocument::CloneForPrint(CD3DObj* device) const
{
    if (!document_) return nullptr;
    std::unique_ptr<CMatrimonioTreeNode> copy = document_->CloneForDevice(device);
    if (!copy) return nullptr;
    copy->SetInteractive(false);
    return std::make_unique<CPrintDocument>(std::move(copy));
}

bool CPrintDocument::SelectPrintPage()
{
    page_ = document_ ? document_->GetCurrentPage() : nullptr;
    if (!page_) return false;
    // The page outline is an editing aid, never printed.
    page_->SetOutlineVisible(false);
    return true;
}

void CPrintDocument::DrawPage(int pass)
{
    if (page_) page_->Draw(pass);
}

void CPrintDocument::ReleaseDeviceObjects()
{
    if (page_) page_->ReleaseDeviceObjects();
}

bool CPrintDocument::HasUnreadablePictures() const
{
    return document_ && !document_->GetPictureLoadFailures().empty();
}

namespace {
void CollectPicturePaths(const CTreeNode& node, std::vector<std::string>& paths,
                         std::unordered_set<std::string>& seen)
{
    if (const auto* picture = dynamic_cast<const CImgTreeNode*>(&node)) {
        std::string path = picture->PicturePath();
        if (!path.empty() && seen.insert(path).second) paths.push_back(std::move(path));
    }
    for (std::size_t i = 0; i < node.ChildCount(); ++i) CollectPicturePaths(*node.Child(i), paths, seen);
}
} // namespace

std::vector<std::string> CPrintDocument::PicturePaths() const
{
    std::vector<std::string> paths;
    if (!page_) return paths;
    std::unordered_set<std::string> seen;
    if (const CTreeNode* background = page_->Background()) CollectPicturePaths(*background, paths, seen);
    CollectPicturePaths(*page_, paths, seen);
    return paths;
}

std::unique_ptr<render::IPrintDocument> CreatePrintDocument(std::string_view pageText, CD3DObj* device)
{
    std::unique_ptr<CMatrimonioTreeNode> document = ParseTemplateXml(pageText, device);
    if (!document) return nullptr;
    return std::make_unique<CPrintDocument>(std::move(document));
}

void RegisterPrintDocumentFactory() { render::SetPrintDocumentFactory(&CreatePrintDocument); }

} // namespace tvx::treeNode
