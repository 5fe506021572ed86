// The tile store: layout, the shared most-recently-used list with its bound,
// write-back of dirty tiles only, zeros for tiles never written, the swap
// file's life, and a JPEG far larger than the tile budget loaded tiled,
// saved back from the tiles and compared.
#include "FileTestSupport.h"
#include "TestEnv.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <sys/resource.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace tvx::image;
using namespace tvx::test;

namespace {

constexpr std::size_t kSlot = 512 * 512 * 4;

// Swap files of this process still open (unlinked ones show as deleted).
int OpenSwapFiles()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.find(".til") != std::string::npos)
            ++n;
    }
    return n;
}

int CreateTiled4(CIplImage& img, int w, int h)
{
    return img.CreateTiled(w, h, 4, 4, "RGBA", "BGRA", tvx::ipl::IPL_ORIGIN_BL);
}

} // namespace

TEST(TileStoreTest, LayoutRowsAndSwapFile)
{
    tvx::app::CKeyWinApp app;  // the "Tile Engine" settings
    TempDir swap;
    ASSERT_TRUE(tvx::profile::SetText(tvx::profile::tile::SwapPath, swap.str() + "/"));
    CIplImage img;
    ASSERT_EQ(1, CreateTiled4(img, 2000, 1000));
    EXPECT_TRUE(img.IsTiled());
    int perRow = 0, perColumn = 0;
    ASSERT_EQ(1, img.GetTileCount(perRow, perColumn));
    EXPECT_EQ(perRow, 4);
    EXPECT_EQ(perColumn, 2);
    EXPECT_EQ(img.GetRowBytes(), 8192);
    // The swap file is made in "Swap Path" and unlinked at once.
    EXPECT_TRUE(std::filesystem::is_empty(swap.path()));
    EXPECT_EQ(OpenSwapFiles(), 1);

    std::vector<uint8_t> row(8192), back(8192);
    for (int y : {0, 511, 512, 999}) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i * 7 + y);
        ASSERT_EQ(1, img.PutRow(y, row.data()));
        ASSERT_EQ(1, img.GetRow(y, back.data()));
        EXPECT_EQ(row, back) << y;
    }
    // A row never written reads as zeros.
    ASSERT_EQ(1, img.GetRow(700, back.data()));
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(0, img.GetRow(1000, back.data()));

    img.Destroy();
    EXPECT_FALSE(img.IsTiled());
    EXPECT_EQ(OpenSwapFiles(), 0);
    EXPECT_EQ(TilesInMemory(), 0);
}

TEST(TileStoreTest, LeastRecentlyUsedTileIsEvictedAndWrittenOnlyWhenDirty)
{
    tvx::app::CKeyWinApp app;  // the "Tile Engine" settings
    // 64 x 3 tiles of 512 x 512; the default budget holds 128.
    CIplImage img;
    ASSERT_EQ(1, CreateTiled4(img, 32768, 1536));
    std::vector<uint8_t> row(size_t(img.GetRowBytes()), 0xAB), slot(kSlot), back(row.size());
    ASSERT_EQ(1, img.PutRow(0, row.data()));    // the 64 tiles of tile row 0, for writing
    ASSERT_EQ(1, img.GetRow(512, back.data()));  // the 64 of tile row 1, for reading
    EXPECT_EQ(TilesInMemory(), 128);
    // A slot written behind the store's back, under a clean tile.
    const std::vector<uint8_t> other(kSlot, 0x5C);
    ASSERT_EQ(1, img.WriteTile(3, 1, other.data()));
    // Nothing of tile row 0 reached the swap file yet.
    ASSERT_EQ(1, img.ReadTile(0, 0, slot.data()));
    EXPECT_EQ(slot[0], 0);

    // Tile row 2 pushes out the least recently used tiles, those of row 0,
    // which were fetched for writing: they are written back.
    ASSERT_EQ(1, img.GetRow(1024, back.data()));
    EXPECT_EQ(TilesInMemory(), 128);
    ASSERT_EQ(1, img.ReadTile(0, 0, slot.data()));
    EXPECT_EQ(slot[0], 0xAB);
    ASSERT_EQ(1, img.ReadTile(63, 0, slot.data()));
    EXPECT_EQ(slot[5], 0xAB);
    // Row 0 again comes back from the file and pushes out row 1's clean
    // tiles, which are not written: the slot keeps what was written behind.
    ASSERT_EQ(1, img.GetRow(0, back.data()));
    EXPECT_EQ(back[10], 0xAB);
    ASSERT_EQ(1, img.ReadTile(3, 1, slot.data()));
    EXPECT_EQ(slot[100], 0x5C);

    // Two images share the budget; destroying one frees its tiles.
    CIplImage second;
    ASSERT_EQ(1, CreateTiled4(second, 1024, 512));
    ASSERT_EQ(1, second.GetRow(0, row.data()));
    EXPECT_EQ(TilesInMemory(), 128);
    img.Destroy();
    EXPECT_EQ(TilesInMemory(), 2);
}

