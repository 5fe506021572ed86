// A released device leaves its GL context and GL memory for the next device
// on its display; the next device must still start as a new one. Also the
// direct texture writes the print pictures use.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "D3D9TestSupport.h"
#include "platform/d3d9/DeviceGl.h"

using namespace tvx::d3d9;
using namespace tvx::d3d9::test;
using tvx::d3d9::detail::DeviceGlPool;
using tvx::d3d9::detail::EglRuntime;
using tvx::d3d9::detail::GlRecycler;

namespace {

// The whole of level 0 as 32-bit texels, row 0 the top.
std::vector<DWORD> ReadLevel(Texture9* texture)
{
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    Ref<Surface9> level;
    texture->GetSurfaceLevel(0, level.out());
    std::vector<DWORD> texels(static_cast<size_t>(desc.Width) * desc.Height, 0xABABABABu);
    EXPECT_EQ(level->ReadRect(RECT{0, 0, static_cast<INT>(desc.Width), static_cast<INT>(desc.Height)},
                              texels.data(), static_cast<INT>(desc.Width * 4)),
              D3D_OK);
    return texels;
}

Ref<Texture9> NewTexture(Device9* device, UINT width, UINT height)
{
    Ref<Texture9> t;
    EXPECT_EQ(device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
    return t;
}

EGLDisplay DisplayOf(Device9* device)
{
    Device9::Scope scope(device);
    return scope.ok() ? eglGetCurrentDisplay() : EGL_NO_DISPLAY;
}

} // namespace

// Devices that ask for a rasterizer of their own get a software screen each
// while there are enough, the least used one after that, and draw on their
// threads at the same time; plain devices stay on the shared display.
TEST(D3D9SeparateRasterizer, DevicesSpreadOverTheScreensAndDrawAtOnce)
{
    auto plain = MakeDevice(8, 8);
    ASSERT_TRUE(plain);
    const EGLDisplay shared = DisplayOf(plain.get());
    ASSERT_NE(shared, EGL_NO_DISPLAY);
    const std::size_t screens = EglRuntime::Instance().SoftwareScreenCount();
    ASSERT_GE(screens, 1u);
    {
        Device9::Scope scope(plain.get());
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // The software renderer here gives several screens apart.
        if (renderer && std::string(renderer).find("llvmpipe") != std::string::npos) {
            EXPECT_GE(screens, 3u);
        }
    }
    EXPECT_EQ(DisplayOf(MakeDevice(8, 8).get()), shared);

    // The shared display already holds the plain device: the first separate
    // devices go to the other screens, one each, then round again.
    const std::size_t count = screens + 2;
    std::vector<Ref<Device9>> devices;
    std::vector<EGLDisplay> displays;
    for (std::size_t i = 0; i < count; ++i) {
        devices.push_back(MakeDevice(64, 64, D3DFMT_X8R8G8B8, D3DCREATE_MULTITHREADED | D3DCREATE_SEPARATE_RASTERIZER));
        ASSERT_TRUE(devices.back());
        displays.push_back(DisplayOf(devices.back().get()));
    }
    const std::set<EGLDisplay> firstRound(displays.begin(), displays.begin() + static_cast<long>(screens));
    EXPECT_EQ(firstRound.size(), screens);
    if (screens > 1) {
        EXPECT_NE(displays[0], shared);
        // A released device frees its screen for the next one.
        const EGLDisplay freed = displays[1];
        devices[1].reset();
        auto next = MakeDevice(8, 8, D3DFMT_X8R8G8B8, D3DCREATE_MULTITHREADED | D3DCREATE_SEPARATE_RASTERIZER);
        ASSERT_TRUE(next);
        EXPECT_EQ(DisplayOf(next.get()), freed);
        devices[1] = std::move(next);
        devices[1].reset();
        devices[1] = MakeDevice(64, 64, D3DFMT_X8R8G8B8, D3DCREATE_MULTITHREADED | D3DCREATE_SEPARATE_RASTERIZER);
        ASSERT_TRUE(devices[1]);
    }

    // Each thread draws its own colour over and over; every read-back holds
    // its own device's colour only.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            Device9* d = devices[i].get();
            Device9::Scope scope(d);
            for (int round = 0; round < 40; ++round) {
                const DWORD colour = 0xFF000000u | static_cast<DWORD>((i * 40 + 1) << 16 | round << 8 | 0x33);
                d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
                DrawQuad(d, -1, -1, 1, 1, 0.5f, colour);
                const auto pixels = ReadBack(d);
                if (pixels.size() != 64u * 64u) {
                    ++wrong;
                    continue;
                }
                for (DWORD p : pixels)
                    if ((p & 0xFFFFFFu) != (colour & 0xFFFFFFu)) {
                        ++wrong;
                        break;
                    }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(D3D9DevicePool, ANewDeviceOnAKeptContextStartsClean)
{
    DeviceGlPool::Instance().Drop(nullptr);
    const std::size_t before = DeviceGlPool::Instance().Count();
    {
        // A first device that leaves texels, a coloured target and changed
        // states behind.
        auto first = MakeDevice(32, 32);
        ASSERT_TRUE(first);
        auto texture = NewTexture(first.get(), 64, 32);
        ASSERT_TRUE(texture);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) static_cast<DWORD*>(lr.pBits)[y * (lr.Pitch / 4) + x] = 0xFF112233u;
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
        Ref<Surface9> target;
        ASSERT_EQ(first->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, target.out(), nullptr),
                  D3D_OK);
        ASSERT_EQ(first->ColorFill(target.get(), nullptr, 0xFFFF0000u), D3D_OK);
        first->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        first->SetRenderState(D3DRS_STENCILENABLE, 1);
        first->SetTexture(0, texture.get());
        DrawQuad(first.get(), -1, -1, 1, 1);
        first->SetTexture(0, nullptr);
    }
    ASSERT_EQ(DeviceGlPool::Instance().Count(), before + 1);

    auto second = MakeDevice(32, 32);
    ASSERT_TRUE(second);
    EXPECT_EQ(DeviceGlPool::Instance().Count(), before);
    {
        Device9::Scope scope(second.get());
        // States are Direct3D's defaults.
        DWORD value = 7;
        second->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
        EXPECT_EQ(value, 0u);
        second->GetRenderState(D3DRS_STENCILENABLE, &value);
        EXPECT_EQ(value, 0u);
        // A texture of the same shape holds nothing of the first one: what
        // is written is there, the rest is zeros.
        GlRecycler* kept = second->Recycler();
        ASSERT_NE(kept, nullptr);
        const std::size_t keptBefore = kept->Count();
        auto texture = NewTexture(second.get(), 64, 32);
        ASSERT_TRUE(texture);
        EXPECT_EQ(kept->Count(), keptBefore - 1); // the first device's texture
        const DWORD two[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        ASSERT_EQ(texture->WriteRect(0, RECT{10, 5, 12, 7}, reinterpret_cast<const uint8_t*>(two), 8), D3D_OK);
        const auto texels = ReadLevel(texture.get());
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool written = x >= 10 && x < 12 && y >= 5 && y < 7;
                const DWORD want = written ? two[(y - 5) * 2 + (x - 10)] : 0u;
                ASSERT_EQ(texels[y * 64 + x], want) << x << "," << y;
            }
        // A target of the same shape starts opaque black, not red.
        Ref<Surface9> target;
        ASSERT_EQ(second->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, target.out(), nullptr),
                  D3D_OK);
        EXPECT_EQ(kept->Count(), keptBefore - 2);
        std::vector<DWORD> pixels(32 * 32, 0);
        ASSERT_EQ(target->ReadRect(RECT{0, 0, 32, 32}, pixels.data(), 32 * 4), D3D_OK);
        for (DWORD p : pixels) ASSERT_EQ(p, 0xFF000000u);
        // And it draws.
        second->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        DrawQuad(second.get(), -1, -1, 1, 1, 0.5f, 0xFF00FF00u);
        EXPECT_EQ(ReadBack(second.get())[16 * 32 + 16] & 0xFFFFFFu, 0x00FF00u);
    }
    second.reset();
    EXPECT_EQ(DeviceGlPool::Instance().Count(), before + 1);
}

