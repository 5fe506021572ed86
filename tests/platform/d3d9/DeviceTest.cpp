// Pixel tests of the rendering API on the software rasterizer: small scenes
// with probe points and the colours Direct3D 9 gives for them.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "D3D9TestSupport.h"
#include "platform/d3d9/D3D9.h"

using namespace tvx::d3d9;
using namespace tvx::d3d9::test;

namespace {

constexpr UINT kSize = 64;

struct Probe {
    int x, y;
    DWORD argb;
    int tolerance = 1;
};

struct Scene {
    const char* name;
    DWORD clear;
    std::function<void(Device9*)> draw;
    std::vector<Probe> probes;
};

int ChannelDiff(DWORD a, DWORD b)
{
    int worst = 0;
    for (int s = 0; s < 32; s += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
    return worst;
}

// Texture-stage set-up of a plain textured picture: colour from the texture,
// alpha = texture alpha x texture-factor alpha, as the station draws photos.
void PictureStages(Device9* d, float alpha)
{
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, (static_cast<DWORD>(alpha * 255) << 24) | 0xFFFFFF);
}

std::vector<Scene> Scenes()
{
    std::vector<Scene> s;
    s.push_back({"ClearColourAndFourthByte", 0x00CBDCF9, [](Device9*) {}, {{0, 0, 0xFFCBDCF9, 0}, {63, 63, 0xFFCBDCF9, 0}}});
    s.push_back({"TexturedQuadTopRowFirst", 0xFF000000,
                 [](Device9* d) {
                     auto t = MakeTexture(d, 2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
                     d->SetTexture(0, t.get());
                     d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                     DrawQuad(d, -1, -1, 1, 1);
                 },
                 {{8, 8, 0xFFFF0000}, {56, 8, 0xFF00FF00}, {8, 56, 0xFF0000FF}, {56, 56, 0xFFFFFFFF}}});
    s.push_back({"AlphaFactorHalfOverWhite", 0xFFFFFFFF,
                 [](Device9* d) {
                     auto t = MakeTexture(d, 1, 1, {0xFF0000FF});
                     d->SetTexture(0, t.get());
                     PictureStages(d, 0.5f);
                     DrawQuad(d, -1, -1, 1, 1);
                 },
                 {{32, 32, 0xFF8080FF, 1}}});
    for (DWORD alpha : {20u, 21u}) {
        s.push_back({alpha == 20 ? "AlphaTestRejects20" : "AlphaTestPasses21", 0xFFFFFFFF,
                     [alpha](Device9* d) {
                         auto t = MakeTexture(d, 1, 1, {(alpha << 24) | 0x000000});
                         d->SetTexture(0, t.get());
                         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                         d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
                         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
                         d->SetRenderState(D3DRS_ALPHAREF, 20);
                         DrawQuad(d, -1, -1, 1, 1);
                     },
                     {{32, 32, alpha == 20 ? 0xFFFFFFFFu : 0xFF000000u, 0}}});
    }
    // A masked frame: pass 1 writes stencil 1 in the left half without colour,
    // pass 2 draws red only there, pass 3 draws green everywhere and clears
    // the stencil, so a further pass-2 draw shows nothing.
    s.push_back({"StencilPassesOfAMaskedFrame", 0xFF000000,
                 [](Device9* d) {
                     d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
                     d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                     d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
                     d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                     d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
                     d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
                     d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
                     d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
                     d->SetRenderState(D3DRS_STENCILENABLE, 1);
                     d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
                     d->SetRenderState(D3DRS_STENCILREF, 1);
                     d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
                     DrawQuad(d, -1, -1, 0, 1, 0.5f, 0xFFFFFFFF);
                     d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
                     d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
                     d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
                     d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
                     DrawQuad(d, -1, -1, 1, 1, 0.5f, 0xFFFF0000);
                 },
                 {{16, 32, 0xFFFF0000, 0}, {48, 32, 0xFF000000, 0}}});
    s.push_back({"StencilClearedAfterPass3", 0xFF000000,
                 [](Device9* d) {
                     d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 1);
                     d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                     d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
                     d->SetRenderState(D3DRS_STENCILENABLE, 1);
                     d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
                     d->SetRenderState(D3DRS_STENCILREF, 0);
                     d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
                     DrawQuad(d, -1, -1, 0, 1, 0.5f, 0xFF00FF00);
                     d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
                     d->SetRenderState(D3DRS_STENCILREF, 1);
                     d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
                     DrawQuad(d, -1, -1, 1, 1, 0.5f, 0xFFFF0000);
                 },
                 {{16, 32, 0xFF00FF00, 0}, {48, 32, 0xFFFF0000, 0}}});
    // Two tiles side by side over one quad: each draw shows only its own
    // tile; the border (transparent black) is blended away at the seam.
    s.push_back({"BorderAddressingAtTileSeams", 0xFFFFFFFF,
                 [](Device9* d) {
                     auto left = MakeTexture(d, 1, 1, {0xFFFF0000});
                     auto right = MakeTexture(d, 1, 1, {0xFF0000FF});
                     PictureStages(d, 1.0f);
                     d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
                     d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
                     d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
                     for (int j = 0; j < 2; ++j) {
                         D3DXMATRIX m;
                         D3DXMatrixScaling(&m, 2, 1, 1);
                         m._31 = static_cast<float>(-j);
                         d->SetTransform(D3DTS_TEXTURE0, &m);
                         d->SetTexture(0, j == 0 ? left.get() : right.get());
                         DrawQuad(d, -1, -1, 1, 1);
                     }
                 },
                 {{8, 32, 0xFFFF0000, 0}, {30, 32, 0xFFFF0000, 0}, {34, 32, 0xFF0000FF, 0}, {56, 32, 0xFF0000FF, 0}}});
    s.push_back({"Modulate2xWith128KeepsTexture", 0xFF000000,
                 [](Device9* d) {
                     auto pic = MakeTexture(d, 1, 1, {0xFF336699});
                     auto effect = MakeTexture(d, 1, 1, {0x80808080});
                     d->SetTexture(0, pic.get());
                     d->SetTexture(1, effect.get());
                     d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                     d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
                     d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                     d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
                     d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
                     DrawQuad(d, -1, -1, 1, 1);
                 },
                 {{32, 32, 0xFF336699, 1}}});
    s.push_back({"UnboundTextureReadsWhite", 0xFF000000,
                 [](Device9* d) {
                     d->SetTexture(0, nullptr);
                     d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                     d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                     DrawQuad(d, -1, -1, 1, 1, 0.5f, 0xFF000000);
                 },
                 {{32, 32, 0xFFFFFFFF, 0}}});
    s.push_back({"TextureTransformTranslation", 0xFF000000,
                 [](Device9* d) {
                     auto t = MakeTexture(d, 2, 1, {0xFFFF0000, 0xFF00FF00});
                     d->SetTexture(0, t.get());
                     d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                     d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
                     d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
                     D3DXMATRIX m;
                     D3DXMatrixIdentity(&m);
                     m._31 = 0.5f; // (u, v, 1): the third row translates
                     d->SetTransform(D3DTS_TEXTURE0, &m);
                     DrawQuad(d, -1, -1, 1, 1);
                 },
                 {{8, 32, 0xFF00FF00, 0}, {56, 32, 0xFFFF0000, 0}}});
    s.push_back({"DepthOrderOfTwoQuads", 0xFF000000,
                 [](Device9* d) {
                     d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
                     d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
                     d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
                     d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                     d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
                     D3DXMATRIX ortho;
                     D3DXMatrixOrthoLH(&ortho, 2, 2, -1, 1);
                     d->SetTransform(D3DTS_PROJECTION, &ortho);
                     DrawQuad(d, -1, -1, 0.5f, 1, -0.5f, 0xFFFF0000); // near, left part
                     DrawQuad(d, -0.5f, -1, 1, 1, 0.5f, 0xFF0000FF);  // far, drawn after
                 },
                 {{16, 32, 0xFFFF0000, 0}, {40, 32, 0xFFFF0000, 0}, {56, 32, 0xFF0000FF, 0}}});
    return s;
}

class D3D9Scenes : public testing::TestWithParam<size_t> {};

TEST_P(D3D9Scenes, ProbesMatch)
{
    const Scene scene = Scenes()[GetParam()];
    auto device = MakeDevice(kSize, kSize);
    ASSERT_TRUE(device) << "no device on the software rasterizer";
    Device9::Scope scope(device.get());
    ASSERT_TRUE(scope.ok());
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, scene.clear, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    scene.draw(device.get());
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const auto pixels = ReadBack(device.get());
    ASSERT_EQ(pixels.size(), kSize * kSize);
    for (const Probe& p : scene.probes) {
        const DWORD got = pixels[p.y * kSize + p.x];
        EXPECT_LE(ChannelDiff(got, p.argb), p.tolerance)
            << scene.name << " at (" << p.x << "," << p.y << "): got " << std::hex << got << " want " << p.argb;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D9Scenes, testing::Range<size_t>(0, Scenes().size()),
                         [](const testing::TestParamInfo<size_t>& info) { return std::string(Scenes()[info.param].name); });

} // namespace

namespace {

struct LitVertex {
    float x, y, z, nx, ny, nz;
};

// One directional light on a quad facing the viewer: diffuse red material,
// ambient green under a grey ambient; a world with zero z scale keeps its
// normals (cofactor transform) and the colour does not change.
TEST(D3D9Lighting, LitQuadColour)
{
    auto device = MakeDevice(kSize, kSize);
    ASSERT_TRUE(device);
    Device9::Scope scope(device.get());
    for (float zScale : {1.0f, 0.0f}) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->SetRenderState(D3DRS_LIGHTING, 1);
        device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
        D3DMATERIAL9 m;
        m.Diffuse = {1, 0, 0, 1};
        m.Ambient = {0, 1, 0, 1};
        device->SetMaterial(&m);
        D3DLIGHT9 l;
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1, 1, 1, 0};
        l.Direction = {0, 0, 1};
        device->SetLight(0, &l);
        device->LightEnable(0, 1);
        D3DXMATRIX world;
        D3DXMatrixScaling(&world, 1, 1, zScale);
        device->SetTransform(D3DTS_WORLD, &world);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
        const LitVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}};
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
        const auto px = ReadBack(device.get());
        EXPECT_LE(ChannelDiff(px[32 * kSize + 32], 0xFFFF4000), 1) << std::hex << px[32 * kSize + 32];
    }
}