// Tile buffers are reused as tiles come and go: a tile never written shows
// zeros on every line but those written, whichever order its lines come in
// and whatever the buffer held before, in memory and in the swap file.
TEST(TileStoreTest, ReusedBuffersShowOnlyZerosAndTheLinesWritten)
{
    tvx::app::CKeyWinApp app;  // the "Tile Engine" settings
    // 64 x 3 tiles of 512 x 512; the default budget holds 128.
    CIplImage img;
    ASSERT_EQ(1, CreateTiled4(img, 32768, 1400));
    const size_t bytes = size_t(img.GetRowBytes());
    std::vector<uint8_t> full(bytes, 0xAB), back(bytes);
    for (int y = 0; y < 512; ++y)  // tile row 0 full of pixels
        ASSERT_EQ(1, img.PutRow(y, full.data()));
    ASSERT_EQ(1, img.GetRow(512, back.data()));  // tile row 1 fills the budget
    ASSERT_EQ(TilesInMemory(), 128);

    // Tile row 2 (376 lines) takes row 0's buffers. Written lines in a
    // scattered order, single and in batches going up and down.
    struct Write {
        int line, count, step;
    };
    const Write writes[] = {{200, 1, 1}, {10, 3, -1}, {300, 4, 1}, {375, 1, 1}, {150, 2, 1}};
    std::vector<int> value(376, 0);
    for (const Write& w : writes) {
        std::vector<std::vector<uint8_t>> rows;
        std::vector<const uint8_t*> ptrs;
        for (int k = 0; k < w.count; ++k) {
            const int line = w.line + k * w.step;
            value[size_t(line)] = 1 + line % 200;
            rows.emplace_back(bytes, uint8_t(value[size_t(line)]));
        }
        for (auto& r : rows)
            ptrs.push_back(r.data());
        ASSERT_EQ(1, img.PutRows(1024 + w.line, w.count, w.step, ptrs.data())) << w.line;
    }
    auto expectLines = [&](const char* when) {
        for (int line = 0; line < 376; ++line) {
            ASSERT_EQ(1, img.GetRow(1024 + line, back.data()));
            const bool same = std::all_of(back.begin(), back.end(), [&](uint8_t v) { return v == value[size_t(line)]; });
            EXPECT_TRUE(same) << when << ": line " << line << " holds " << int(back[0]) << ", not "
                              << value[size_t(line)];
        }
    };
    expectLines("in memory");

    // Pushed out to the swap file and read back.
    for (int y : {0, 512})
        ASSERT_EQ(1, img.GetRow(y, back.data()));
    std::vector<uint8_t> slot(kSlot);
    ASSERT_EQ(1, img.ReadTile(5, 2, slot.data()));
    EXPECT_EQ(slot[size_t(10) * 512 * 4], value[10]);
    EXPECT_EQ(slot[size_t(11) * 512 * 4], 0);
    EXPECT_EQ(slot[size_t(300) * 512 * 4 + 7], value[300]);
    EXPECT_TRUE(std::all_of(slot.begin() + 376 * 512 * 4, slot.end(), [](uint8_t v) { return v == 0; }));
    expectLines("from the swap file");
}

TEST(TileStoreTest, NarrowTilesForOneChannelAndSaveFromTiles)
{
    tvx::app::CKeyWinApp app;  // the "Tile Engine" settings
    CIplImage grey;
    ASSERT_EQ(1, grey.CreateTiled(3000, 10, 1, 0, "GRAY", "GRAY", tvx::ipl::IPL_ORIGIN_BL));
    int perRow = 0, perColumn = 0;
    grey.GetTileCount(perRow, perColumn);
    EXPECT_EQ(perRow, 2);  // tiles of 2048 pixels: 4 x 512 / 1
    EXPECT_EQ(grey.GetRowBytes(), 4096);

    // A tiled 3-channel picture saved as JPEG and loaded back tiled.
    TempDir dir;
    CIplImage plain;
    ASSERT_TRUE(MakePicture(plain, 1300, 700));
    CIplImage tiled;
    ASSERT_EQ(1, tiled.CreateTiled(1300, 700, 3, 0, "RGB", "BGR", tvx::ipl::IPL_ORIGIN_BL));
    std::vector<uint8_t> row(size_t(tiled.GetRowBytes()), 0);
    for (int y = 0; y < 700; ++y) {
        std::memcpy(row.data(), plain.GetRowPtr(y), 1300 * 3);
        ASSERT_EQ(1, tiled.PutRow(y, row.data()));
    }
    ASSERT_EQ(1, SaveJpeg(tiled, dir.file("t.jpg"), 95, false, nullptr, true));
    ASSERT_EQ(1, SaveJpeg(plain, dir.file("p.jpg"), 95, false, nullptr, true));
    EXPECT_EQ(ReadBytes(dir.file("t.jpg")), ReadBytes(dir.file("p.jpg")));
    CIplImage back;
    ASSERT_EQ(1, back.Load(dir.file("t.jpg"), 0, 1, false, true));
    ASSERT_TRUE(back.IsTiled());
    CIplImage ref;
    ASSERT_EQ(1, ref.Load(dir.file("t.jpg"), 0));
    std::vector<uint8_t> tiledRow(size_t(back.GetRowBytes()));
    for (int y = 0; y < 700; y += 37) {
        ASSERT_EQ(1, back.GetRow(y, tiledRow.data()));
        EXPECT_EQ(0, std::memcmp(tiledRow.data(), ref.GetRowPtr(y), 1300 * 3)) << y;
    }
}

