// The device owner: creation with its fallbacks, adapters, swap chains and
// the shared depth surface, resets, fitted back buffers and the limits.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/d3d9/D3D9Window.h"
#include "platform/ui/OperatorPrompt.h"
#include "render/D3DObj.h"

using namespace tvx;
using namespace tvx::d3d9;
using namespace tvx::render;

namespace {

struct Attempt {
    UINT adapter;
    D3DDEVTYPE type;
    D3DFORMAT depth;
};

class D3DObjTest : public testing::Test {
protected:
    void SetUp() override
    {
        app_ = std::make_unique<app::CKeyWinApp>();
        prompt_ = std::make_shared<ui::ScriptedOperatorPrompt>();
        ui::OperatorPrompt::Install(prompt_);
        profile::SetInt(profile::program::MaxTextureSize, 4096);
    }
    void TearDown() override
    {
        Direct3D9::SetCreationFilter(nullptr);
        Direct3D9::SetSoftwareRasterizerPresent(true);
    }
    // Records every creation attempt; answer decides its result.
    void Record(std::function<HRESULT(const Attempt&)> answer)
    {
        Direct3D9::SetCreationFilter([this, answer](UINT a, D3DDEVTYPE t, const D3DPRESENT_PARAMETERS& pp) {
            Attempt at{a, t, pp.AutoDepthStencilFormat};
            attempts_.push_back(at);
            return answer(at);
        });
    }
    std::unique_ptr<app::CKeyWinApp> app_;
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt_;
    std::vector<Attempt> attempts_;
};

TEST_F(D3DObjTest, FallbackChainThroughTheHooks)
{
    struct Case {
        const char* name;
        std::function<HRESULT(const Attempt&)> answer;
        bool softwarePresent;
        bool created;
        std::vector<D3DDEVTYPE> types;
        D3DFORMAT depthFormat;
    } cases[] = {
        {"hardware refuses D24S8, takes D24X8",
         [](const Attempt& a) { return a.type == D3DDEVTYPE_HAL && a.depth == D3DFMT_D24S8 ? D3DERR_NOTAVAILABLE : S_FALSE; },
         true, true, {D3DDEVTYPE_HAL, D3DDEVTYPE_HAL}, D3DFMT_D24X8},
        {"no hardware: software rasterizer",
         [](const Attempt& a) { return a.type == D3DDEVTYPE_HAL ? D3DERR_NOTAVAILABLE : D3D_OK; },
         true, true, {D3DDEVTYPE_HAL, D3DDEVTYPE_HAL, D3DDEVTYPE_SW}, D3DFMT_D24S8},
        {"no software rasterizer: reference",
         [](const Attempt& a) { return a.type == D3DDEVTYPE_HAL ? D3DERR_NOTAVAILABLE : D3D_OK; },
         false, true, {D3DDEVTYPE_HAL, D3DDEVTYPE_HAL, D3DDEVTYPE_REF}, D3DFMT_D24S8},
        {"software fails too: reference",
         [](const Attempt& a) { return a.type == D3DDEVTYPE_REF ? D3D_OK : D3DERR_NOTAVAILABLE; },
         true, true, {D3DDEVTYPE_HAL, D3DDEVTYPE_HAL, D3DDEVTYPE_SW, D3DDEVTYPE_REF}, D3DFMT_D24S8},
        {"nothing at all",
         [](const Attempt&) { return D3DERR_NOTAVAILABLE; },
         true, false, {D3DDEVTYPE_HAL, D3DDEVTYPE_HAL, D3DDEVTYPE_SW, D3DDEVTYPE_REF}, D3DFMT_D24S8},
        {"another first failure is final",
         [](const Attempt&) { return D3DERR_OUTOFVIDEOMEMORY; },
         true, false, {D3DDEVTYPE_HAL}, D3DFMT_D24S8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attempts_.clear();
        prompt_->ClearLog();
        Direct3D9::SetSoftwareRasterizerPresent(c.softwarePresent);
        Record(c.answer);
        CD3DObj obj;
        EXPECT_EQ(obj.CreateDevice(nullptr, 0, 0, nullptr, false, true), c.created);
        std::vector<D3DDEVTYPE> types;
        for (auto& a : attempts_) types.push_back(a.type);
        EXPECT_EQ(types, c.types);
        if (c.created) {
            ASSERT_NE(obj.GetDevice(), nullptr);
            EXPECT_EQ(obj.GetDepthFormat(), c.depthFormat);
            EXPECT_EQ(prompt_->Count(), 0u);
        } else {
            EXPECT_EQ(obj.GetDevice(), nullptr);
            ASSERT_EQ(prompt_->Count(), 1u);
            EXPECT_EQ(prompt_->Log()[0].text, "DirectX non supportato dal PC.");
            EXPECT_EQ(prompt_->Log()[0].caption, "Creazione d3d device");
        }
    }
}

TEST_F(D3DObjTest, AdapterIsClamped)
{
    Record([](const Attempt&) { return S_FALSE; });
    for (int requested : {-3, 0, 99}) {
        attempts_.clear();
        CD3DObj obj;
        ASSERT_TRUE(obj.CreateDevice(nullptr, 0, requested, nullptr, false, true));
        const int last = static_cast<int>(attempts_.empty() ? 0 : attempts_[0].adapter);
        EXPECT_EQ(obj.GetAdapter(), last);
        EXPECT_EQ(obj.GetAdapter(), requested < 0 ? 0 : requested == 99 ? last : 0);
        EXPECT_GE(obj.GetAdapter(), 0);
    }
}

TEST_F(D3DObjTest, SharedObjectFollowsTheInstanceCount)
{
    {
        CD3DObj a;
        ASSERT_TRUE(a.CreateDevice(nullptr, 1, 0, nullptr, false, true));
        EXPECT_TRUE(CD3DObj::HasDirect3D());
        {
            CD3DObj b;
            EXPECT_EQ(CD3DObj::InstanceCount(), 2);
        }
        EXPECT_TRUE(CD3DObj::HasDirect3D());
        a.ReleaseDevice();
        a.ReleaseDevice(); // harmless twice
        EXPECT_TRUE(a.CreateDevice(nullptr, 1, 0, nullptr, false, true));
    }
    EXPECT_EQ(CD3DObj::InstanceCount(), 0);
    EXPECT_FALSE(CD3DObj::HasDirect3D());
}

TEST(BackBufferSizeSet, GrowsAndShrinks)
{
    BackBufferSizeSet s;
    int a, b, c;
    s.Reset(100, 50);
    EXPECT_FALSE(s.Register(&a, 80, 40));
    EXPECT_TRUE(s.Register(&b, 300, 200));
    EXPECT_TRUE(s.Register(&c, 200, 400));
    EXPECT_EQ(s.GetMaxSize(), std::make_pair(300, 400));
    EXPECT_FALSE(s.Unregister(&a)); // not the largest
    EXPECT_TRUE(s.Unregister(&b));  // next largest width
    EXPECT_EQ(s.GetMaxSize(), std::make_pair(200, 400));
    EXPECT_TRUE(s.Unregister(&c)); // none left: the base size
    EXPECT_EQ(s.GetMaxSize(), std::make_pair(100, 50));
    EXPECT_FALSE(s.Unregister(&c));
}

TEST_F(D3DObjTest, DepthSurfaceFollowsTheSwapChains)
{
    CD3DObj obj;
    ASSERT_TRUE(obj.CreateDevice(nullptr, 1, 0, nullptr, false, false));
    RenderWindow small, big;
    small.resize(64, 32);
    big.resize(200, 120);
    auto depthSize = [&] {
        D3DSURFACE_DESC d;
        obj.GetDepthSurface()->GetDesc(&d);
        return std::make_pair(d.Width, d.Height);
    };
    EXPECT_EQ(depthSize(), std::make_pair(1u, 1u));
    SwapChain9 *a = nullptr, *b = nullptr;
    ASSERT_EQ(obj.CreateSwapChain(&small, &a), D3D_OK);
    EXPECT_EQ(depthSize(), std::make_pair(64u, 32u));
    ASSERT_EQ(obj.CreateSwapChain(&big, &b), D3D_OK);
    EXPECT_EQ(depthSize(), std::make_pair(200u, 120u));
    obj.ReleaseSwapChain(b);
    EXPECT_EQ(depthSize(), std::make_pair(64u, 32u));
    obj.ReleaseSwapChain(a);
    EXPECT_EQ(depthSize(), std::make_pair(1u, 1u));
    obj.ReleaseSwapChain(nullptr);
}

TEST_F(D3DObjTest, FittedBackBufferSizes)
{
    CD3DObj obj;
    ASSERT_TRUE(obj.CreateDevice(nullptr, 1, 0, nullptr, false, true));
    EXPECT_EQ(obj.GetCaps().MaxTextureWidth, 4096u);
    struct Case { float aspect; UINT w, h; } cases[] = {{2.0f, 4094, 2047}, {0.5f, 2047, 4094}};
    for (const auto& c : cases) {
        ASSERT_TRUE(obj.ResetDevice(true, c.aspect));
        Surface9* bb = nullptr;
        ASSERT_EQ(obj.GetDevice()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        D3DSURFACE_DESC d;
        bb->GetDesc(&d);
        bb->Release();
        EXPECT_EQ(d.Width, c.w);
        EXPECT_EQ(d.Height, c.h);
        EXPECT_EQ(obj.GetSizes().GetMaxSize(), std::make_pair(int(c.w), int(c.h)));
    }
    ASSERT_TRUE(obj.ResizeBackBuffer(300, 200));
    D3DSURFACE_DESC d;
    obj.GetDepthSurface()->GetDesc(&d);
    EXPECT_EQ(d.Width, 300u);
}

TEST_F(D3DObjTest, LimitsFromTheGaps)
{
    CD3DObj obj;
    ASSERT_TRUE(obj.CreateDevice(nullptr, 1, 0, nullptr, false, true));
    EXPECT_EQ(obj.GetPrintTileLimit(), std::make_pair(3968, 3968));
    // A gap at or above the texture size still leaves tiles of half of it;
    // a negative gap none above it.
    for (const int gap : {4096, 5000, 1 << 30}) {
        profile::SetInt(profile::program::BufferGap, gap);
        EXPECT_EQ(obj.GetPrintTileLimit(), std::make_pair(2048, 2048)) << gap;
    }
    profile::SetInt(profile::program::BufferGap, -64);
    EXPECT_EQ(obj.GetPrintTileLimit(), std::make_pair(4096, 4096));
    profile::SetInt(profile::program::BufferGap, 128);
    EXPECT_EQ(obj.GetPictureTextureLimit(), std::make_pair(4096, 4096));
    profile::SetInt(profile::program::TextureGap, 96);
    EXPECT_EQ(obj.GetPictureTextureLimit(), std::make_pair(4000, 4000));
    // Never above what OpenGL allows.
    profile::SetInt(profile::program::MaxTextureSize, 1 << 30);
    obj.RestoreState();
    EXPECT_LT(obj.GetCaps().MaxTextureWidth, 1u << 30);
}

TEST_F(D3DObjTest, LostDeviceIsResetAndProjectionIsInPageUnits)
{
    auto* window = static_cast<RenderWindow*>(
        CreateRenderWindow("Rendering", WS_POPUP, WS_EX_LEFT, 0, 0, 200, 100, nullptr));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    CD3DObj obj;
    ASSERT_TRUE(obj.CreateDevice(window, 1, 0, nullptr, false, true));
    EXPECT_FLOAT_EQ(obj.GetAspect(), 2.0f);
    // (aspect/2, 0.5) is the top-right corner of the view.
    D3DXVECTOR3 corner(1.0f, 0.5f, 0), out;
    D3DXVec3TransformCoord(&out, &corner, &obj.GetProjection());
    EXPECT_NEAR(out.x, 1.0f, 1e-6);
    EXPECT_NEAR(out.y, 1.0f, 1e-6);
    obj.SetViewZoom(2.0f, 2.0f);
    EXPECT_FLOAT_EQ(obj.GetView()._11, 2.0f);

    EXPECT_TRUE(obj.IsDeviceReady());
    obj.GetDevice()->SimulateLoss(D3DERR_DEVICELOST);
    EXPECT_FALSE(obj.IsDeviceReady());
    EXPECT_FALSE(obj.CanReset());
    EXPECT_FALSE(obj.ResetDevice(false, 0)); // still lost
    obj.GetDevice()->SimulateLoss(D3DERR_DEVICENOTRESET);
    EXPECT_TRUE(obj.CanReset());
    ASSERT_TRUE(obj.ResetDevice(false, 0));
    EXPECT_TRUE(obj.IsDeviceReady());
    EXPECT_FLOAT_EQ(obj.GetView()._11, 2.0f); // the view survives the reset
    DWORD blend = 0;
    obj.GetDevice()->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    EXPECT_EQ(blend, 1u);
    DestroyRenderWindow(window);
}

// Own-swap-chain mode: a Present reaches the window's widget.
TEST_F(D3DObjTest, OwnSwapChainPresentsIntoItsWindow)
{
    auto* window = static_cast<RenderWindow*>(
        CreateRenderWindow("wall", WS_POPUP, WS_EX_LEFT, 0, 0, 40, 30, nullptr));
    CD3DObj obj;
    ASSERT_TRUE(obj.CreateDevice(window, 1, 0, nullptr, true, false));
    SwapChain9* chain = obj.GetOwnSwapChain();
    ASSERT_NE(chain, nullptr);
    Device9* d = obj.GetDevice();
    Surface9* bb = nullptr;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    d->SetRenderTarget(0, bb);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFCBDCF9, 1.0f, 0);
    bb->Release();
    ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
    ASSERT_EQ(window->FramesShown(), 1);
    QImage frame = window->LastFrame();
    EXPECT_EQ(frame.size(), QSize(40, 30));
    EXPECT_EQ(frame.pixel(5, 5), 0xFFCBDCF9u);
    // Into another window, stretched to its client area.
    RenderWindow other;
    other.resize(80, 60);
    ASSERT_EQ(chain->Present(nullptr, nullptr, &other, nullptr, 0), D3D_OK);
    EXPECT_EQ(other.LastFrame().size(), QSize(80, 60));
    EXPECT_EQ(other.LastFrame().pixel(70, 50), 0xFFCBDCF9u);
    obj.ReleaseDevice();
    DestroyRenderWindow(window);
}

} // namespace