// Lit quads of position, diffuse colour and texture coordinates (no normal),
// as a page draws its plain background: without a normal only the ambient
// and emissive terms light a vertex. Ambient = material ambient x (global
// ambient + lights' ambient), emissive added, alpha from the diffuse source.
TEST(D3D9Lighting, VerticesWithoutNormalTakeAmbientAndEmissive)
{
    struct Case {
        const char* name;
        DWORD globalAmbient;
        DWORD vertexColour;
        D3DCOLORVALUE ambient, emissive;
        DWORD ambientSource;
        float lightAmbient; // < 0: no light enabled
        DWORD expected;
    };
    const Case cases[] = {
        // The page background: white vertices, the colour in diffuse and
        // ambient of the material, global ambient white.
        {"PageBackground", 0xFFFFFFFF, 0xFFFFFFFF, {0.2f, 0.4f, 0.8f, 1}, {0, 0, 0, 0}, D3DMCS_MATERIAL, -1, 0xFF3366CC},
        {"NoGlobalAmbientIsBlack", 0xFF000000, 0xFFFFFFFF, {0.2f, 0.4f, 0.8f, 1}, {0, 0, 0, 0}, D3DMCS_MATERIAL, -1,
         0xFF000000},
        {"EmissiveAlone", 0xFF000000, 0xFFFFFFFF, {1, 1, 1, 1}, {0, 0, 1, 0}, D3DMCS_MATERIAL, -1, 0xFF0000FF},
        {"AmbientFromVertexColour", 0xFF808080, 0xFFFF0000, {0, 1, 0, 1}, {0, 0, 0, 0}, D3DMCS_COLOR1, -1, 0xFF800000},
        {"LightAmbientAdds", 0xFF404040, 0xFFFFFFFF, {1, 1, 1, 1}, {0, 0, 0, 0}, D3DMCS_MATERIAL, 0.25f, 0xFF808080},
        // Half-transparent vertices: the lit colour keeps the vertex alpha
        // (diffuse source colour 1), blended over the black clear.
        {"AlphaFromDiffuseSource", 0xFFFFFFFF, 0x80FFFFFF, {1, 1, 1, 1}, {0, 0, 0, 0}, D3DMCS_MATERIAL, -1, 0xFF808080},
    };
    auto device = MakeDevice(kSize, kSize);
    ASSERT_TRUE(device);
    Device9::Scope scope(device.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRS_LIGHTING, 1);
        device->SetRenderState(D3DRS_AMBIENT, c.globalAmbient);
        device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, c.ambientSource);
        D3DMATERIAL9 m;
        m.Diffuse = c.ambient;
        m.Ambient = c.ambient;
        m.Emissive = c.emissive;
        device->SetMaterial(&m);
        if (c.lightAmbient >= 0) {
            D3DLIGHT9 l;
            l.Type = D3DLIGHT_DIRECTIONAL;
            l.Diffuse = {1, 1, 1, 1};
            l.Ambient = {c.lightAmbient, c.lightAmbient, c.lightAmbient, 1};
            l.Direction = {0, 0, 1};
            device->SetLight(0, &l);
        }
        device->LightEnable(0, c.lightAmbient >= 0);
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetFVF(kFvf);
        DrawQuad(device.get(), -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, c.vertexColour);
        const auto px = ReadBack(device.get());
        EXPECT_LE(ChannelDiff(px[32 * kSize + 32], c.expected), 2) << std::hex << px[32 * kSize + 32];
        EXPECT_EQ(px[2 * kSize + 2], 0xFF000000u) << "outside the quad";
    }
}

