// The print renderer's arithmetic: the output size rule and its checks, the
// tile grid with its margins, the per-tile projection, and the photo cache
// that keeps one decode per render.

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "render/PrintPictureCache.h"
#include "render/PrintRenderer.h"
#include "TestEnv.h"

#include <cstring>

using namespace tvx;
using namespace tvx::render;
using tvx::d3d9::D3DXMATRIX;

TEST(PrintSize, TableOfAspects)
{
    struct Case {
        float aspect;
        int longSide;
        bool ok;
        int width, height;
    } cases[] = {
        {1.5f, 2000, true, 2000, 1333},
        {0.75f, 2000, true, 1500, 2000},
        {1.0f, 2000, true, 2000, 2000},
        {1.5f, 3600, true, 3600, 2400},
        {2.0f / 3.0f, 1800, true, 1200, 1800},
        {4000.0f, 2000, false, 0, 0},   // short side below one pixel
        {1e-6f, 32768, false, 0, 0},    // short side below one pixel, portrait
        {0.0f, 2000, false, 0, 0},      // a page of width 0
        {-1.5f, 2000, false, 0, 0},
        {std::numeric_limits<float>::infinity(), 2000, false, 0, 0},
        {std::numeric_limits<float>::quiet_NaN(), 2000, false, 0, 0},
        {1.5f, 0, false, 0, 0},
        {1.5f, -5, false, 0, 0},
        {1.5f, 32769, false, 0, 0},
        {1.0f, 32768, false, 0, 0},     // 4 GiB of pixels: over the budget
        {1.5f, 20000, true, 20000, 13333},
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        EXPECT_EQ(ComputePrintSize(c.aspect, c.longSide, false, w, h), c.ok) << c.aspect << " " << c.longSide;
        EXPECT_EQ(w, c.width) << c.aspect << " " << c.longSide;
        EXPECT_EQ(h, c.height) << c.aspect << " " << c.longSide;
    }
    // The separate three-channel output counts against the budget too.
    int w, h;
    EXPECT_TRUE(ComputePrintSize(1.0f, 20000, false, w, h));
    EXPECT_FALSE(ComputePrintSize(1.0f, 20000, true, w, h));
}

TEST(PrintTiles, TwoColumnsWithMarginsAndClipping)
{
    // 5000 x 3000 in tiles of 3968 x 3000: ox 1468, oy 0.
    const auto tiles = PlanTiles(3968, 3000, 5000, 3000, 2, 1);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].dest.left, 0);
    EXPECT_EQ(tiles[0].dest.right, 2500);
    EXPECT_EQ(tiles[0].source.left, 1468);
    EXPECT_EQ(tiles[0].source.right, 3968);
    EXPECT_EQ(tiles[1].dest.left, 2500);
    EXPECT_EQ(tiles[1].dest.right, 5000);
    EXPECT_EQ(tiles[1].source.left, 0);
    EXPECT_EQ(tiles[1].source.right, 2500);
    for (const auto& t : tiles) {
        EXPECT_EQ(t.dest.top, 0);
        EXPECT_EQ(t.dest.bottom, 3000);
        EXPECT_EQ(t.source.top, 0);
        EXPECT_EQ(t.source.bottom, 3000);
    }
}

TEST(PrintTiles, GridCoversTheOutputExactlyOnce)
{
    struct Case {
        int tw, th, w, h;
    } cases[] = {{128, 128, 600, 400}, {896, 896, 1800, 1200}, {100, 70, 1000, 700}, {3968, 3968, 3600, 2400},
                 {128, 128, 1, 1}, {37, 53, 1000, 999}};
    for (const Case& c : cases) {
        const int cols = (c.w + c.tw - 1) / c.tw, rows = (c.h + c.th - 1) / c.th;
        const auto tiles = PlanTiles(c.tw, c.th, c.w, c.h, cols, rows);
        ASSERT_EQ(tiles.size(), static_cast<size_t>(cols * rows));
        std::vector<int> covered(static_cast<size_t>(c.w) * c.h, 0);
        for (const auto& t : tiles) {
            // Equal sizes, source inside the tile.
            EXPECT_EQ(t.dest.right - t.dest.left, t.source.right - t.source.left);
            EXPECT_EQ(t.dest.bottom - t.dest.top, t.source.bottom - t.source.top);
            EXPECT_GE(t.source.left, 0);
            EXPECT_GE(t.source.top, 0);
            EXPECT_LE(t.source.right, c.tw);
            EXPECT_LE(t.source.bottom, c.th);
            for (int y = t.dest.top; y < t.dest.bottom; ++y)
                for (int x = t.dest.left; x < t.dest.right; ++x) ++covered[static_cast<size_t>(y) * c.w + x];
            // The pixel a tile copies sits where the whole grid puts it:
            // grid pixel = tile origin + source = margin + output pixel.
            const int ox = (c.tw * cols - c.w) / 2, oy = (c.th * rows - c.h) / 2;
            EXPECT_EQ(t.column * c.tw + t.source.left, ox + t.dest.left);
            EXPECT_EQ(t.row * c.th + t.source.top, oy + t.dest.top);
        }
        for (int v : covered) ASSERT_EQ(v, 1) << c.tw << "x" << c.th << " " << c.w << "x" << c.h;
    }
    EXPECT_TRUE(PlanTiles(0, 10, 10, 10, 1, 1).empty());
}

