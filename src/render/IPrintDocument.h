#pragma once
// What the print renderer needs of a document. The page model lives above
// the render library, so the renderer reaches it through this interface and
// one factory slot, filled once at start-up by the page library's
// treeNode::RegisterPrintDocumentFactory() (the station calls it, tests too).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::render {

class CD3DObj;

class IPrintDocument {
public:
    virtual ~IPrintDocument() = default;

    // Whether the document has any page.
    virtual bool HasPages() const = 0;
    // Page width / page height.
    virtual float GetAspect() const = 0;
    // A copy bound to device for printing: nothing of the screen copy loaded,
    // pictures loaded at print size while drawn and released right after.
    // Null when no copy can be made.
    virtual std::unique_ptr<IPrintDocument> CloneForPrint(CD3DObj* device) const = 0;
    // Chooses the page to print (the document's current page) and hides its
    // outline; false when there is none.
    virtual bool SelectPrintPage() = 0;
    // Draws the chosen page with a draw pass (0 plain).
    virtual void DrawPage(int pass) = 0;
    // Releases every device object of the chosen page.
    virtual void ReleaseDeviceObjects() = 0;
    // Whether a photo the drawing needed could not be read.
    virtual bool HasUnreadablePictures() const = 0;
    // The files of the pictures the chosen page draws, each once, in about
    // the order it draws them (so they can be decoded ahead); none when the
    // document cannot tell.
    virtual std::vector<std::string> PicturePaths() const { return {}; }
};

// Builds a document from a page text on device; null when the text gives none.
using PrintDocumentFactory = std::unique_ptr<IPrintDocument> (*)(std::string_view pageText, CD3DObj* device);

void SetPrintDocumentFactory(PrintDocumentFactory factory);
PrintDocumentFactory GetPrintDocumentFactory();

} // namespace tvx::render