// A state block gives back the whole state it captured.
TEST(D3D9StateBlock, RestoresEverything)
{
    auto device = MakeDevice(8, 8);
    ASSERT_TRUE(device);
    auto tex = MakeTexture(device.get(), 1, 1, {0xFFFFFFFF});
    device->SetTexture(0, tex.get());
    Ref<StateBlock9> block;
    ASSERT_EQ(device->CreateStateBlock(D3DSBT_ALL, block.out()), D3D_OK);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    device->SetTexture(0, nullptr);
    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    device->SetTransform(D3DTS_WORLD, &t);
    device->LightEnable(3, 1);
    ASSERT_EQ(block->Apply(), D3D_OK);
    DWORD v = 0;
    device->GetRenderState(D3DRS_LIGHTING, &v);
    EXPECT_EQ(v, 0u);
    device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
    device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
    Ref<Texture9> bound;
    device->GetTexture(0, bound.out());
    EXPECT_EQ(bound.get(), tex.get());
    D3DXMATRIX w;
    device->GetTransform(D3DTS_WORLD, &w);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&w));
    EXPECT_FALSE(device->state().lightEnabled[3]);
}

// Managed textures keep their pixels over a Reset; a lost device refuses it.
TEST(D3D9Reset, ManagedTexturesSurvive)
{
    auto device = MakeDevice(16, 16);
    ASSERT_TRUE(device);
    auto tex = MakeTexture(device.get(), 1, 1, {0xFF00FF00});
    device->SimulateLoss(D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 32;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
    device->SimulateLoss(D3DERR_DEVICENOTRESET);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    Device9::Scope scope(device.get());
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetFVF(kFvf);
    device->SetTexture(0, tex.get());
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    DrawQuad(device.get(), -1, -1, 1, 1);
    UINT width = 0;
    const auto px = ReadBack(device.get(), &width);
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(px[16 * 32 + 16], 0xFF00FF00u);
}

// Two threads drive two devices at once, each with its own context.
TEST(D3D9Threads, TwoDevicesAtOnce)
{
    std::atomic<int> good{0};
    auto work = [&good](DWORD color) {
        auto device = MakeDevice(32, 32);
        if (!device) return;
        bool ok = true;
        for (int i = 0; i < 20 && ok; ++i) {
            Device9::Scope scope(device.get());
            ok = scope.ok() && device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0) == D3D_OK;
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
            DrawQuad(device.get(), -1, -1, 0, 1, 0.5f, ~color | 0xFF000000);
            const auto px = ReadBack(device.get());
            ok = ok && px.size() == 32 * 32 && px[16 * 32 + 24] == color && px[16 * 32 + 4] == (~color | 0xFF000000);
        }
        if (ok) ++good;
    };
    std::thread a(work, 0xFF112233u), b(work, 0xFF445566u);
    a.join();
    b.join();
    EXPECT_EQ(good.load(), 2);
}

} // namespace

