// The surface copies: images over locked Direct3D pixels, by the format
// table, with the alignment rule, and the in-place helpers.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../platform/d3d9/D3D9TestSupport.h"
#include "platform/d3d9/D3DXTexture.h"
#include "render/SurfaceCopy.h"

using namespace tvx::d3d9;
using tvx::image::CIplImage;
using tvx::render::BitmapBufferToImage;
using tvx::render::LockTextureToImage;
using tvx::render::MirrorSurface;
using tvx::render::SurfaceToImage;
using tvx::render::SwapSurfaceRedBlue;
using tvx::render::WrapLockedPixels;

namespace {

std::string Label(const char (&field)[4]) { return std::string(field, strnlen(field, 4)); }

Ref<Surface9> Plain(Device9* d, UINT w, UINT h, D3DFORMAT f, const std::vector<uint8_t>& bytes = {})
{
    Ref<Surface9> s;
    if (FAILED(d->CreateOffscreenPlainSurface(w, h, f, D3DPOOL_SYSTEMMEM, s.out(), nullptr))) return {};
    if (!bytes.empty()) {
        D3DLOCKED_RECT lr;
        s->LockRect(&lr, nullptr, 0);
        const size_t row = bytes.size() / h;
        for (UINT y = 0; y < h; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &bytes[y * row], row);
        s->UnlockRect();
    }
    return s;
}

} // namespace

TEST(SurfaceCopy, FormatTableAndAlignment)
{
    struct Case {
        D3DFORMAT format;
        INT pitch;
        const char* model;
        const char* sequence;
        int channels, alpha, align;
    };
    // 16 pixels wide; pitch 64 is (16 x 4 + 7) rounded down to 8: alignment 8.
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, 64, "RGB", "RGBA", 4, 4, 8},  {D3DFMT_X8R8G8B8, 128, "RGB", "RGBA", 4, 4, 4},
        {D3DFMT_A8R8G8B8, 64, "RGB", "RGBA", 4, 4, 8},  {D3DFMT_A8B8G8R8, 64, "RGB", "BGRA", 4, 4, 8},
        {D3DFMT_X8B8G8R8, 72, "RGB", "BGRA", 4, 4, 4},  {D3DFMT_R8G8B8, 48, "RGB", "RGB", 3, 0, 4},
        {D3DFMT_A8, 16, "GRAY", "GRAY", 1, 0, 4},
    };
    std::vector<uint8_t> memory(16 * 128);
    for (const Case& c : cases) {
        D3DSURFACE_DESC desc;
        desc.Format = c.format;
        desc.Width = desc.Height = 16;
        D3DLOCKED_RECT locked;
        locked.Pitch = c.pitch;
        locked.pBits = memory.data();
        CIplImage image;
        ASSERT_EQ(WrapLockedPixels(locked, desc, image), D3D_OK) << c.format;
        const auto* h = image.GetIplImage();
        EXPECT_EQ(Label(h->colorModel), c.model) << c.format;
        EXPECT_EQ(Label(h->channelSeq), c.sequence) << c.format;
        EXPECT_EQ(h->nChannels, c.channels) << c.format;
        EXPECT_EQ(h->alphaChannel, c.alpha) << c.format;
        EXPECT_EQ(h->align, c.align) << c.format << " pitch " << c.pitch;
        EXPECT_EQ(h->widthStep, c.pitch);
        EXPECT_EQ(h->imageSize, static_cast<size_t>(16 * c.pitch));
        EXPECT_EQ(h->width, 16);
        EXPECT_EQ(image.GetBits(), memory.data()); // no copy
    }
    D3DSURFACE_DESC other;
    other.Format = D3DFMT_R5G6B5;
    other.Width = other.Height = 16;
    D3DLOCKED_RECT locked{32, memory.data()};
    CIplImage image;
    EXPECT_LT(WrapLockedPixels(locked, other, image), 0);
    EXPECT_FALSE(image.IsValid());
}

