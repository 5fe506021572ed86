/*
 * Draws one page into an offscreen render target and copies its pixels into a QImage. The owner's
 * zoom and the device's projection are replaced for the draw and put back before the pixels are
 * read. A failed step falls through to the frame at the end, so the caller still gets a picture of
 * the asked size.
 */
#include "controls/PageThumbnail.h"

#include "page/TreeNode.h"
#include "platform/d3d9/D3DXRenderToSurface.h"
#include "platform/d3d9/D3DXTexture.h"
#include "render/D3DObj.h"

#include <QPainter>

#include <algorithm>

namespace tvx::controls {

using namespace tvx::d3d9;

QImage RenderPageThumbnail(render::CD3DObj& owner, treeNode::CTreeNode& page, int size, ThumbnailLook look)
{
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    Device9* device = owner.GetDevice();
    if (device && owner.IsDeviceReady()) {
        Device9::Scope scope(device);
        Ref<Texture9> texture;
        Ref<D3DXRenderToSurface> rts;
        Ref<Surface9> surface;
        const UINT side = static_cast<UINT>(size);
        if (SUCCEEDED(D3DXCreateTexture(device, side, side, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                        D3DPOOL_DEFAULT, texture.out())) &&
            SUCCEEDED(D3DXCreateRenderToSurface(device, side, side, D3DFMT_A8R8G8B8, 1, D3DFMT_D24S8, rts.out())) &&
            SUCCEEDED(texture->GetSurfaceLevel(0, surface.out()))) {
            // The station never pans its views: the pan goes back to 0.
            const float zoomX = owner.GetZoomX(), zoomY = owner.GetZoomY();
            owner.SetViewPan(0, 0);
            // Page units: the page is 1 high and its width is its aspect.
            const float fit = look.zoom > 0 ? look.zoom : 1.0f / std::max(page.GetBaseWidth(), 1.0f);
            // A page 2 wide gets 1 / 2 = 0.5 and fits by its width; one 0.5 wide gets 1 / max(0.5,
            // 1) = 1 and fits by its height.
            owner.SetViewZoom(fit, fit);
            D3DXMATRIX projection;
            D3DXMatrixOrthoLH(&projection, 1.0f, 1.0f, -1.0f, 1.0f);
            device->SetTransform(D3DTS_PROJECTION, &projection);
            if (SUCCEEDED(rts->BeginScene(surface.get(), nullptr))) {
                device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, look.background,
                              1.0f, 0);
                device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
                page.Draw(0);
                rts->EndScene(D3DX_FILTER_NONE);
            }
            // Runs whether or not the scene could begin, because zoom and projection were already
            // replaced above.
            owner.SetViewZoom(zoomX, zoomY);
            device->SetTransform(D3DTS_PROJECTION, &owner.GetProjection());
            D3DLOCKED_RECT locked{};
            Ref<Surface9> copy;
            // A render target in the default pool cannot be locked here, so its pixels go through
            // a system memory surface of the same size and format.
            if (SUCCEEDED(device->CreateOffscreenPlainSurface(side, side, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                              copy.out(), nullptr)) &&
                SUCCEEDED(device->GetRenderTargetData(surface.get(), copy.get())) &&
                SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
                // Surfaces come top row first, as B, G, R, A bytes.
                for (int y = 0; y < size; ++y)
                    std::copy_n(static_cast<const uchar*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                                4 * size, picture.scanLine(y));
                copy->UnlockRect();
                // The draw can leave other alpha values behind, while Format_RGB32 expects 0xFF in
                // the top byte.
                for (int y = 0; y < size; ++y) {
                    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                    for (int x = 0; x < size; ++x)
                        row[x] |= 0xFF000000u;
                }
            }
        }
    }
    QPainter painter(&picture);
    painter.setPen(QColor(192, 192, 192));
    // The outline covers one pixel more than the given width: 127 for a size of 128 reaches column
    // 127.
    painter.drawRect(0, 0, size - 1, size - 1);
    return picture;
}

} // namespace tvx::controls
