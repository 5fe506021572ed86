#pragma once
// The page model's side of the print renderer: a document read from a page
// text, as the renderer sees it (render/IPrintDocument.h).

#include <memory>
#include <string_view>

#include "page/MatrimonioTreeNode.h"
#include "render/IPrintDocument.h"

namespace tvx::treeNode {

class CPrintDocument : public render::IPrintDocument {
public:
    explicit CPrintDocument(std::unique_ptr<CMatrimonioTreeNode> document);
    ~CPrintDocument() override;

    bool HasPages() const override;
    float GetAspect() const override;
    // CloneForDevice, then not interactive.
    std::unique_ptr<render::IPrintDocument> CloneForPrint(CD3DObj* device) const override;
    // The current page ("paginacorrente"), the one the operator saw.
    bool SelectPrintPage() override;
    void DrawPage(int pass) override;
    void ReleaseDeviceObjects() override;
    bool HasUnreadablePictures() const override;
    // The background's picture, then every picture node of the page in tree
    // order (a node before its children), as the page draws them.
    std::vector<std::string> PicturePaths() const override;

    CMatrimonioTreeNode* Document() const { return document_.get(); }
    CPaginaTreeNode* Page() const { return page_; }

private:
    std::unique_ptr<CMatrimonioTreeNode> document_;
    CPaginaTreeNode* page_ = nullptr;
};

// ParseTemplateXml on the device, wrapped; null when the text gives no document.
std::unique_ptr<render::IPrintDocument> CreatePrintDocument(std::string_view pageText, CD3DObj* device);

// Fills the print renderer's document slot; called once at start-up.
void RegisterPrintDocumentFactory();

} // namespace tvx::treeNode
