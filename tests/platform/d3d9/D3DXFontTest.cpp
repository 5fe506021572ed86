// Sprites and fonts on llvmpipe, checked by probing pixels: placement,
// centre, transform, tint and blending of sprites; measuring and placing
// labels at each corner and turned by each quarter; both kept drawable
// across a device reset.

#include "D3D9TestSupport.h"
#include "platform/d3d9/D3DX.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tvx::d3d9;
using namespace tvx::d3d9::test;

namespace {

constexpr UINT kSize = 256;

struct Box {
    int left, top, right, bottom; // inclusive-exclusive
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The bounding box of the pixels that are not black, on a black target.
Box LitBox(const std::vector<DWORD>& px, UINT width)
{
    Box b{int(width), int(width), -1, -1};
    for (size_t i = 0; i < px.size(); ++i)
        if ((px[i] & 0xFFFFFF) != 0) {
            const int x = int(i % width), y = int(i / width);
            b.left = std::min(b.left, x);
            b.top = std::min(b.top, y);
            b.right = std::max(b.right, x + 1);
            b.bottom = std::max(b.bottom, y + 1);
        }
    return b;
}

TEST(D3DXSprite, PlacesTintsTurnsAndBlends)
{
    auto dev = MakeDevice(64, 64);
    ASSERT_TRUE(dev);
    Device9::Scope scope(dev.get());
    auto red = MakeTexture(dev.get(), 4, 4, std::vector<DWORD>(16, 0xFFFF0000));
    auto white = MakeTexture(dev.get(), 8, 2, std::vector<DWORD>(16, 0xFFFFFFFF));
    auto half = MakeTexture(dev.get(), 4, 4, std::vector<DWORD>(16, 0x80FF0000));
    Ref<D3DXSprite> sprite;
    ASSERT_EQ(D3DXCreateSprite(dev.get(), sprite.out()), D3D_OK);
    EXPECT_EQ(sprite->Draw(red.get(), nullptr, nullptr, nullptr, 0xFFFFFFFF), D3DERR_INVALIDCALL); // not begun

    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE), D3D_OK);
    // Centre (2, 2) at (10, 10): pixels 8..11.
    const D3DXVECTOR3 c(2, 2, 0), p(10, 10, 0);
    ASSERT_EQ(sprite->Draw(red.get(), nullptr, &c, &p, 0xFFFFFFFF), D3D_OK);
    // A tinted, turned bar: 8 x 2 turned a quarter about its centre at (40, 20): 2 wide, 8 high.
    D3DXMATRIX turn, move, m;
    D3DXMatrixRotationZ(&turn, static_cast<float>(M_PI / 2));
    D3DXMatrixTranslation(&move, 40, 20, 0);
    D3DXMatrixMultiply(&m, &turn, &move);
    sprite->SetTransform(&m);
    const D3DXVECTOR3 barCentre(4, 1, 0);
    ASSERT_EQ(sprite->Draw(white.get(), nullptr, &barCentre, nullptr, 0xFF00FF00), D3D_OK);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    sprite->SetTransform(&identity);
    // Half-transparent red over a white square of the first one's... over black here: dark red.
    const D3DXVECTOR3 q(50, 50, 0);
    ASSERT_EQ(sprite->Draw(half.get(), nullptr, nullptr, &q, 0xFFFFFFFF), D3D_OK);
    // A source rectangle: one column of the bar.
    const RECT column{0, 0, 1, 2};
    const D3DXVECTOR3 r(5, 40, 0);
    ASSERT_EQ(sprite->Draw(white.get(), &column, nullptr, &r, 0xFFFFFFFF), D3D_OK);
    ASSERT_EQ(sprite->End(), D3D_OK);
    dev->EndScene();

    UINT w = 0;
    const auto px = ReadBack(dev.get(), &w);
    auto at = [&](int x, int y) { return px[size_t(y) * w + size_t(x)] & 0xFFFFFF; };
    EXPECT_EQ(at(8, 8), 0xFF0000u);
    EXPECT_EQ(at(11, 11), 0xFF0000u);
    EXPECT_EQ(at(7, 9), 0u);
    EXPECT_EQ(at(12, 9), 0u);
    EXPECT_EQ(at(40, 17), 0x00FF00u); // the turned bar runs down
    EXPECT_EQ(at(40, 22), 0x00FF00u);
    EXPECT_EQ(at(36, 20), 0u);        // not across
    EXPECT_EQ(at(44, 20), 0u);
    const DWORD blended = at(51, 51);
    EXPECT_NEAR(int(blended >> 16), 0x80, 3);
    EXPECT_EQ(blended & 0xFFFF, 0u);
    EXPECT_EQ(at(5, 40), 0xFFFFFFu);
    EXPECT_EQ(at(6, 40), 0u);
    // The device's state is back.
    DWORD fvf = 0, blend = 9;
    dev->GetFVF(&fvf);
    dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    EXPECT_EQ(fvf, kFvf);
    EXPECT_EQ(blend, 0u);
}