TEST(D3D9DevicePool, ALostDeviceIsNotKept)
{
    DeviceGlPool::Instance().Drop(nullptr);
    {
        auto lost = MakeDevice(16, 16);
        ASSERT_TRUE(lost);
        lost->SimulateLoss(D3DERR_DEVICELOST);
    }
    EXPECT_EQ(DeviceGlPool::Instance().Count(), 0u);
    // A device that is not lost is kept.
    MakeDevice(16, 16).reset();
    EXPECT_EQ(DeviceGlPool::Instance().Count(), 1u);
}

TEST(D3D9DevicePool, KeptMemoryStaysWithinItsBudget)
{
    auto device = MakeDevice(16, 16);
    ASSERT_TRUE(device);
    Device9::Scope scope(device.get());
    GlRecycler* kept = device->Recycler();
    ASSERT_NE(kept, nullptr);
    kept->DeleteAll();
    // 64 MiB each: the oldest leave once four are kept.
    std::vector<GLuint> names(6);
    glGenTextures(6, names.data());
    for (GLuint n : names) kept->KeepTexture(n, GL_RGBA8, 4096, 4096, 1);
    EXPECT_LE(kept->Bytes(), GlRecycler::kBudget);
    EXPECT_EQ(kept->Count(), 4u);
    EXPECT_EQ(kept->TakeTexture(GL_RGBA8, 4096, 4096, 2), 0u); // another shape
    EXPECT_EQ(kept->TakeTexture(GL_RGBA8, 4096, 4096, 1), names[5]);
    EXPECT_EQ(kept->Count(), 3u);
    // A texture larger than the whole budget is not kept at all.
    GLuint huge = 0;
    glGenTextures(1, &huge);
    kept->KeepTexture(huge, GL_RGBA8, 16384, 8192, 1);
    EXPECT_EQ(kept->Count(), 3u);
    glDeleteTextures(1, &names[5]);
    kept->DeleteAll();
    EXPECT_EQ(kept->Bytes(), 0u);
}