// A 20000 x 15000 photo (900 MB of pixels) loads into the tile store within
// its budget, and is saved back from the tiles as the same picture.
TEST(TileStoreTest, HugeJpegLoadedTiledWithinTheBudget)
{
    tvx::app::CKeyWinApp app;  // the "Tile Engine" settings
    TempDir dir;
    const int w = 20000, h = 15000;
    const std::string path = dir.file("huge.jpg");
    {
        // Made through the tile store itself: a plain image would be 900 MB.
        CIplImage src;
        ASSERT_EQ(1, src.CreateTiled(w, h, 3, 0, "RGB", "BGR", tvx::ipl::IPL_ORIGIN_BL));
        std::vector<uint8_t> row(size_t(src.GetRowBytes()));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                row[3 * x] = uint8_t(x / 80);
                row[3 * x + 1] = uint8_t(y / 60);
                row[3 * x + 2] = uint8_t(128 + ((x / 500 + y / 500) % 2) * 60);
            }
            ASSERT_EQ(1, src.PutRow(y, row.data()));
        }
        ASSERT_EQ(1, SaveJpeg(src, path, 90, false, nullptr, true));
    }
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    CIplImage img;
    ASSERT_EQ(1, img.Load(path, 0, 1, false, true));
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(img.IsTiled());
    EXPECT_EQ(img.GetWidth(), w);
    EXPECT_EQ(img.GetHeight(), h);
    // Peak memory: the tiles (128 MiB) and the codec, far below the picture.
    std::printf("peak resident memory %ld MiB (the picture alone is %d MiB)\n", after.ru_maxrss / 1024,
                int(int64_t(w) * h * 3 >> 20));
    EXPECT_LT(after.ru_maxrss / 1024, 400);
    EXPECT_LE(TilesInMemory(), 128);

    // Saved back from the tiles: the decoded rows of both files agree closely.
    const std::string again = dir.file("again.jpg");
    ASSERT_EQ(1, SaveJpeg(img, again, 95, false, nullptr, true));
    std::FILE* f = std::fopen(again.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    ASSERT_EQ(int(c.output_width), w);
    std::vector<uint8_t> line(size_t(w) * 3), tiledRow(size_t(img.GetRowBytes()));
    double sum = 0;
    long n = 0;
    while (c.output_scanline < c.output_height) {
        const int y = int(c.output_scanline);
        JSAMPROW p = line.data();
        jpeg_read_scanlines(&c, &p, 1);
        if (y % 997)
            continue;
        img.GetRow(h - 1 - y, tiledRow.data());
        for (int x = 0; x < w * 3; ++x)
            sum += std::abs(int(line[x]) - int(tiledRow[x]));
        n += w * 3;
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    EXPECT_LT(sum / n, 2.0);
}

// A swap file that refuses a tile (here a file size limit) fails the tiled
// load with the store's message, rather than a picture with tiles missing.
TEST(TileStoreTest, TiledLoadFailsWhenTheSwapFileRefusesATile)
{
    tvx::app::CKeyWinApp app;  // the "Tile Engine" settings
    TempDir dir;
    const std::string path = dir.file("large.jpg");
    {
        CIplImage src;  // 16 x 12 tiles: more than the budget of 128
        ASSERT_TRUE(MakePicture(src, 8192, 6144));
        ASSERT_EQ(1, SaveJpeg(src, path, 75, false, nullptr, true));
    }
    CIplImage ok;
    ASSERT_EQ(1, ok.Load(path, 0, 1, false, true));
    ok.Destroy();

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before {};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 8u << 20;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    CIplImage img;
    testing::internal::CaptureStdout();
    const int loaded = img.Load(path, 0, 1, false, true);
    const std::string out = testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(loaded, 0);
    EXPECT_NE(out.find("Can't write a tile to the swap file"), std::string::npos) << out;
}

TEST(TileStoreTest, SwapFolderThatIsGoneFallsBackToTheTemporaryFolder)
{
    tvx::app::CKeyWinApp app;  // the "Tile Engine" settings
    TempDir gone;
    const std::string missing = gone.str() + "/removed/";
    ASSERT_TRUE(tvx::profile::SetText(tvx::profile::tile::SwapPath, missing));
    CIplImage img;
    ASSERT_EQ(1, CreateTiled4(img, 700, 600));
    std::vector<uint8_t> row(size_t(img.GetRowBytes()), 0x5A), back(row.size());
    ASSERT_EQ(1, img.PutRow(599, row.data()));
    ASSERT_EQ(1, img.GetRow(599, back.data()));
    EXPECT_EQ(row, back);
    EXPECT_FALSE(std::filesystem::exists(missing));
}
