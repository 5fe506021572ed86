// The D3DX helpers on the software rasterizer: textures from resources and
// pictures, surface copies, surfaces as BMP files, render-to-surface and
// lines, each checked on the pixels they leave behind.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "D3D9TestSupport.h"
#include "platform/d3d9/D3DX.h"

using namespace tvx::d3d9;
using namespace tvx::d3d9::test;

namespace {

// The bytes of a 2 x 2 PNG: red, half-transparent green / blue, white.
const std::vector<unsigned char>& TestPng()
{
    static const std::vector<unsigned char> bytes = [] {
        QImage p(2, 2, QImage::Format_ARGB32);
        p.setPixel(0, 0, 0xFFFF0000);
        p.setPixel(1, 0, 0x8000FF00);
        p.setPixel(0, 1, 0xFF0000FF);
        p.setPixel(1, 1, 0xFFFFFFFF);
        QByteArray a;
        QBuffer b(&a);
        b.open(QIODevice::WriteOnly);
        p.save(&b, "PNG");
        return std::vector<unsigned char>(a.begin(), a.end());
    }();
    return bytes;
}

std::span<const unsigned char> TestResources(std::string_view name)
{
    if (name == "bitmaps/7.png") return {TestPng().data(), TestPng().size()};
    return {};
}

// Level 0 of a texture as ARGB words (32-bit formats).
std::vector<DWORD> TextureArgb(Texture9* t)
{
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    D3DLOCKED_RECT lr;
    if (FAILED(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) return {};
    std::vector<DWORD> out(d.Width * d.Height);
    for (UINT y = 0; y < d.Height; ++y)
        std::memcpy(&out[y * d.Width], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
    t->UnlockRect(0);
    return out;
}

Ref<Surface9> BackBuffer(Device9* d)
{
    Ref<Surface9> bb;
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
    return bb;
}

// A back buffer with a distinct colour in every pixel, so that any shift of
// a copy shows.
void PaintGradient(Device9* d, UINT size)
{
    std::vector<DWORD> px(size * size);
    for (UINT y = 0; y < size; ++y)
        for (UINT x = 0; x < size; ++x) px[y * size + x] = 0xFF000000u | (x * 4) << 16 | (y * 4) << 8 | ((x + y) & 0xFF);
    auto t = MakeTexture(d, size, size, px);
    d->SetTexture(0, t.get());
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    DrawQuad(d, -1, -1, 1, 1);
    d->SetTexture(0, nullptr);
}

} // namespace

TEST(D3DXTexture, FromResourceKeepsPixelsTopRowFirst)
{
    auto dev = MakeDevice(16, 16);
    ASSERT_TRUE(dev);
    D3DXIMAGE_INFO info;
    Ref<Texture9> t;
    ASSERT_EQ(D3DXCreateTextureFromResourceExA(dev.get(), TestResources, MAKEINTRESOURCEA(7), D3DX_DEFAULT,
                                               D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                               D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, &info, nullptr, t.out()),
              D3D_OK);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.Height, 2u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(t->GetLevelCount(), 2u); // 2x2 and 1x1
    EXPECT_EQ(TextureArgb(t.get()), (std::vector<DWORD>{0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0xFFFFFFFF}));

    // The texture is on the device: drawn over black, the top-left texel shows there.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev->SetTexture(0, t.get());
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    DrawQuad(dev.get(), -1, -1, 1, 1);
    const auto px = ReadBack(dev.get());
    EXPECT_EQ(px[2 * 16 + 2], 0xFFFF0000u);
    EXPECT_EQ(px[13 * 16 + 13], 0xFFFFFFFFu);
}

TEST(D3DXTexture, FromResourceOptions)
{
    auto dev = MakeDevice(8, 8);
    ASSERT_TRUE(dev);
    Ref<Texture9> t;
    // A colour key clears the pixels of that colour; a size scales (point: repeats).
    ASSERT_EQ(D3DXCreateTextureFromResourceExA(dev.get(), TestResources, "7", 4, 4, 1, 0, D3DFMT_A8R8G8B8,
                                               D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_NONE, 0xFF0000FF,
                                               nullptr, nullptr, t.out()),
              D3D_OK);
    const auto px = TextureArgb(t.get());
    ASSERT_EQ(px.size(), 16u);
    EXPECT_EQ(px[0], 0xFFFF0000u);
    EXPECT_EQ(px[1], 0xFFFF0000u);
    EXPECT_EQ(px[3], 0x8000FF00u);
    EXPECT_EQ(px[2 * 4 + 0], 0x00000000u); // the keyed blue
    EXPECT_EQ(px[3 * 4 + 3], 0xFFFFFFFFu);

    struct Bad {
        HMODULE module;
        const char* name;
        HRESULT expected;
    };
    for (const Bad& b : {Bad{TestResources, "8", D3DXERR_INVALIDDATA}, Bad{nullptr, "7", D3DXERR_INVALIDDATA},
                         Bad{TestResources, "../bitmaps/7", D3DERR_INVALIDCALL},
                         Bad{TestResources, "", D3DERR_INVALIDCALL}}) {
        Ref<Texture9> none;
        EXPECT_EQ(D3DXCreateTextureFromResourceExA(dev.get(), b.module, b.name, 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                                   D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                   none.out()),
                  b.expected)
            << b.name;
        EXPECT_FALSE(none);
    }
    const unsigned char garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    Ref<Texture9> none;
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev.get(), garbage, sizeof garbage, 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                  none.out()),
              D3DXERR_INVALIDDATA);
}

