// The document writes what its device shows to "currpage.jpg" under the
// station root, the right way up.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/KeyWinApp.h"
#include "app/StationPaths.h"
#include "image/IplImage.h"
#include "page/MatrimonioTreeNode.h"
#include "render/BackBufferFile.h"
#include "render/D3DObj.h"

using namespace tvx;
using namespace tvx::d3d9;

namespace {

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

// Fills the rectangle of the target with a colour, in pixels.
void Fill(Device9* d, float x0, float y0, float x1, float y1, D3DCOLOR c)
{
    const ScreenVertex v[4] = {{x0, y0, 0, 1, c}, {x1, y0, 0, 1, c}, {x0, y1, 0, 1, c}, {x1, y1, 0, 1, c}};
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    ASSERT_GE(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), 0);
}

bool Near(const uint8_t* bgr, int b, int g, int r)
{
    return std::abs(bgr[0] - b) < 24 && std::abs(bgr[1] - g) < 24 && std::abs(bgr[2] - r) < 24;
}

} // namespace

TEST(SaveBackBuffer, WritesTheShownPageAsJpeg)
{
    app::CKeyWinApp app;
    HWND window = render::CreateRenderWindow("Page", render::WS_POPUP, render::WS_EX_LEFT, 0, 0, 160, 80, nullptr);
    ASSERT_NE(window, nullptr);
    {
        render::CD3DObj obj;
        ASSERT_TRUE(obj.CreateDevice(window, 1, 0, nullptr, true, true));
        Device9* d = obj.GetDevice();
        Ref<Surface9> back;
        ASSERT_GE(obj.GetOwnSwapChain()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, back.out()), 0);
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        d->SetRenderTarget(0, back.get());
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0); // blue
        Fill(d, 0, 0, static_cast<float>(desc.Width), desc.Height / 2.0f, 0xFFFF0000); // top half red

        treeNode::CMatrimonioTreeNode doc(&obj, nullptr);
        ASSERT_TRUE(doc.SaveBackBuffer());
        const std::string path = app::StationRoot() + "currpage.jpg";
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        image::CIplImage saved;
        ASSERT_TRUE(saved.Load(path, 0));
        ASSERT_EQ(saved.GetWidth(), static_cast<int>(desc.Width));
        ASSERT_EQ(saved.GetHeight(), static_cast<int>(desc.Height));
        // The image keeps its bottom line in memory row 0.
        EXPECT_TRUE(Near(saved.GetRowPtr(saved.GetHeight() - 4) + 12, 0, 0, 255)); // top: red
        EXPECT_TRUE(Near(saved.GetRowPtr(3) + 12, 255, 0, 0));                     // bottom: blue

        // A folder that does not exist: false, nothing written.
        const std::string nowhere = app::StationRoot() + "missing/currpage.jpg";
        EXPECT_FALSE(render::SaveBackBufferJpeg(obj, nowhere));
        EXPECT_FALSE(std::filesystem::exists(app::StationRoot() + "missing"));
        back.reset();
        obj.ReleaseDevice();
        EXPECT_FALSE(doc.SaveBackBuffer()); // the device is gone
    }
    render::DestroyRenderWindow(window);
}