TEST(PrintTiles, ProjectionPutsEachTileOnTheBackBuffer)
{
    // Grid of 3 x 2 tiles of 100 x 80 for an output 300 high: the whole grid
    // is 300/300 units wide and 160/300 high.
    const int C = 3, R = 2, tw = 100, th = 80, H = 300;
    D3DXMATRIX base;
    d3d9::D3DXMatrixOrthoLH(&base, static_cast<float>(C * tw) / H, static_cast<float>(R * th) / H, -1.0f, 1.0f);
    const float gridLeft = -0.5f * C * tw / H, gridTop = 0.5f * R * th / H;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            const D3DXMATRIX m = TileProjection(base, C, R, r, c);
            // The tile's top-left and bottom-right corners in page units.
            const float x0 = gridLeft + static_cast<float>(c * tw) / H, y0 = gridTop - static_cast<float>(r * th) / H;
            const float x1 = x0 + static_cast<float>(tw) / H, y1 = y0 - static_cast<float>(th) / H;
            EXPECT_NEAR(x0 * m._11 + m._41, -1.0f, 1e-5f);
            EXPECT_NEAR(y0 * m._22 + m._42, 1.0f, 1e-5f);
            EXPECT_NEAR(x1 * m._11 + m._41, 1.0f, 1e-5f);
            EXPECT_NEAR(y1 * m._22 + m._42, -1.0f, 1e-5f);
        }
}

TEST(PrintPictureCache, DecodesOncePerScopeWithinItsBudget)
{
    CPrintPictureCache cache(3 * 100 * 100 * 4);
    int decodes = 0;
    auto loader = [&](image::CIplImage& into) {
        ++decodes;
        return into.Create(100, 100, true) == 1;
    };
    const auto* owner = reinterpret_cast<const CD3DObj*>(&cache);
    EXPECT_EQ(CPrintPictureCache::ActiveFor(owner), nullptr);
    {
        CPrintPictureCache::Scope scope(owner, cache);
        ASSERT_EQ(CPrintPictureCache::ActiveFor(owner), &cache);
        const std::string a = CPrintPictureCache::KeyFor("a.jpg", 4096, 4096, 2);
        auto first = cache.Get(a, loader);
        ASSERT_TRUE(first);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(cache.Get(a, loader).get(), first.get());
        EXPECT_EQ(decodes, 1);
        // Another size of the same photo is another picture.
        cache.Get(CPrintPictureCache::KeyFor("a.jpg", 512, 512, 2), loader);
        EXPECT_EQ(decodes, 2);
        // Over the budget the least recently used picture leaves; pictures
        // still in use stay valid.
        cache.Get("b", loader);
        cache.Get("c", loader);
        EXPECT_LE(cache.Bytes(), cache.Budget());
        EXPECT_EQ(first->GetWidth(), 100);
        // A failing load is remembered: looked for once.
        int failures = 0;
        auto failing = [&](image::CIplImage&) { ++failures; return false; };
        EXPECT_FALSE(cache.Get("missing", failing));
        EXPECT_FALSE(cache.Get("missing", failing));
        EXPECT_EQ(failures, 1);
        // A picture larger than the whole budget is handed out, not kept.
        auto huge = cache.Get("huge", [](image::CIplImage& into) { return into.Create(400, 400, true) == 1; });
        ASSERT_TRUE(huge);
        EXPECT_LE(cache.Bytes(), cache.Budget());
    }
    EXPECT_EQ(CPrintPictureCache::ActiveFor(owner), nullptr);
    EXPECT_EQ(cache.Bytes(), 0u);
}

