// Photo loading on the hot path, against libjpeg-turbo's own decode of the
// same bytes at the same scale into a reused buffer, measured in the same run
// with the two sides taking turns: LoadToFit to 1500 (a 1/4 decode of the
// 6000 x 4000 quality-90 file), a 3000 x 2000 print load (1/2), the second
// LoadPreview to 1024 (only the stored preview is decoded) against the
// preview's bytes, and the first LoadPreview (decodes at 1/4, resamples,
// appends and reads the stored preview). Prints the ratios.

#include "BenchSupport.h"
#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace tvx::image;

namespace {

const std::string& Photo()
{
    static const std::string path = [] {
        const std::string root = tvx::bench::IsolateEnvironment();
        const std::string p = root + "/photo.jpg";
        CIplImage img;
        img.Create(6000, 4000, false);
        // A gradient with grain, so the file is as busy as a real photo.
        std::mt19937 rng(7);
        for (int y = 0; y < 4000; ++y) {
            uint8_t* row = img.GetRowPtr(y);
            for (int x = 0; x < 6000; ++x) {
                const int grain = int(rng() % 25) - 12;
                row[3 * x] = uint8_t(std::clamp(x * 255 / 5999 + grain, 0, 255));
                row[3 * x + 1] = uint8_t(std::clamp(y * 255 / 3999 + grain, 0, 255));
                row[3 * x + 2] = uint8_t(std::clamp(128 + ((x / 37 + y / 23) % 7) * 15 + grain, 0, 255));
            }
        }
        SaveJpeg(img, p, 90, false, nullptr, true);
        return p;
    }();
    return path;
}

long long PhotoSize()
{
    static const long long size = [] {
        std::FILE* f = std::fopen(Photo().c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long long n = std::ftell(f);
        std::fclose(f);
        return n;
    }();
    return size;
}

// libjpeg-turbo alone: the same scale and output form as the loaders, into a
// buffer kept from one decode to the next.
void ReferenceDecode(const std::string& path, int denominator, std::vector<uint8_t>& pixels)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(denominator);
    c.dct_method = JDCT_ISLOW;
    c.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&c);
    const size_t stride = size_t(c.output_width) * 4;
    pixels.resize(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW rows[16];
        const unsigned n = std::min(16u, c.output_height - c.output_scanline);
        for (unsigned k = 0; k < n; ++k)
            rows[k] = &pixels[stride * (c.output_height - 1 - c.output_scanline - k)];
        jpeg_read_scanlines(&c, rows, n);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels.data());
}

void BM_ReferenceDecodeQuarter(benchmark::State& state)
{
    std::vector<uint8_t> pixels;
    for (auto _ : state)
        ReferenceDecode(Photo(), 4, pixels);
}
BENCHMARK(BM_ReferenceDecodeQuarter)->Unit(benchmark::kMillisecond);

void BM_LoadToFit1500(benchmark::State& state)
{
    const std::string& path = Photo();
    CIplImage img;
    for (auto _ : state) {
        if (!img.LoadToFit(path, 2, 1500))
            state.SkipWithError("LoadToFit failed");
        benchmark::DoNotOptimize(img.GetBits());
    }
}
BENCHMARK(BM_LoadToFit1500)->Unit(benchmark::kMillisecond);

void BM_FirstLoadPreview1024(benchmark::State& state)
{
    const std::string& path = Photo();
    const long long size = PhotoSize();
    CIplImage img;
    for (auto _ : state) {
        state.PauseTiming();
        TruncateFile(path, size);  // a photo shown for the first time
        state.ResumeTiming();
        if (!img.LoadPreview(path, 2, true, 1024))
            state.SkipWithError("LoadPreview failed");
        benchmark::DoNotOptimize(img.GetBits());
    }
}
BENCHMARK(BM_FirstLoadPreview1024)->Unit(benchmark::kMillisecond);

void BM_SecondLoadPreview1024(benchmark::State& state)
{
    const std::string& path = Photo();
    CIplImage img;
    TruncateFile(path, PhotoSize());
    img.LoadPreview(path, 2, true, 1024);  // the first display
    for (auto _ : state) {
        if (!img.LoadPreview(path, 2, true, 1024))
            state.SkipWithError("LoadPreview failed");
        benchmark::DoNotOptimize(img.GetBits());
    }
}
BENCHMARK(BM_SecondLoadPreview1024)->Unit(benchmark::kMillisecond);

// The stored preview of the photo as a file of its own, for the reference
// decode of the same bytes the second LoadPreview decodes.
std::string PreviewBytesFile()
{
    const std::string& path = Photo();
    TruncateFile(path, PhotoSize());
    CIplImage img;
    img.LoadPreview(path, 2, true, 1024);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> all(static_cast<size_t>(PhotoSize()) * 2);
    all.resize(std::fread(all.data(), 1, all.size(), f));
    std::fclose(f);
    const size_t trailer = all.size() - ImageFileTrailer::kSize;
    const ImageFileTrailer t = ImageFileTrailer::Parse(&all[trailer]);
    const std::string out = path + ".preview.jpg";
    f = std::fopen(out.c_str(), "wb");
    std::fwrite(&all[t.blockStart + 8], 1, trailer - t.blockStart - 8, f);
    std::fclose(f);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    using tvx::bench::InterleavedRatio;
    using tvx::bench::PrintRatio;
    const std::string& path = Photo();
    std::vector<uint8_t> pixels;
    CIplImage img;
    PrintRatio("LoadToFit 1500 / libjpeg-turbo 1/4 decode",
               InterleavedRatio({[&] { img.LoadToFit(path, 2, 1500); }}, {[&] { ReferenceDecode(path, 4, pixels); }}),
               "<= 1.15");
    PrintRatio("3000 x 2000 print load (LoadToFit 3000) / libjpeg-turbo 1/2 decode",
               InterleavedRatio({[&] { img.LoadToFit(path, 2, 3000); }}, {[&] { ReferenceDecode(path, 2, pixels); }}),
               "<= 1.15");
    const std::string preview = PreviewBytesFile();
    PrintRatio("second LoadPreview 1024 / libjpeg-turbo decode of the preview bytes",
               InterleavedRatio({[&] { img.LoadPreview(path, 2, true, 1024); }},
                                {[&] { ReferenceDecode(preview, 1, pixels); }}),
               "<= 1.15");
    PrintRatio("first LoadPreview 1024 / libjpeg-turbo 1/4 decode",
               InterleavedRatio({[&] { img.LoadPreview(path, 2, true, 1024); }, [&] { TruncateFile(path, PhotoSize()); }},
                                {[&] { ReferenceDecode(path, 4, pixels); }}));
    benchmark::Shutdown();
    return 0;
}
