// Photo loading on the hot path, against libjpeg-turbo's own decode of the
// same 6000 x 4000 quality-90 file at the same scale, measured in the same
// run: LoadToFit to 1500 (a 1/4 decode) and the first and second LoadPreview
// to 1024 (the first decodes at 1/4, resamples, appends and reads the stored
// preview; the second decodes only the preview). Prints the ratios.

#include "BenchSupport.h"
#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <map>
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

// libjpeg-turbo alone: the same scale and output form as the loaders.
void BM_ReferenceDecodeQuarter(benchmark::State& state)
{
    const std::string& path = Photo();
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        jpeg_decompress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_decompress(&c);
        jpeg_stdio_src(&c, f);
        jpeg_read_header(&c, TRUE);
        c.scale_num = 1;
        c.scale_denom = 4;
        c.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&c);
        const size_t stride = size_t(c.output_width) * 4;
        pixels.resize(stride * c.output_height);
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = &pixels[stride * (c.output_height - 1 - c.output_scanline)];
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        std::fclose(f);
        benchmark::DoNotOptimize(pixels.data());
    }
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

// Keeps the time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& s = reporter.seconds;
    const double ref = s["BM_ReferenceDecodeQuarter"];
    const double fit = s["BM_LoadToFit1500"];
    const double first = s["BM_FirstLoadPreview1024"];
    const double second = s["BM_SecondLoadPreview1024"];
    if (ref > 0 && fit > 0)
        std::printf("LoadToFit 1500 / libjpeg-turbo 1/4 decode: %.3f (target <= 1.25)\n", fit / ref);
    if (ref > 0 && first > 0)
        std::printf("first LoadPreview 1024 / libjpeg-turbo 1/4 decode: %.3f\n", first / ref);
    if (first > 0 && second > 0)
        std::printf("second LoadPreview / first LoadPreview: %.3f (target < 0.2)\n", second / first);
    benchmark::Shutdown();
    return 0;
}
