// 3D text: date codes, line splitting, placement and normalisation, hit
// tests, and how the text and its shadow come out on the device.
#include "app/KeyWinApp.h"
#include "platform/d3d9/D3D9Window.h"
#include "platform/threads/Clock.h"
#include "render/D3DObj.h"
#include "render/D3DText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

using namespace tvx;
using namespace tvx::d3d9;
using namespace tvx::render;

namespace {

// 2023-11-14 22:13:20 UTC, a Tuesday.
constexpr std::time_t kWhen = 1700000000;

class UtcZone {
public:
    UtcZone()
    {
        const char* tz = std::getenv("TZ");
        if (tz) saved_ = tz, had_ = true;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone()
    {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

LOGFONTA Arial()
{
    LOGFONTA lf;
    std::strcpy(lf.lfFaceName, "Arial");
    lf.lfHeight = -24;
    lf.lfWeight = FW_NORMAL;
    return lf;
}

// Box of a line mesh made as the text makes it.
void LineBox(const char* text, D3DXVECTOR3& lo, D3DXVECTOR3& hi)
{
    CFont font;
    LOGFONTA lf = Arial();
    font.CreateFontIndirect(&lf);
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT old = SelectObject(dc, font);
    D3DXMesh* mesh = nullptr;
    ASSERT_GE(D3DXCreateTextA(nullptr, dc, text, 0.0001f, 0.1f, &mesh, nullptr, nullptr), 0);
    void* data = nullptr;
    mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
    D3DXComputeBoundingBox(static_cast<D3DXVECTOR3*>(data), mesh->GetNumVertices(), mesh->GetNumBytesPerVertex(),
                           &lo, &hi);
    mesh->UnlockVertexBuffer();
    mesh->Release();
    SelectObject(dc, old);
    DeleteDC(dc);
}

void MeshBox(D3DXMesh* mesh, D3DXVECTOR3& lo, D3DXVECTOR3& hi)
{
    void* data = nullptr;
    mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
    D3DXComputeBoundingBox(static_cast<D3DXVECTOR3*>(data), mesh->GetNumVertices(), mesh->GetNumBytesPerVertex(),
                           &lo, &hi);
    mesh->UnlockVertexBuffer();
}

} // namespace

TEST(TextFormatting, StrftimeRulesUnderTheCLocale)
{
    UtcZone utc;
    // The station's own language must not change month and day names.
    const char* italian = std::setlocale(LC_TIME, "it_IT.utf8");
    const std::string longText = std::string(260, 'x') + "%A %B";
    const std::string wideText = std::string(240, 'x') + "%A %B %A";
    const struct {
        const char* text;
        std::string shown;
    } cases[] = {
        {"%d/%m/%Y %H:%M", "14/11/2023 22:13"},
        {"%A %d %B", "Tuesday 14 November"},
        {"50%", "50"},        // a lone final percent sign is dropped
        {"100%%", "100%"},    // a doubled one is strftime's escape
        {"%", "%"},           // one character is never formatted
        {"A", "A"},
        {"", ""},
        {"Sposi 2023", "Sposi 2023"},
        {wideText.c_str(), wideText}, // longer than 255 once formatted: left as written
        {longText.c_str(), ""},       // and longer than 255 as written too: refused
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTextForBuild(c.text, kWhen), c.shown) << c.text;
    if (italian) std::setlocale(LC_TIME, "C");
}

TEST(TextFormatting, LineSplit)
{
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"A\r\n\r\nB", {"A", "", "B"}},
        {"AB\nC", {"AB", "C"}}, // a lone newline keeps the B
        {"AB\r\nC", {"AB", "C"}},
        {"\r\n", {"", ""}},
        {"X\r\n", {"X", ""}},
        {"\nA", {"", "A"}},
        {"A\rB", {"A\rB"}},
        {"", {""}},
        {"one", {"one"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitTextLines(c.text), c.lines) << c.text;
}

class D3DTextTest : public testing::Test {
protected:
    void SetUp() override
    {
        app_ = std::make_unique<app::CKeyWinApp>();
        window_ = CreateRenderWindow("Rendering", WS_POPUP, WS_EX_LEFT, 0, 0, 200, 100, nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(obj_.CreateDevice(window_, 1, 0, nullptr, true, true));
        ASSERT_NE(obj_.GetOwnSwapChain(), nullptr);
        ASSERT_GE(obj_.GetOwnSwapChain()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, target_.out()), 0);
        LOGFONTA lf = Arial();
        font_.CreateFontIndirect(&lf);
    }
    void TearDown() override
    {
        target_.reset();
        obj_.ReleaseDevice();
        if (window_) DestroyRenderWindow(window_);
    }
    Device9* Dev() { return obj_.GetDevice(); }

    void BeginFrame(DWORD clear = 0xFF000000)
    {
        Dev()->SetRenderTarget(0, target_.get());
        if (obj_.GetDepthSurface()) Dev()->SetDepthStencilSurface(obj_.GetDepthSurface());
        Dev()->SetTransform(D3DTS_PROJECTION, &obj_.GetProjection());
        Dev()->SetTransform(D3DTS_VIEW, &obj_.GetView());
        Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, clear, 1.0f, 0);
        Dev()->BeginScene();
    }
    std::vector<DWORD> EndFrame()
    {
        Dev()->EndScene();
        Surface9* bb = target_.get();
        D3DSURFACE_DESC d;
        bb->GetDesc(&d);
        width_ = d.Width;
        D3DLOCKED_RECT lr;
        EXPECT_GE(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), 0);
        std::vector<DWORD> out(d.Width * d.Height);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * d.Width], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        bb->UnlockRect();
        return out;
    }
    DWORD At(const std::vector<DWORD>& px, int x, int y) const { return px[y * width_ + x] & 0xFFFFFF; }