TEST(D3DXTexture, CreateTextureFollowsTheDevice)
{
    auto dev = MakeDevice(8, 8);
    ASSERT_TRUE(dev);
    D3DCAPS9 caps;
    dev->GetDeviceCaps(&caps);
    struct Case {
        UINT w, h, levels;
        D3DFORMAT format;
        UINT ew, eh, elevels;
        D3DFORMAT eformat;
    };
    const Case cases[] = {
        {0, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_UNKNOWN, 256, 256, 9, D3DFMT_A8R8G8B8},
        {100, 30, 1, D3DFMT_A8, 100, 30, 1, D3DFMT_A8},
        {caps.MaxTextureWidth * 2, caps.MaxTextureWidth / 2, 1, D3DFMT_X8R8G8B8, caps.MaxTextureWidth,
         caps.MaxTextureWidth / 4, 1, D3DFMT_X8R8G8B8},
    };
    for (const Case& c : cases) {
        Ref<Texture9> t;
        ASSERT_EQ(D3DXCreateTexture(dev.get(), c.w, c.h, c.levels, 0, c.format, D3DPOOL_MANAGED, t.out()), D3D_OK);
        D3DSURFACE_DESC d;
        t->GetLevelDesc(0, &d);
        EXPECT_EQ(d.Width, c.ew);
        EXPECT_EQ(d.Height, c.eh);
        EXPECT_EQ(d.Format, c.eformat);
        EXPECT_EQ(t->GetLevelCount(), c.elevels);
    }
    Ref<Texture9> t;
    EXPECT_EQ(D3DXCreateTexture(dev.get(), 4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, t.out()), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTexture(nullptr, 4, 4, 1, 0, D3DFMT_A8, D3DPOOL_MANAGED, t.out()), D3DERR_INVALIDCALL);
}

TEST(D3DXSurface, LoadSurfaceFromSurfaceIsAnExactCopy)
{
    constexpr UINT kSize = 64;
    auto dev = MakeDevice(kSize, kSize);
    ASSERT_TRUE(dev);
    PaintGradient(dev.get(), kSize);
    const auto whole = ReadBack(dev.get());
    auto bb = BackBuffer(dev.get());

    // A strip of the back buffer into a plain surface, as the print renderer moves tiles.
    Ref<Surface9> strip;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(kSize, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, strip.out(), nullptr),
              D3D_OK);
    const RECT src{0, 20, static_cast<INT>(kSize), 36};
    const RECT dst{0, 0, static_cast<INT>(kSize), 16};
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(strip.get(), nullptr, &dst, bb.get(), nullptr, &src, D3DX_FILTER_NONE, 0),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(strip->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    int wrong = 0;
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < kSize; ++x)
            wrong += reinterpret_cast<const DWORD*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] !=
                     whole[(y + 20) * kSize + x];
    strip->UnlockRect();
    EXPECT_EQ(wrong, 0);

    // Into a render-target texture and back out: still the same pixels.
    Ref<Texture9> rt;
    ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, rt.out(),
                                 nullptr),
              D3D_OK);
    Ref<Surface9> level;
    rt->GetSurfaceLevel(0, level.out());
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(level.get(), nullptr, nullptr, bb.get(), nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    Ref<Surface9> plain;
    dev->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, plain.out(), nullptr);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(plain.get(), nullptr, nullptr, level.get(), nullptr, nullptr, D3DX_DEFAULT, 0),
              D3D_OK);
    ASSERT_EQ(plain->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(lr.pBits, whole.data(), whole.size() * 4), 0);
    plain->UnlockRect();
}