// A managed texture's texels are made on first use: until it is written it
// reads and samples as zeros, and what is written samples in the colours of
// its format, whether it is drawn before its first lock or after.
TEST(D3D9Texture, UnwrittenTexelsAreZeroAndWrittenOnesKeepTheirColour)
{
    auto device = MakeDevice(16, 16);
    ASSERT_TRUE(device);
    struct Case {
        D3DFORMAT format;
        DWORD written;  // 0: never locked
        DWORD sampled;  // drawn opaque over a grey clear, no blending
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0, 0x00000000u},
        {D3DFMT_X8R8G8B8, 0, 0xFF000000u},
        {D3DFMT_A8R8G8B8, 0x80C01040u, 0x80C01040u},
        {D3DFMT_X8R8G8B8, 0x00123456u, 0xFF123456u},
    };
    Device9::Scope scope(device.get());
    for (const Case& c : cases) {
        Texture9* raw = nullptr;
        ASSERT_EQ(device->CreateTexture(4, 2, 1, 0, c.format, D3DPOOL_MANAGED, &raw, nullptr), D3D_OK);
        Ref<Texture9> tex(raw);
        D3DLOCKED_RECT lr;
        if (c.written) {
            ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x)
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, &c.written, 4);
            ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
        }
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        device->SetFVF(kFvf);
        device->SetTexture(0, tex.get());
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        DrawQuad(device.get(), -1, -1, 1, 1);
        const auto px = ReadBack(device.get());
        // The back buffer is X8R8G8B8: its fourth byte is not compared.
        EXPECT_EQ(px[8 * 16 + 8] & 0xFFFFFFu, c.sampled & 0xFFFFFFu) << std::hex << c.format << " " << c.written;
        // A lock of the level shows what it holds.
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        DWORD first;
        std::memcpy(&first, lr.pBits, 4);
        EXPECT_EQ(first, c.written);
        tex->UnlockRect(0);
        device->SetTexture(0, nullptr);
    }
}