// WriteRect takes rows forwards or backwards (a bottom-up image's rows) and
// refuses what a lock would refuse.
TEST(D3D9Texture, WriteRectTakesRowsEitherWay)
{
    auto device = MakeDevice(16, 16);
    ASSERT_TRUE(device);
    Device9::Scope scope(device.get());
    // Three rows of three texels, four texels apart.
    std::vector<DWORD> rows(4 * 3, 0xEEEEEEEEu);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) rows[y * 4 + x] = 0xFF000000u | static_cast<DWORD>((y + 1) << 8 | (x + 1));
    const auto* bytes = reinterpret_cast<const uint8_t*>(rows.data());
    const RECT rect{1, 0, 4, 3};
    for (const bool backwards : {false, true}) {
        auto texture = NewTexture(device.get(), 8, 4);
        ASSERT_TRUE(texture);
        const uint8_t* first = backwards ? bytes + 2 * 16 : bytes;
        ASSERT_EQ(texture->WriteRect(0, rect, first, backwards ? -16 : 16), D3D_OK);
        const auto texels = ReadLevel(texture.get());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                DWORD want = 0;
                if (x >= 1 && x < 4 && y < 3) want = rows[(backwards ? 2 - y : y) * 4 + (x - 1)];
                ASSERT_EQ(texels[y * 8 + x], want) << (backwards ? "backwards " : "") << x << "," << y;
            }
        EXPECT_EQ(texture->WriteRect(0, rect, bytes, 8), D3DERR_INVALIDCALL);          // rows overlap
        EXPECT_EQ(texture->WriteRect(0, RECT{6, 0, 9, 3}, bytes, 16), D3DERR_INVALIDCALL);  // outside
        EXPECT_EQ(texture->WriteRect(1, rect, bytes, 16), D3DERR_INVALIDCALL);         // no such level
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        EXPECT_EQ(texture->WriteRect(0, rect, bytes, 16), D3DERR_INVALIDCALL);         // locked
        texture->UnlockRect(0);
    }
}

// A reused texture holds zeros wherever its last use wrote, whatever part
// the new use writes first, and when it is drawn before any write.
TEST(D3D9DevicePool, AReusedTextureIsZeroWhereItsLastUseWrote)
{
    auto device = MakeDevice(16, 16);
    ASSERT_TRUE(device);
    Device9::Scope scope(device.get());
    const std::vector<DWORD> full(40 * 20, 0xFF445566u);
    auto use = [&](const RECT& r) {
        auto texture = NewTexture(device.get(), 64, 32);
        EXPECT_EQ(texture->WriteRect(0, r, reinterpret_cast<const uint8_t*>(full.data()), 40 * 4), D3D_OK);
        return texture;
    };
    use(RECT{0, 0, 40, 20}).reset();
    use(RECT{2, 3, 12, 9}).reset(); // the first write of the reuse: a smaller part
    {
        auto texture = use(RECT{20, 10, 30, 30});
        const auto texels = ReadLevel(texture.get());
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool written = x >= 20 && x < 30 && y >= 10 && y < 30;
                ASSERT_EQ(texels[y * 64 + x], written ? 0xFF445566u : 0u) << x << "," << y;
            }
    }
    // Drawn without a write: transparent black all over, not the last photo.
    auto unwritten = NewTexture(device.get(), 64, 32);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    device->SetTexture(0, unwritten.get());
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    DrawQuad(device.get(), -1, -1, 1, 1, 0.5f, 0xFFFFFFFFu, 0.5f, 1.0f); // the left half: the old write
    const auto px = ReadBack(device.get());
    for (int i : {0, 8 * 16 + 8, 15 * 16 + 15}) EXPECT_EQ(px[i] & 0xFFFFFFu, 0u) << i;
    device->SetTexture(0, nullptr);
}