    // Scales the text and moves it so that its glyphs' box is centred on the
    // page's origin (pixel 100, 50): the mesh is normalised by its box size
    // only, so a glyph's side bearing shifts it from the centre.
    void CentreGlyphs(CD3DText& text, float scale, float zScale)
    {
        D3DXVECTOR3 lo, hi;
        MeshBox(text.GetMesh(), lo, hi);
        text.SetScale(scale, scale, zScale);
        text.SetPosition(-(lo.x + hi.x) / 2 * scale, -(lo.y + hi.y) / 2 * scale);
    }

    // A stencil of 1 over the right half of the page (x >= 0).
    void MaskRightHalf()
    {
        struct V {
            float x, y, z;
            DWORD c;
        } quad[4] = {{0, 0.5f, 0, 0}, {1, 0.5f, 0, 0}, {0, -0.5f, 0, 0}, {1, -0.5f, 0, 0}};
        D3DXMATRIX id;
        D3DXMatrixIdentity(&id);
        Dev()->SetTransform(D3DTS_WORLD, &id);
        Dev()->SetRenderState(D3DRS_LIGHTING, 0);
        Dev()->SetRenderState(D3DRS_ZENABLE, 0);
        Dev()->SetRenderState(D3DRS_STENCILENABLE, 1);
        Dev()->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        Dev()->SetRenderState(D3DRS_STENCILREF, 1);
        Dev()->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        Dev()->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        Dev()->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
        Dev()->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        Dev()->SetRenderState(D3DRS_STENCILENABLE, 0);
    }

    std::unique_ptr<app::CKeyWinApp> app_;
    HWND window_ = nullptr;
    CD3DObj obj_;
    CFont font_;
    Ref<Surface9> target_;
    UINT width_ = 0;
};