// ReadRect gives what a lock of the rectangle shows, into the caller's rows,
// from the back buffer (kept by GL) and from a system-memory surface alike.
TEST(D3D9Surface, ReadRectMatchesALockOfTheRectangle)
{
    auto device = MakeDevice(24, 16);
    ASSERT_TRUE(device);
    Device9::Scope scope(device.get());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1.0f, 0);
    DrawQuad(device.get(), -1, 0, 0, 1, 0.5f, 0xFFFF0000u);   // top left red
    DrawQuad(device.get(), 0, -1, 1, 0, 0.5f, 0xFF00FF00u);   // bottom right green
    Ref<Surface9> back;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.out()), D3D_OK);
    Ref<Surface9> memory;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(24, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, memory.out(), nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(back.get(), memory.get()), D3D_OK);
    struct Case {
        RECT rect;
        INT pitch;  // bytes between the caller's rows
    };
    const Case cases[] = {{{0, 0, 24, 16}, 96}, {{5, 3, 19, 14}, 14 * 4}, {{5, 3, 19, 14}, 100}, {{23, 15, 24, 16}, 4}};
    for (Surface9* s : {back.get(), memory.get()}) {
        for (const Case& c : cases) {
            const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
            std::vector<uint8_t> out(static_cast<size_t>(c.pitch) * h, 0xAB);
            ASSERT_EQ(s->ReadRect(c.rect, out.data(), c.pitch), D3D_OK);
            D3DLOCKED_RECT lr;
            ASSERT_EQ(s->LockRect(&lr, &c.rect, D3DLOCK_READONLY), D3D_OK);
            for (int y = 0; y < h; ++y) {
                EXPECT_EQ(std::memcmp(out.data() + static_cast<size_t>(y) * c.pitch,
                                      static_cast<const uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch, 4u * w),
                          0)
                    << "row " << y << " of " << c.rect.left << "," << c.rect.top;
                // Bytes between the rows are left alone.
                for (INT x = 4 * w; x < c.pitch; ++x) EXPECT_EQ(out[static_cast<size_t>(y) * c.pitch + x], 0xAB);
            }
            s->UnlockRect();
        }
        std::vector<uint8_t> out(96 * 16);
        EXPECT_EQ(s->ReadRect(RECT{0, 0, 25, 16}, out.data(), 100), D3DERR_INVALIDCALL);  // outside
        EXPECT_EQ(s->ReadRect(RECT{0, 0, 24, 16}, out.data(), 92), D3DERR_INVALIDCALL);   // rows overlap
    }
    // Colours where they were drawn (the top left quarter is red).
    DWORD px = 0;
    ASSERT_EQ(back->ReadRect(RECT{2, 2, 3, 3}, &px, 4), D3D_OK);
    EXPECT_EQ(px & 0xFFFFFFu, 0xFF0000u);
    ASSERT_EQ(back->ReadRect(RECT{20, 12, 21, 13}, &px, 4), D3D_OK);
    EXPECT_EQ(px & 0xFFFFFFu, 0x00FF00u);
}