// Decoding ahead: one worker decodes the jobs in order; a Get of a picture
// the worker is decoding waits for it instead of decoding it again, and the
// worker stops once half the budget is in use.
TEST(PrintPictureCache, DecodesAheadOncePerPictureInTakingOrder)
{
    CPrintPictureCache cache(10 * 100 * 100 * 4);
    const auto* owner = reinterpret_cast<const CD3DObj*>(&cache);
    std::mutex m;
    std::vector<std::string> order;
    std::atomic<int> decodes{0};
    std::atomic<bool> release{false};
    auto job = [&](const std::string& key, bool slow) {
        return std::make_pair(key, CPrintPictureCache::Loader([&, key, slow](image::CIplImage& into) {
                                  ++decodes;
                                  {
                                      std::lock_guard<std::mutex> lock(m);
                                      order.push_back(key);
                                  }
                                  while (slow && !release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  return into.Create(100, 100, true) == 1;
                              }));
    };
    {
        CPrintPictureCache::Scope scope(owner, cache);
        std::vector<std::pair<std::string, CPrintPictureCache::Loader>> jobs;
        jobs.push_back(job("a", true));
        for (const char* key : {"b", "c", "d", "e", "f", "g", "h"}) jobs.push_back(job(key, false));
        cache.DecodeAhead(std::move(jobs));
        while (decodes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // "a" is being decoded by the worker: this Get waits for it.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
        auto a = cache.Get("a", [&](image::CIplImage&) {
            ADD_FAILURE() << "decoded twice";
            return false;
        });
        releaser.join();
        ASSERT_TRUE(a);
        cache.StopDecodingAhead();
        // Taken in order (the workers decode side by side, so they may finish
        // in another), and no further than half the budget (five pictures)
        // plus what the other workers had already taken.
        std::lock_guard<std::mutex> lock(m);
        ASSERT_GE(order.size(), 1u);
        const std::size_t workers = static_cast<std::size_t>(CPrintPictureCache::DecodeAheadThreads());
        EXPECT_LE(order.size(), 5u + workers - 1);
        std::vector<std::string> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(decodes.load(), static_cast<int>(order.size()));
        EXPECT_EQ(cache.Decodes(), decodes.load());
    }
    // The end of the render waits for a worker still decoding.
    release = false;
    {
        CPrintPictureCache::Scope scope(owner, cache);
        std::vector<std::pair<std::string, CPrintPictureCache::Loader>> jobs;
        jobs.push_back(job("x", true));
        cache.DecodeAhead(std::move(jobs));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        release = true;
    }
    EXPECT_EQ(cache.Bytes(), 0u);
}

TEST(PrintPictureCache, PrintPicturesLoadThroughTheActiveRender)
{
    test::TempDir dir;
    const std::string path = dir.file("photo.jpg");
    {
        image::CIplImage photo;
        ASSERT_TRUE(photo.Create(640, 480, false));
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640 * 3; ++x) photo.GetRowPtr(y)[x] = static_cast<uint8_t>((x + y) & 0xFF);
        ASSERT_TRUE(photo.Save(path, 2, false, 90));
    }
    CPrintPictureCache cache(64u << 20);
    const auto* owner = reinterpret_cast<const CD3DObj*>(&dir);
    image::CIplImage direct;
    ASSERT_EQ(LoadPrintPicture(owner, path, 2, 320, direct), 1);
    EXPECT_EQ(direct.GetWidth(), 320);
    EXPECT_EQ(direct.GetChannels(), 4);
    {
        CPrintPictureCache::Scope scope(owner, cache);
        image::CIplImage a, b;
        ASSERT_EQ(LoadPrintPicture(owner, path, 2, 320, a), 1);
        // The caller owns its copy: changing it leaves the next copy intact.
        a.Fill(0);
        ASSERT_EQ(LoadPrintPicture(owner, path, 2, 320, b), 1);
        EXPECT_EQ(cache.Decodes(), 1);
        ASSERT_EQ(b.GetHeight(), direct.GetHeight());
        for (int y = 0; y < b.GetHeight(); ++y)
            ASSERT_EQ(std::memcmp(b.GetRowPtr(y), direct.GetRowPtr(y), b.GetRowBytes()), 0) << y;
        image::CIplImage missing;
        EXPECT_EQ(LoadPrintPicture(owner, dir.file("none.jpg"), 2, 320, missing), 0);
        EXPECT_FALSE(missing.IsValid());
        // The shared picture is that same decode, not another one.
        const int before = cache.Decodes();
        const auto shared = LoadPrintPictureShared(owner, path, 2, 320);
        ASSERT_TRUE(shared);
        EXPECT_EQ(LoadPrintPictureShared(owner, path, 2, 320).get(), shared.get());
        EXPECT_EQ(cache.Decodes(), before);
        ASSERT_EQ(shared->GetHeight(), direct.GetHeight());
        for (int y = 0; y < shared->GetHeight(); ++y)
            ASSERT_EQ(std::memcmp(shared->GetRowPtr(y), direct.GetRowPtr(y), direct.GetRowBytes()), 0) << y;
        EXPECT_FALSE(LoadPrintPictureShared(owner, dir.file("none.jpg"), 2, 320));
    }
    // Without a render the file is read for the caller alone.
    const auto alone = LoadPrintPictureShared(owner, path, 2, 320);
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->GetHeight(), direct.GetHeight());
    EXPECT_EQ(std::memcmp(alone->GetRowPtr(0), direct.GetRowPtr(0), direct.GetRowBytes()), 0);
}
