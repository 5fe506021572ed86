/*
 * Forwards plain calls to the one global print renderer, and pairs its shutdown with clearing the
 * document factory.
 */
#include "PrintRendererAccess.h"

#include "page/PrintDocument.h"
#include "render/PrintRenderer.h"

namespace tvx::test {

void RegisterPrintDocuments() { treeNode::RegisterPrintDocumentFactory(); }
bool CreatePrintDevice() { return render::GlobalPrintRenderer().CreateDevice(); }
bool RenderPrintPage(const std::string& page, image::CIplImage& output, int longSide)
{
    return render::GlobalPrintRenderer().RenderPage(page, output, longSide);
}
void ShutdownPrintRenderer()
{
    render::GlobalPrintRenderer().Shutdown();
    // The factory pointer is cleared only once the renderer is down.
    render::SetPrintDocumentFactory(nullptr);
}

} // namespace tvx::test