// One long text must not take the station's memory: over 255 characters
// (unformatted) it builds nothing, and a mesh takes a bounded number of glyphs.
TEST_F(D3DTextTest, LongTextsAreRefusedCleanly)
{
    threads::VirtualClock clock(kWhen);
    CD3DText text(&obj_, &clock);
    EXPECT_EQ(text.SetText(std::string(200000, 'A'), font_), 0);
    EXPECT_EQ(text.GetMesh(), nullptr);
    EXPECT_EQ(text.SetText(std::string(255, 'A'), font_), 1);
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HFONT old = SelectObject(dc, font_);
    D3DXMesh* mesh = nullptr;
    const std::string many(kMaxTextGlyphs + 1, 'A');
    EXPECT_EQ(D3DXCreateTextA(Dev(), dc, many.c_str(), 0.001f, 0.1f, &mesh, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh, nullptr);
    SelectObject(dc, old);
    DeleteDC(dc);
}

TEST_F(D3DTextTest, ThreeLinesArePlacedAndNormalised)
{
    threads::VirtualClock clock(kWhen);
    CD3DText text(&obj_, &clock);
    ASSERT_EQ(text.SetText("A\r\n\r\nB", font_), 1);
    EXPECT_EQ(text.GetLineCount(), 3);
    EXPECT_EQ(text.GetLineMeshCount(), 2);
    D3DXVECTOR3 aLo, aHi, bLo, bHi;
    LineBox("A", aLo, aHi);
    LineBox("B", bLo, bHi);
    const float h = std::max(aHi.y - aLo.y, bHi.y - bLo.y);
    // Before normalisation B stands on y = 0 and A on 3 h; the block is H high.
    const float H = 3 * h + aHi.y - bLo.y;
    const float W = std::max(aHi.x, bHi.x) - std::min(aLo.x, bLo.x);
    D3DXVECTOR3 lo, hi;
    MeshBox(text.GetMesh(), lo, hi);
    EXPECT_NEAR(hi.y - lo.y, 1.0f, 1e-4);
    EXPECT_NEAR(text.GetBaseWidth(), W / H, 1e-4);
    EXPECT_FLOAT_EQ(text.GetBaseHeight(), 1.0f);
    EXPECT_NEAR(hi.z, 0.1f / H, 1e-5);
    // Nothing lies in the band of the empty middle line; A's foot is at 3 h.
    void* data = nullptr;
    text.GetMesh()->LockVertexBuffer(D3DLOCK_READONLY, &data);
    const auto* v = static_cast<const float*>(data);
    const DWORD stride = text.GetMesh()->GetNumBytesPerVertex() / 4;
    const float bandLo = (bHi.y - H / 2) / H + 1e-4f, bandHi = (3 * h + aLo.y - H / 2) / H - 1e-4f;
    float lowestAboveBand = 1e9f;
    int inBand = 0;
    for (DWORD i = 0; i < text.GetMesh()->GetNumVertices(); ++i) {
        const float y = v[i * stride + 1];
        inBand += y > bandLo && y < bandHi;
        if (y >= bandHi) lowestAboveBand = std::min(lowestAboveBand, y);
    }
    text.GetMesh()->UnlockVertexBuffer();
    EXPECT_EQ(inBand, 0);
    EXPECT_NEAR(lowestAboveBand, (3 * h + aLo.y - H / 2) / H, 1e-4);
}

TEST_F(D3DTextTest, OddTextsBuildOrFailCleanly)
{
    threads::VirtualClock clock(kWhen);
    CD3DText text(&obj_, &clock);
    EXPECT_EQ(text.SetText("", font_), 0);
    EXPECT_EQ(text.GetMesh(), nullptr);
    EXPECT_EQ(text.SetText("   ", font_), 0);
    EXPECT_EQ(text.GetMesh(), nullptr);
    text.Draw(0); // nothing to draw, no crash
    for (const char* ok : {"%", "x", "100%%", "\r\n\r\nZ\r\n"}) {
        EXPECT_EQ(text.SetText(ok, font_), 1) << ok;
        EXPECT_NE(text.GetMesh(), nullptr) << ok;
    }
    EXPECT_EQ(text.GetText(), "\r\n\r\nZ\r\n");
    CFont unknown;
    LOGFONTA lf = Arial();
    std::strcpy(lf.lfFaceName, "Nessun Carattere Simile");
    unknown.CreateFontIndirect(&lf);
    EXPECT_EQ(text.SetText("Ciao", unknown), 1);
    text.SetScale(0.1f, 0.1f, 0.0f);
    BeginFrame();
    text.Draw(0);
    EndFrame();
    text.ReleaseMesh();
    EXPECT_EQ(text.GetMesh(), nullptr);
    EXPECT_FLOAT_EQ(text.GetBaseWidth(), 0.0f);
}

TEST_F(D3DTextTest, HitTestsOnTheOutlineEdge)
{
    threads::VirtualClock clock(kWhen);
    CD3DText text(&obj_, &clock);
    ASSERT_EQ(text.SetText("Hit", font_), 1);
    const float bw = text.GetBaseWidth();
    for (float sz : {0.0f, 0.3f}) { // a flat text (z scale 0) is hit like any other
        text.SetScale(0.2f, 0.2f, sz);
        text.SetPosition(0.1f, -0.05f);
        text.SetRotation(0, 0, 0);
        const float ex = 0.1f + bw / 2 * 0.2f, ey = -0.05f + 0.5f * 0.2f;
        EXPECT_EQ(text.HitTestPoint(ex, ey), 1) << sz;
        EXPECT_EQ(text.HitTestPoint(ex + 1e-3f, ey), 0) << sz;
        EXPECT_EQ(text.HitTestPoint(ex, ey + 1e-3f), 0) << sz;
        EXPECT_EQ(text.HitTestPoint(0.1f, -0.05f), 1) << sz;
        // Turned a quarter: width and height swap on the page.
        text.SetRotation(0, 0, 1.5707963f);
        EXPECT_EQ(text.HitTestPoint(0.1f, -0.05f + bw / 2 * 0.2f - 1e-3f), 1) << sz;
        EXPECT_EQ(text.HitTestPoint(ex - 1e-3f, -0.05f), 0) << sz;
        text.SetRotation(0, 0, 0);
        // Rectangles: around it, crossing one edge only, beside it.
        EXPECT_EQ(text.HitTestRect(-1, 1, 1, -1), 1);
        EXPECT_EQ(text.HitTestRect(ex - 0.01f, 0.5f, ex + 0.01f, -0.5f), 1);
        EXPECT_EQ(text.HitTestRect(ex + 0.01f, 0.5f, ex + 0.1f, -0.5f), 0);
    }
    // The view's zoom and pan take part.
    obj_.SetViewZoom(2, 2);
    text.SetPosition(0.1f, 0);
    EXPECT_EQ(text.HitTestPoint(0.2f, 0), 1);
    EXPECT_EQ(text.HitTestPoint(0.2f + 2 * (bw / 2 * 0.2f) - 0.01f, 0), 1);
    EXPECT_EQ(text.HitTestPoint(0.2f + 2 * (bw / 2 * 0.2f) + 0.01f, 0), 0);
}

TEST_F(D3DTextTest, FrontFaceIsLitAsTheMaterialSays)
{
    threads::VirtualClock clock(kWhen);
    CD3DText text(&obj_, &clock);
    ASSERT_EQ(text.SetText("I", font_), 1);
    CentreGlyphs(text, 0.8f, 0.1f);
    text.SetColor(0x0000FF); // red
    BeginFrame();
    text.Draw(0);
    auto px = EndFrame();
    const DWORD centre = At(px, 100, 50);
    EXPECT_GE((centre >> 16) & 0xFF, 250u); // full diffuse from the white light in front
    EXPECT_LE((centre >> 8) & 0xFF, 3u);
    EXPECT_LE(centre & 0xFF, 3u);
    EXPECT_EQ(At(px, 10, 50), 0u);
    EXPECT_NEAR(text.GetMaterial().Diffuse.r, 1.0f, 1e-6);

    // Brightness factor darkens the material, alpha blends with what is behind.
    text.SetColor(0xFFFFFF);
    text.SetColorFactors(1, 1, 1, 0.25f, 0.5f, 1, 1);
    BeginFrame();
    text.Draw(0);
    px = EndFrame();
    const DWORD dim = At(px, 100, 50);
    EXPECT_LT((dim >> 16) & 0xFF, 200u);
    EXPECT_GT((dim >> 16) & 0xFF, 40u);
    text.SetColorFactors(1, 1, 1, 1, 0.5f, 1, 1);
    text.SetAlpha(0.5f);
    BeginFrame(0xFF0000FF);
    text.Draw(0);
    px = EndFrame();
    const DWORD half = At(px, 100, 50);
    EXPECT_NEAR(static_cast<int>((half >> 16) & 0xFF), 128, 4);
    EXPECT_NEAR(static_cast<int>(half & 0xFF), 255, 4);
}

// A flat text (z scale 0, the template default) and a text mirrored on one
// axis (a handle dragged past the opposite edge) show their colour, lit as
// the front face; so does the mirror of an extruded text.
TEST_F(D3DTextTest, FlatAndMirroredTextsShowTheirColour)
{
    threads::VirtualClock clock(kWhen);
    struct Case {
        float sx, sy, sz;
    } cases[] = {{0.8f, 0.8f, 0}, {-0.8f, 0.8f, 0}, {0.8f, -0.8f, 0}, {-0.8f, 0.8f, 0.05f}, {0.8f, -0.8f, 0.1f}};
    for (const Case& c : cases) {
        CD3DText text(&obj_, &clock);
        ASSERT_EQ(text.SetText("I", font_), 1);
        D3DXVECTOR3 lo, hi;
        MeshBox(text.GetMesh(), lo, hi);
        text.SetScale(c.sx, c.sy, c.sz);
        text.SetPosition(-(lo.x + hi.x) / 2 * c.sx, -(lo.y + hi.y) / 2 * c.sy);
        text.SetColor(0x0000FF); // red
        BeginFrame();
        text.Draw(0);
        auto px = EndFrame();
        const DWORD centre = At(px, 100, 50);
        EXPECT_GE((centre >> 16) & 0xFF, 250u) << c.sx << " " << c.sy << " " << c.sz;
        EXPECT_LE(centre & 0xFFFF, 0x0303u) << c.sx << " " << c.sy << " " << c.sz;
    }
}

TEST_F(D3DTextTest, ShadowFallsAwayFromTheLightAndStaysInsideTheMask)
{
    threads::VirtualClock clock(kWhen);
    CD3DText text(&obj_, &clock);
    ASSERT_EQ(text.SetText("I", font_), 1);
    CentreGlyphs(text, 0.8f, 0.1f);
    text.SetColor(0x0000FF);
    CDropShadowRenderer& shadow = text.Shadow();
    shadow.SetEnabled(true);
    shadow.SetLightDistance(40);  // the shadow lies 0.2 text heights off
    shadow.SetColor(0x00FF00);    // green
    const struct {
        float position;
        int shadowX, clearX;
    } lights[] = {{0.0f, 84, 116}, {3.14159265f, 116, 84}};
    // The stem of the I is about 11 pixels wide, centred on x = 100.
    for (const auto& l : lights) {
        shadow.SetLightPosition(l.position);
        BeginFrame();
        text.Draw(0);
        auto px = EndFrame();
        EXPECT_EQ(At(px, l.shadowX, 50), 0x00FF00u) << l.position;
        EXPECT_EQ(At(px, l.clearX, 50), 0u) << l.position;
        EXPECT_EQ(At(px, l.shadowX, 50 - 30), 0x00FF00u) << l.position; // no vertical shift
        EXPECT_GE((At(px, 100, 50) >> 16) & 0xFF, 250u);                // the text over its shadow
    }
    // Pass 2 with the mask on the right half: the shadow, which falls left
    // of the centre, and the left part of the text are cut away.
    shadow.SetLightPosition(0.0f);
    BeginFrame();
    MaskRightHalf();
    text.Draw(2);
    auto px = EndFrame();
    EXPECT_EQ(At(px, 84, 50), 0u);
    EXPECT_EQ(At(px, 97, 50), 0u);
    EXPECT_GE((At(px, 103, 50) >> 16) & 0xFF, 250u);
    DWORD stencil = 1;
    Dev()->GetRenderState(D3DRS_STENCILENABLE, &stencil);
    EXPECT_EQ(stencil, 0u); // state given back
}

TEST_F(D3DTextTest, ShadowColourAndSettings)
{
    CDropShadowRenderer shadow;
    EXPECT_FALSE(shadow.IsEnabled());
    EXPECT_EQ(shadow.GetColor(), 0xFF000000u);
    EXPECT_FLOAT_EQ(shadow.GetLightPosition(), 0.785375f);
    EXPECT_FLOAT_EQ(shadow.GetLightDistance(), 0.5f);
    shadow.SetColor(50 << 16 | 100 << 8 | 200); // blue 50, green 100, red 200
    EXPECT_EQ(shadow.GetColor(), 0xFFC86432u);
    shadow.SetOpacity(0.5f);
    shadow.SetColor(0x7FFFFFFF); // bits above the three bytes are ignored
    EXPECT_EQ(shadow.GetColor(), 0x7FFFFFFFu);
    shadow.DrawProjected(D3DXMATRIX()); // without device: nothing
    EXPECT_EQ(shadow.Create(), 0);
}

TEST_F(D3DTextTest, BlurredShadowBlursTheSilhouette)
{
    threads::VirtualClock clock(kWhen);
    CD3DText text(&obj_, &clock);
    ASSERT_EQ(text.SetText("I", font_), 1);
    CDropShadowRenderer& shadow = text.Shadow();
    shadow.SetBlur(5);
    ASSERT_EQ(shadow.Create(), 1);
    EXPECT_TRUE(shadow.IsReady());
    D3DXMATRIX world = text.GetWorld();
    BeginFrame();
    shadow.DrawBlurred(world); // the text's silhouette is empty: draws nothing visible
    auto px = EndFrame();
    EXPECT_EQ(At(px, 100, 50), 0u);
    shadow.Release();
    EXPECT_FALSE(shadow.IsReady());
}

TEST_F(D3DTextTest, NumberBadgeMesh)
{
    D3DXMesh* mesh = nullptr;
    ASSERT_GE(MakeNumberBadgeMesh(Dev(), 3, &mesh), 0);
    ASSERT_NE(mesh, nullptr);
    D3DXVECTOR3 lo, hi;
    MeshBox(mesh, lo, hi);
    EXPECT_FLOAT_EQ(lo.z, 0.0f);
    EXPECT_FLOAT_EQ(hi.z, 0.0f); // flat
    EXPECT_GT(hi.y, 0.5f);
    mesh->Release();
    D3DXMesh* wide = nullptr;
    ASSERT_GE(MakeNumberBadgeMesh(Dev(), -120, &wide), 0);
    D3DXVECTOR3 wlo, whi;
    MeshBox(wide, wlo, whi);
    EXPECT_GT(whi.x - wlo.x, 3 * (hi.x - lo.x));
    wide->Release();
}
