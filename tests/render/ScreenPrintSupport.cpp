#include "ScreenPrintSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "page/MatrimonioTreeNode.h"
#include "page/TemplateXml.h"
#include "render/D3DObj.h"

namespace tvx::test {

using namespace tvx::d3d9;

void WriteBandedPhoto(const std::string& path, int width, int height, uint8_t r0, uint8_t g0, uint8_t b0)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    image::CIplImage img;
    if (!img.Create(width, height, false)) return;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = img.GetRowPtr(y) + 3 * x;
            const int band = 4 * x / width;
            const int dark = y < height / 2 ? 60 : 0; // memory row 0 is the bottom
            p[0] = static_cast<uint8_t>(std::clamp(b0 - dark + 20 * band, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(g0 - dark + 10 * band, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(r0 - dark, 0, 255));
        }
    img.Save(path, 2, false, 95);
}

QImage ToQImage(const image::CIplImage& img)
{
    QImage q(img.GetWidth(), img.GetHeight(), QImage::Format_RGB888);
    for (int y = 0; y < img.GetHeight(); ++y) {
        const uint8_t* src = img.GetRowPtr(img.GetHeight() - 1 - y);
        uint8_t* dst = q.scanLine(y);
        for (int x = 0; x < img.GetWidth(); ++x) {
            dst[3 * x] = src[x * img.GetChannels() + 2];
            dst[3 * x + 1] = src[x * img.GetChannels() + 1];
            dst[3 * x + 2] = src[x * img.GetChannels()];
        }
    }
    return q;
}

double Mismatch(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size() || a.isNull()) return 1.0;
    long bad = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++bad;
        }
    return static_cast<double>(bad) / (static_cast<double>(a.width()) * a.height());
}

void DrawOnScreen(const std::string& pageText, int width, int height, QImage& picture)
{
    picture = QImage();
    HWND window = render::CreateRenderWindow("Screen", render::WS_POPUP, render::WS_EX_LEFT, 0, 0, width, height,
                                             nullptr);
    if (!window) return;
    {
        render::CD3DObj view;
        if (view.CreateDevice(window, 1, 0, nullptr, true, true) && view.GetOwnSwapChain()) {
            Ref<Surface9> target;
            std::unique_ptr<treeNode::CMatrimonioTreeNode> doc = treeNode::ParseTemplateXml(pageText, &view);
            if (doc && doc->GetCurrentPage() &&
                view.GetOwnSwapChain()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, target.out()) >= 0) {
                doc->SetInteractive(true);
                doc->GetCurrentPage()->SetOutlineVisible(false);
                Device9* d = view.GetDevice();
                for (int frame = 0; frame < 2; ++frame) {
                    d->SetRenderTarget(0, target.get());
                    if (view.GetDepthSurface()) d->SetDepthStencilSurface(view.GetDepthSurface());
                    d->SetTransform(D3DTS_PROJECTION, &view.GetProjection());
                    d->SetTransform(D3DTS_VIEW, &view.GetView());
                    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFFFFFFFF, 1.0f, 0);
                    d->BeginScene();
                    doc->GetCurrentPage()->Draw(0);
                    d->EndScene();
                }
                D3DSURFACE_DESC desc;
                target->GetDesc(&desc);
                D3DLOCKED_RECT lr;
                if (static_cast<int>(desc.Width) == width && static_cast<int>(desc.Height) == height &&
                    target->LockRect(&lr, nullptr, D3DLOCK_READONLY) >= 0) {
                    QImage q(width, height, QImage::Format_RGB888);
                    for (int y = 0; y < height; ++y) {
                        const auto* src = static_cast<const uint8_t*>(lr.pBits) + static_cast<std::size_t>(y) * lr.Pitch;
                        uint8_t* dst = q.scanLine(y);
                        for (int x = 0; x < width; ++x) {
                            dst[3 * x] = src[4 * x + 2];
                            dst[3 * x + 1] = src[4 * x + 1];
                            dst[3 * x + 2] = src[4 * x];
                        }
                    }
                    target->UnlockRect();
                    picture = q;
                }
            }
            doc.reset();
            target.reset();
        }
        view.ReleaseDevice();
    }
    render::DestroyRenderWindow(window);
}

} // namespace tvx::test