// A lock of part of a managed level shows what the level holds there, and an
// unlock changes only that part: a level first written through a part lock
// is zeros everywhere else. Three-byte texels of an odd width keep their rows.
TEST(D3D9Texture, PartLocksKeepTheRestOfTheLevel)
{
    auto device = MakeDevice(16, 16);
    ASSERT_TRUE(device);
    Device9::Scope scope(device.get());
    for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_R8G8B8, D3DFMT_L8}) {
        const UINT bpp = Surface9::BytesPerPixel(format);
        constexpr INT kW = 5, kH = 5;
        Texture9* raw = nullptr;
        ASSERT_EQ(device->CreateTexture(kW, kH, 1, 0, format, D3DPOOL_MANAGED, &raw, nullptr), D3D_OK);
        Ref<Texture9> tex(raw);
        // What each texel should hold: byte c of texel (x, y).
        std::vector<uint8_t> expected(static_cast<size_t>(kW) * kH * bpp, 0);
        auto value = [](int x, int y, UINT c, int pass) { return static_cast<uint8_t>(1 + x + 10 * y + 70 * c + 3 * pass); };
        const RECT parts[] = {{1, 1, 4, 3}, {2, 2, 5, 5}, {0, 0, 5, 5}};
        for (int pass = 0; pass < 3; ++pass) {
            const RECT& r = parts[pass];
            D3DLOCKED_RECT lr;
            ASSERT_EQ(tex->LockRect(0, &lr, &r, 0), D3D_OK);
            for (INT y = r.top; y < r.bottom; ++y)
                for (INT x = r.left; x < r.right; ++x)
                    for (UINT c = 0; c < bpp; ++c) {
                        uint8_t* p = static_cast<uint8_t*>(lr.pBits) + (y - r.top) * lr.Pitch + (x - r.left) * bpp + c;
                        const size_t at = (static_cast<size_t>(y) * kW + x) * bpp + c;
                        // The lock shows what the level holds.
                        EXPECT_EQ(*p, expected[at]) << format << " pass " << pass << " at " << x << "," << y;
                        // The last pass writes only the odd rows.
                        if (pass < 2 || y % 2 == 1) *p = expected[at] = value(x, y, c, pass);
                    }
            ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
            Ref<Surface9> level;
            ASSERT_EQ(tex->GetSurfaceLevel(0, level.out()), D3D_OK);
            std::vector<uint8_t> all(expected.size(), 0xAB);
            ASSERT_EQ(level->ReadRect(RECT{0, 0, kW, kH}, all.data(), kW * static_cast<INT>(bpp)), D3D_OK);
            EXPECT_EQ(all, expected) << format << " pass " << pass;
        }
    }
}
