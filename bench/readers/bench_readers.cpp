// Photo readers against references measured in the same run, 6000 x 4000
// pictures: LoadTiff of an uncompressed RGB TIFF against libtiff's own
// scanline read into a buffer; LoadBmp of a 24-bit BMP against OpenCV's
// imread; LoadTga (raw 24-bit) and LoadPcx (24-bit, run-length coded)
// against reading the file and copying its pixel bytes into an image; the
// tiled JPEG load (a tile budget of 16 MiB, a quarter of the picture)
// against the plain load. Each pair is interleaved over several rounds; the
// median ratio is printed with its range. The Google Benchmark cases time
// each side alone.

#include "BenchSupport.h"
#include "ReaderFiles.h"

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "image/BmpPcxTga.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"
#include "image/TiffFile.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tvx::image;
using namespace tvx::test;

namespace {

constexpr int kW = 6000, kH = 4000;

struct Files {
    std::string root, tiff, bmp, tga, pcx, jpeg;
};

const Files& TheFiles()
{
    static const Files files = [] {
        const std::string root = tvx::bench::IsolateEnvironment();
        Files f{root, root + "photo.tif", root + "photo.bmp", root + "photo.tga", root + "photo.pcx", root + "photo.jpg"};
        // A photo-like picture: gradients with grain.
        TestPicture p;
        p.w = kW;
        p.h = kH;
        p.rgba.resize(size_t(kW) * kH * 4);
        uint32_t seed = 7;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 28) - 8;
                uint8_t* c = &p.rgba[(size_t(y) * kW + x) * 4];
                c[0] = uint8_t(std::clamp(x * 255 / kW + grain, 0, 255));
                c[1] = uint8_t(std::clamp(y * 255 / kH + grain, 0, 255));
                c[2] = uint8_t(std::clamp(128 + ((x / 37 + y / 23) % 7) * 15 + grain, 0, 255));
                c[3] = 255;
            }
        MakeTiff(f.tiff, p, TiffSpec{});
        auto write = [](const std::string& path, const std::vector<uint8_t>& b) {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            std::fwrite(b.data(), 1, b.size(), out);
            std::fclose(out);
        };
        write(f.bmp, MakeBmp(p, {24}));
        write(f.tga, MakeTga(p, {2, 24}));
        write(f.pcx, MakePcx(p, {8, 3}));
        CIplImage img;
        img.Create(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* c = p.At(x, y);
                uint8_t* d = img.GetRowPtr(kH - 1 - y) + 3 * x;
                d[0] = c[2];
                d[1] = c[1];
                d[2] = c[0];
            }
        SaveJpeg(img, f.jpeg, 90, false, nullptr, true);
        return f;
    }();
    return files;
}

// The tile budget is read once, at the first tiled image.
tvx::app::CKeyWinApp& App()
{
    static tvx::app::CKeyWinApp* app = [] {
        TheFiles();
        auto* a = new tvx::app::CKeyWinApp;
        tvx::profile::SetInt(tvx::profile::tile::MaxTiles, 16);
        return a;
    }();
    return *app;
}

// ---- the sides ----------------------------------------------------------------

void LibtiffScanlines()
{
    TIFF* tif = TIFFOpen(TheFiles().tiff.c_str(), "r");
    const tmsize_t line = TIFFScanlineSize(tif);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(line) * kH]);
    for (uint32_t y = 0; y < uint32_t(kH); ++y)
        TIFFReadScanline(tif, buffer.get() + size_t(y) * line, y, 0);
    TIFFClose(tif);
    benchmark::DoNotOptimize(buffer.get());
}

void OursTiff()
{
    CIplImage img;
    if (!LoadTiff(img, TheFiles().tiff, 0, 1, false, nullptr))
        std::abort();
    benchmark::DoNotOptimize(img.GetBits());
}

void OpenCvBmp()
{
    cv::Mat m = cv::imread(TheFiles().bmp, cv::IMREAD_COLOR);
    if (m.empty())
        std::abort();
    benchmark::DoNotOptimize(m.data);
}