TEST(D3DXSurface, ConversionsAndBadRectangles)
{
    auto dev = MakeDevice(8, 8);
    ASSERT_TRUE(dev);
    auto t = MakeTexture(dev.get(), 2, 1, {0x40102030, 0xC0405060});
    Ref<Surface9> from;
    t->GetSurfaceLevel(0, from.out());

    // A8R8G8B8 to X8R8G8B8: the fourth byte becomes 255; to A8: only the alpha.
    Ref<Surface9> x8, a8;
    dev->CreateOffscreenPlainSurface(2, 1, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, x8.out(), nullptr);
    dev->CreateOffscreenPlainSurface(2, 1, D3DFMT_A8, D3DPOOL_SYSTEMMEM, a8.out(), nullptr);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(x8.get(), nullptr, nullptr, from.get(), nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(a8.get(), nullptr, nullptr, from.get(), nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    D3DLOCKED_RECT lr;
    x8->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[0], 0xFF102030u);
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[1], 0xFF405060u);
    x8->UnlockRect();
    a8->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<uint8_t*>(lr.pBits)[0], 0x40);
    EXPECT_EQ(static_cast<uint8_t*>(lr.pBits)[1], 0xC0);
    a8->UnlockRect();

    // No filter and a larger destination: the overlap, then transparent black.
    Ref<Surface9> wide;
    dev->CreateOffscreenPlainSurface(4, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, wide.out(), nullptr);
    dev->ColorFill(wide.get(), nullptr, 0xFFFFFFFF);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(wide.get(), nullptr, nullptr, from.get(), nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    wide->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    const auto* w = static_cast<DWORD*>(lr.pBits);
    EXPECT_EQ(w[0], 0x40102030u);
    EXPECT_EQ(w[1], 0xC0405060u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 0u);
    wide->UnlockRect();

    const RECT outside{0, 0, 3, 1}, empty{1, 0, 1, 1};
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(x8.get(), nullptr, nullptr, from.get(), nullptr, &outside, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(x8.get(), nullptr, &empty, from.get(), nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    Ref<Surface9> depth;
    dev->CreateDepthStencilSurface(2, 1, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, depth.out(), nullptr);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(x8.get(), nullptr, nullptr, depth.get(), nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
}

TEST(D3DXSurface, BmpInMemoryReadsBack)
{
    auto dev = MakeDevice(32, 16);
    ASSERT_TRUE(dev);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
    // A white quad over the top-left quarter.
    DrawQuad(dev.get(), -1, 0, 0, 1);
    auto bb = BackBuffer(dev.get());
    Ref<D3DXBuffer> file;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(file.out(), D3DXIFF_BMP, bb.get(), nullptr, nullptr), D3D_OK);
    const auto* bytes = static_cast<const uint8_t*>(file->GetBufferPointer());
    ASSERT_GE(file->GetBufferSize(), 54u + 32u * 16u * 4u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    uint32_t offset, height;
    uint16_t bits;
    std::memcpy(&offset, bytes + 10, 4);
    std::memcpy(&height, bytes + 22, 4);
    std::memcpy(&bits, bytes + 28, 2);
    EXPECT_EQ(offset, 54u);
    EXPECT_EQ(height, 16u); // bottom-up
    EXPECT_EQ(bits, 32);
    // The file's last row is the surface's top row.
    EXPECT_EQ(bytes[offset + 15 * 32 * 4 + 0], 0xFF);
    EXPECT_EQ(bytes[offset + 0], 0x30);

    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(bytes, static_cast<int>(file->GetBufferSize()), "BMP"));
    EXPECT_EQ(decoded.size(), QSize(32, 16));
    EXPECT_EQ(decoded.pixel(2, 2) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(decoded.pixel(30, 14) & 0xFFFFFF, 0x102030u);

    // A part of the surface, and the same picture as a file.
    const RECT part{16, 8, 32, 16};
    Ref<D3DXBuffer> small;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(small.out(), D3DXIFF_BMP, bb.get(), nullptr, &part), D3D_OK);
    ASSERT_TRUE(decoded.loadFromData(static_cast<const uchar*>(small->GetBufferPointer()),
                                     static_cast<int>(small->GetBufferSize()), "BMP"));
    EXPECT_EQ(decoded.size(), QSize(16, 8));
    EXPECT_EQ(decoded.pixel(0, 0) & 0xFFFFFF, 0x102030u);

    const std::filesystem::path dir = std::filesystem::path(std::getenv("TAVOLUX_ROOT"));
    const std::string path = (dir / "page.bmp").string();
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, bb.get(), nullptr, nullptr), D3D_OK);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(onDisk.size(), file->GetBufferSize());
    EXPECT_EQ(std::memcmp(onDisk.data(), bytes, onDisk.size()), 0);
    const std::string nowhere = (dir / "missing" / "page.bmp").string();
    EXPECT_LT(D3DXSaveSurfaceToFileA(nowhere.c_str(), D3DXIFF_BMP, bb.get(), nullptr, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    Ref<D3DXBuffer> none;
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(none.out(), D3DXIFF_DDS, bb.get(), nullptr, nullptr), E_NOTIMPL);
}

TEST(D3DXRenderToSurface, DrawsIntoTexturesAndGivesTheTargetBack)
{
    auto dev = MakeDevice(16, 16);
    ASSERT_TRUE(dev);
    Ref<D3DXRenderToSurface> rts;
    ASSERT_EQ(D3DXCreateRenderToSurface(dev.get(), 32, 32, D3DFMT_A8R8G8B8, 1, D3DFMT_D24S8, rts.out()), D3D_OK);
    Ref<Surface9> before;
    dev->GetRenderTarget(0, before.out());

    // A render-target texture is drawn into directly; a managed one receives
    // a copy at EndScene. Both show the cleared colour and the quad.
    for (D3DPOOL pool : {D3DPOOL_DEFAULT, D3DPOOL_MANAGED}) {
        Ref<Texture9> t;
        ASSERT_EQ(dev->CreateTexture(32, 32, 1, pool == D3DPOOL_DEFAULT ? D3DUSAGE_RENDERTARGET : 0, D3DFMT_A8R8G8B8,
                                     pool, t.out(), nullptr),
                  D3D_OK);
        Ref<Surface9> level;
        t->GetSurfaceLevel(0, level.out());
        ASSERT_EQ(rts->BeginScene(level.get(), nullptr), D3D_OK);
        EXPECT_EQ(rts->BeginScene(level.get(), nullptr), D3DERR_INVALIDCALL);
        D3DVIEWPORT9 vp;
        dev->GetViewport(&vp);
        EXPECT_EQ(vp.Width, 32u);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF00FF00, 1, 0);
        DrawQuad(dev.get(), -1, 0, 0, 1, 0.5f, 0xFFFF0000); // top-left quarter, red
        ASSERT_EQ(rts->EndScene(D3DX_FILTER_NONE), D3D_OK);

        Ref<Surface9> plain;
        dev->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, plain.out(), nullptr);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(plain.get(), nullptr, nullptr, level.get(), nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0),
                  D3D_OK);
        D3DLOCKED_RECT lr;
        plain->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        const auto* px = static_cast<const DWORD*>(lr.pBits);
        EXPECT_EQ(px[4 * 32 + 4], 0xFFFF0000u) << pool;
        EXPECT_EQ(px[28 * 32 + 28], 0xFF00FF00u) << pool;
        plain->UnlockRect();

        Ref<Surface9> after;
        dev->GetRenderTarget(0, after.out());
        EXPECT_EQ(after.get(), before.get());
        dev->GetViewport(&vp);
        EXPECT_EQ(vp.Width, 16u);
    }
    // The back buffer was left alone.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
    EXPECT_EQ(ReadBack(dev.get())[0], 0xFF0000FFu);

    Ref<Texture9> other;
    dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, other.out(), nullptr);
    Ref<Surface9> level;
    other->GetSurfaceLevel(0, level.out());
    EXPECT_EQ(rts->BeginScene(level.get(), nullptr), D3DERR_INVALIDCALL); // not the described size
    EXPECT_EQ(rts->EndScene(D3DX_FILTER_NONE), D3DERR_INVALIDCALL);
    Ref<D3DXRenderToSurface> bad;
    EXPECT_EQ(D3DXCreateRenderToSurface(dev.get(), 0, 32, D3DFMT_A8R8G8B8, 0, D3DFMT_UNKNOWN, bad.out()),
              D3DERR_INVALIDCALL);
}