TEST(SurfaceCopy, SurfacesAndTexturesWrapTopRowFirst)
{
    auto dev = test::MakeDevice(8, 8);
    ASSERT_TRUE(dev);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
    test::DrawQuad(dev.get(), -1, 0, 1, 1, 0.5f, 0xFFFF0000); // top half red
    Ref<Surface9> bb;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
    {
        CIplImage image;
        ASSERT_EQ(SurfaceToImage(bb.get(), image, D3DLOCK_READONLY), D3D_OK);
        const uint8_t* top = image.GetRowPtr(0);
        const uint8_t* bottom = image.GetRowPtr(7);
        EXPECT_EQ((std::vector<uint8_t>(top, top + 4)), (std::vector<uint8_t>{0, 0, 255, 255}));
        EXPECT_EQ((std::vector<uint8_t>(bottom, bottom + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));
        image.Destroy();
        EXPECT_EQ(bb->UnlockRect(), D3D_OK); // it was left locked
    }

    auto alpha = test::MakeTexture(dev.get(), 4, 2, {0x11000000, 0x22000000, 0x33000000, 0x44000000, 0x55000000,
                                                     0x66000000, 0x77000000, 0x88000000},
                                   D3DFMT_A8);
    CIplImage gray;
    ASSERT_EQ(LockTextureToImage(alpha.get(), gray, 0), D3D_OK);
    EXPECT_EQ(gray.GetChannels(), 1);
    EXPECT_EQ(gray.GetRowPtr(1)[2], 0x77);
    gray.GetRowPtr(0)[0] = 0x99; // writes reach the texture
    gray.Destroy();
    alpha->UnlockRect(0);
    D3DLOCKED_RECT lr;
    alpha->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<uint8_t*>(lr.pBits)[0], 0x99);
    alpha->UnlockRect(0);

    // A surface that cannot be locked gives its code and wraps nothing.
    Ref<Surface9> depth;
    dev->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0, depth.out(), nullptr);
    CIplImage none;
    EXPECT_EQ(SurfaceToImage(depth.get(), none, 0), D3DERR_INVALIDCALL);
    EXPECT_FALSE(none.IsValid());
    // L8, beyond the table, wraps as one grey channel.
    auto l8 = Plain(dev.get(), 4, 4, D3DFMT_L8);
    ASSERT_TRUE(l8);
    ASSERT_EQ(SurfaceToImage(l8.get(), none, 0), D3D_OK);
    EXPECT_EQ(none.GetChannels(), 1);
    none.Destroy();
    l8->UnlockRect();
}

TEST(SurfaceCopy, BitmapBufferWrapsTheFile)
{
    auto dev = test::MakeDevice(8, 4);
    ASSERT_TRUE(dev);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
    test::DrawQuad(dev.get(), -1, 0, 1, 1, 0.5f, 0xFFFF0000); // top half red
    Ref<Surface9> bb;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
    Ref<D3DXBuffer> file;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(file.out(), D3DXIFF_BMP, bb.get(), nullptr, nullptr), D3D_OK);
    CIplImage image;
    ASSERT_EQ(BitmapBufferToImage(file.get(), image), D3D_OK);
    EXPECT_EQ(image.GetWidth(), 8);
    EXPECT_EQ(image.GetHeight(), 4);
    EXPECT_EQ(image.GetChannels(), 4);
    // A DIB is bottom-up: memory row 0 is the picture's bottom line.
    EXPECT_EQ(image.GetRowPtr(0)[0], 255); // blue
    EXPECT_EQ(image.GetRowPtr(3)[2], 255); // red
    image.Destroy();

    // A header that promises more than the buffer holds.
    const auto* bytes = static_cast<const uint8_t*>(file->GetBufferPointer());
    Ref<D3DXBuffer> cut;
    D3DXCreateBufferFrom(std::vector<uint8_t>(bytes, bytes + file->GetBufferSize() - 1), cut.out());
    EXPECT_EQ(BitmapBufferToImage(cut.get(), image), D3DXERR_INVALIDDATA);
    std::vector<uint8_t> wrongOffset(bytes, bytes + file->GetBufferSize());
    wrongOffset[10] = 0xFF;
    wrongOffset[11] = 0xFF;
    D3DXCreateBufferFrom(std::move(wrongOffset), cut.out());
    EXPECT_EQ(BitmapBufferToImage(cut.get(), image), D3DXERR_INVALIDDATA);
    D3DXCreateBufferFrom(std::vector<uint8_t>{'B', 'M'}, cut.out());
    EXPECT_EQ(BitmapBufferToImage(cut.get(), image), D3DXERR_INVALIDDATA);
    EXPECT_FALSE(image.IsValid());
}

TEST(SurfaceCopy, SwapAndMirrorInPlace)
{
    auto dev = test::MakeDevice(8, 8);
    ASSERT_TRUE(dev);
    auto s = Plain(dev.get(), 3, 2, D3DFMT_A8R8G8B8,
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
    ASSERT_EQ(SwapSurfaceRedBlue(s.get()), D3D_OK);
    ASSERT_EQ(MirrorSurface(s.get()), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK); // unlocked by both
    const auto* p = static_cast<const uint8_t*>(lr.pBits);
    EXPECT_EQ((std::vector<uint8_t>(p, p + 12)), (std::vector<uint8_t>{11, 10, 9, 12, 7, 6, 5, 8, 3, 2, 1, 4}));
    EXPECT_EQ((std::vector<uint8_t>(p + lr.Pitch, p + lr.Pitch + 4)), (std::vector<uint8_t>{23, 22, 21, 24}));
    s->UnlockRect();
    auto a8 = Plain(dev.get(), 4, 4, D3DFMT_A8);
    EXPECT_EQ(SwapSurfaceRedBlue(a8.get()), D3DERR_WRONGTEXTUREFORMAT);
    EXPECT_EQ(MirrorSurface(nullptr), D3DERR_INVALIDCALL);
}