void OursBmp()
{
    CIplImage img;
    if (!LoadBmp(img, TheFiles().bmp, 0, 1, false, nullptr))
        std::abort();
    benchmark::DoNotOptimize(img.GetBits());
}

// Reads the whole file and copies `pixelBytes` of it from `offset` into the
// rows of a fresh image: the least a loader of the file does.
void PlainCopy(const std::string& path, size_t offset)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(size)]);
    size_t done = 0;
    while (done < size_t(size)) {
        const ssize_t r = ::pread(fd, bytes.get() + done, size_t(size) - done, off_t(done));
        if (r <= 0)
            break;
        done += size_t(r);
    }
    ::close(fd);
    CIplImage img;
    img.Create(kW, kH);
    const size_t row = size_t(kW) * 3;
    for (int y = 0; y < kH; ++y)
        std::memcpy(img.GetRowPtr(y), bytes.get() + offset + std::min(size_t(y) * row, size_t(size) - offset - row), row);
    benchmark::DoNotOptimize(img.GetBits());
}

void CopyTga() { PlainCopy(TheFiles().tga, 18); }
void CopyPcx() { PlainCopy(TheFiles().pcx, 128); }

void OursTga()
{
    CIplImage img;
    if (!LoadTga(img, TheFiles().tga, 0, 1, false, nullptr))
        std::abort();
    benchmark::DoNotOptimize(img.GetBits());
}

void OursPcx()
{
    CIplImage img;
    if (!LoadPcx(img, TheFiles().pcx, 0, 1, false, nullptr))
        std::abort();
    benchmark::DoNotOptimize(img.GetBits());
}

void PlainJpeg()
{
    CIplImage img;
    if (!LoadJpeg(img, TheFiles().jpeg, 0, 1, false, nullptr))
        std::abort();
    benchmark::DoNotOptimize(img.GetBits());
}

void TiledJpeg()
{
    App();
    CIplImage img;
    if (!LoadJpeg(img, TheFiles().jpeg, 0, 1, true, nullptr) || !img.IsTiled())
        std::abort();
}

// ---- interleaved rounds -----------------------------------------------------------

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ours and the reference one after the other in each round (the order
// alternating); the median of the per-round ratios and their range.
void Ratio(const char* what, const std::function<void()>& ours, const std::function<void()>& ref, double limit,
           int rounds)
{
    ours();  // first touch of the file and the code
    ref();
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        if (r % 2) {
            b = Seconds(ref);
            a = Seconds(ours);
        } else {
            a = Seconds(ours);
            b = Seconds(ref);
        }
        ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-44s median %.3f (range %.3f .. %.3f, %d rounds; target <= %.1f)\n", what, ratios[ratios.size() / 2],
                ratios.front(), ratios.back(), rounds, limit);
}

void BM_Side(benchmark::State& state, void (*side)())
{
    for (auto _ : state)
        side();
}
BENCHMARK_CAPTURE(BM_Side, LoadTiff, OursTiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Side, LibtiffScanlines, LibtiffScanlines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Side, LoadBmp, OursBmp)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Side, OpenCvImreadBmp, OpenCvBmp)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Side, LoadTga, OursTga)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Side, LoadPcx, OursPcx)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Side, PlainCopyTga, CopyTga)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Side, TiledJpeg, TiledJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Side, PlainJpeg, PlainJpeg)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TheFiles();
    App();
    const int rounds = 7;
    Ratio("LoadTiff / libtiff scanline read", OursTiff, LibtiffScanlines, 1.3, rounds);
    Ratio("LoadBmp / OpenCV imread", OursBmp, OpenCvBmp, 1.5, rounds);
    Ratio("LoadTga / plain copy of its pixel bytes", OursTga, CopyTga, 3.0, rounds);
    Ratio("LoadPcx / plain copy of its pixel bytes", OursPcx, CopyPcx, 3.0, rounds);
    Ratio("tiled JPEG load / plain JPEG load", TiledJpeg, PlainJpeg, 1.5, rounds);
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The pictures are some 300 MB: not left behind in the temporary folder.
    std::error_code ignored;
    std::filesystem::remove_all(TheFiles().root, ignored);
    return 0;
}