TEST(D3DXLine, DrawTransformOutlinesAndRestoresState)
{
    constexpr UINT kSize = 64;
    auto dev = MakeDevice(kSize, kSize);
    ASSERT_TRUE(dev);
    Ref<D3DXLine> line;
    ASSERT_EQ(D3DXCreateLine(dev.get(), line.out()), D3D_OK);
    const D3DXVECTOR3 outline[5] = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0},
                                    {-0.5f, 0.5f, 0}};
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);

    // A red edge lies on pixel row 15 or 16 (clip y 0.5), column 15 or 16.
    auto red = [](DWORD c) { return (c & 0xFFFFFF) == 0xFF0000; };
    auto onEdge = [&](const std::vector<DWORD>& px, int x, int y, bool horizontal) {
        return horizontal ? red(px[15 * kSize + x]) || red(px[16 * kSize + x])
                          : red(px[y * kSize + 15]) || red(px[y * kSize + 16]);
    };
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    ASSERT_EQ(line->DrawTransform(outline, 5, &identity, 0xFFFF0000), D3D_OK);
    auto px = ReadBack(dev.get());
    EXPECT_TRUE(onEdge(px, 32, 0, true));
    EXPECT_TRUE(onEdge(px, 0, 32, false));
    EXPECT_TRUE(red(px[47 * kSize + 32]) || red(px[48 * kSize + 32])); // bottom edge
    EXPECT_EQ(px[32 * kSize + 32], 0xFFFFFFFFu);                      // inside stays clear
    EXPECT_EQ(px[4 * kSize + 4], 0xFFFFFFFFu);
    EXPECT_FALSE(red(px[12 * kSize + 32]));
    // The device's own state is back.
    DWORD blend = 9, fvf = 0;
    dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    dev->GetFVF(&fvf);
    EXPECT_EQ(blend, 0u);
    EXPECT_EQ(fvf, kFvf);

    // A wide line covers rows beside the edge; a transform moves it.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
    ASSERT_EQ(line->SetWidth(6), D3D_OK);
    D3DXMATRIX shift;
    D3DXMatrixTranslation(&shift, 0.25f, 0, 0);
    ASSERT_EQ(line->DrawTransform(outline, 5, &shift, 0xFFFF0000), D3D_OK);
    px = ReadBack(dev.get());
    EXPECT_TRUE(red(px[13 * kSize + 32]) && red(px[18 * kSize + 32]));
    EXPECT_TRUE(red(px[32 * kSize + 56]));  // right edge at clip x 0.75
    EXPECT_FALSE(red(px[32 * kSize + 16])); // the old left edge is gone
    EXPECT_EQ(line->SetWidth(0), D3DERR_INVALIDCALL);

    // Points behind the eye draw nothing; a segment crossing the eye plane is cut.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
    D3DXMATRIX behind = identity;
    behind.m[3][3] = -1;
    ASSERT_EQ(line->DrawTransform(outline, 5, &behind, 0xFFFF0000), D3D_OK);
    px = ReadBack(dev.get());
    EXPECT_EQ(std::count_if(px.begin(), px.end(), red), 0);
    EXPECT_EQ(line->DrawTransform(outline, 1, &identity, 0xFFFF0000), D3DERR_INVALIDCALL);
}