class D3DXFontTest : public testing::Test {
protected:
    void SetUp() override
    {
        dev = MakeDevice(kSize, kSize);
        ASSERT_TRUE(dev);
        ASSERT_EQ(D3DXCreateFontA(dev.get(), 40, 0, FW_NORMAL, 1, 0, ANSI_CHARSET, 0, 0, 0, "Arial", font.out()),
                  D3D_OK);
        ASSERT_EQ(D3DXCreateSprite(dev.get(), sprite.out()), D3D_OK);
    }
    // Draws the label as the wall does: measured, placed in a rectangle at
    // a corner, centred in it; optionally through the sprite turned by angle
    // about the target's centre.
    Box DrawLabel(int corner, float angle = 0, bool throughSprite = false)
    {
        Device9::Scope scope(dev.get());
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        RECT r{0, 0, 0, 0};
        const int height = font->DrawTextA(nullptr, "1234", -1, &r, DT_CALCRECT | DT_CENTER | DT_VCENTER, 0);
        EXPECT_EQ(height, r.bottom - r.top);
        const int w = r.right, h = r.bottom;
        const int x = (corner & 1) ? int(kSize) - w : 0, y = (corner & 2) ? int(kSize) - h : 0;
        RECT place{x, y, x + w, y + h};
        dev->BeginScene();
        if (throughSprite) {
            D3DXMATRIX to, turn, back, a, m;
            D3DXMatrixTranslation(&to, -float(kSize) / 2, -float(kSize) / 2, 0);
            D3DXMatrixRotationZ(&turn, angle);
            D3DXMatrixTranslation(&back, float(kSize) / 2, float(kSize) / 2, 0);
            D3DXMatrixMultiply(&a, &to, &turn);
            D3DXMatrixMultiply(&m, &a, &back);
            sprite->Begin(D3DXSPRITE_ALPHABLEND);
            sprite->SetTransform(&m);
            EXPECT_GT(font->DrawTextA(sprite.get(), "1234", -1, &place, DT_CENTER | DT_VCENTER, 0xFFFFFFFF), 0);
            sprite->End();
        } else {
            EXPECT_GT(font->DrawTextA(nullptr, "1234", -1, &place, DT_CENTER | DT_VCENTER, 0xFFFFFFFF), 0);
        }
        dev->EndScene();
        UINT width = 0;
        const auto px = ReadBack(dev.get(), &width);
        return LitBox(px, width);
    }
    Ref<Device9> dev;
    Ref<D3DXFont> font;
    Ref<D3DXSprite> sprite;
};

TEST_F(D3DXFontTest, MeasuresByTheFontsCellHeight)
{
    RECT r{10, 20, 10, 20};
    const int h = font->DrawTextA(nullptr, "1234", -1, &r, DT_CALCRECT, 0xFFFFFFFF);
    EXPECT_EQ(h, 40);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 60);
    EXPECT_GT(r.right - r.left, 40);  // four digits are wider than one cell
    EXPECT_LT(r.right - r.left, 120);
    RECT longer{0, 0, 0, 0};
    font->DrawTextA(nullptr, "12345678", -1, &longer, DT_CALCRECT, 0);
    EXPECT_EQ(longer.right, 2 * (r.right - r.left));
    RECT two{0, 0, 0, 0};
    EXPECT_EQ(font->DrawTextA(nullptr, "12\n34", -1, &two, DT_CALCRECT, 0), 80);
    EXPECT_EQ(font->DrawTextA(nullptr, "12\n34", -1, &two, DT_CALCRECT | DT_SINGLELINE, 0), 40);
    RECT none{0, 0, 0, 0};
    font->DrawTextA(nullptr, "", -1, &none, DT_CALCRECT, 0);
    EXPECT_EQ(none.right, 0);
}

TEST_F(D3DXFontTest, LabelAtEachCorner)
{
    for (int corner = 0; corner < 4; ++corner) {
        const Box b = DrawLabel(corner);
        ASSERT_GT(b.right, b.left) << corner;
        const bool right = corner & 1, bottom = corner & 2;
        EXPECT_EQ(b.left > int(kSize) / 2, right) << corner;
        EXPECT_EQ(b.top > int(kSize) / 2, bottom) << corner;
        EXPECT_LT(right ? int(kSize) - b.right : b.left, 12) << corner;
        EXPECT_LT(bottom ? int(kSize) - b.bottom : b.top, 16) << corner;
        // A label is wider than high.
        EXPECT_GT(b.right - b.left, b.bottom - b.top) << corner;
    }
}

TEST_F(D3DXFontTest, LabelTurnedByEachQuarter)
{
    // Corner 0 turned about the centre: a quarter clockwise (screen y down)
    // takes the top left to the top right, a half to the bottom right, three
    // quarters to the bottom left; turned labels are higher than wide.
    const struct {
        float angle;
        bool right, bottom, upright;
    } cases[] = {{0, false, false, true},
                 {float(M_PI / 2), true, false, false},
                 {float(M_PI), true, true, true},
                 {float(-M_PI / 2), false, true, false}};
    for (const auto& c : cases) {
        const Box b = DrawLabel(0, c.angle, true);
        ASSERT_GT(b.right, b.left) << c.angle;
        EXPECT_EQ(b.left > int(kSize) / 2, c.right) << c.angle;
        EXPECT_EQ(b.top > int(kSize) / 2, c.bottom) << c.angle;
        EXPECT_EQ(b.right - b.left > b.bottom - b.top, c.upright) << c.angle;
    }
}

TEST_F(D3DXFontTest, DrawableAfterADeviceReset)
{
    const Box before = DrawLabel(3);
    ASSERT_GT(before.right, before.left);
    dev->SimulateLoss(D3DERR_DEVICENOTRESET);
    font->OnLostDevice();
    sprite->OnLostDevice();
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = kSize;
    pp.BackBufferHeight = kSize;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    font->OnResetDevice();
    sprite->OnResetDevice();
    {
        Device9::Scope scope(dev.get());
        dev->SetRenderState(D3DRS_LIGHTING, 0);
    }
    const Box after = DrawLabel(3);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
    const Box turned = DrawLabel(0, float(M_PI / 2), true);
    EXPECT_GT(turned.left, int(kSize) / 2);
}

} // namespace
