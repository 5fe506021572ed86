// Sheet preparation for a print queue: a 2400 x 1800 picture fitted and
// turned for a portrait page, colour-adjusted and written as a one-page PDF
// with a JPEG image, against a plain libjpeg-turbo encode of the same raster.
// The preparation should stay under twice the plain encode.

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "image/IplImage.h"
#include "platform/cups/JpegEncoder.h"
#include "platform/cups/PdfWriter.h"
#include "printers/WindowsPrt.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace tvx;

struct Setup {
    Setup()
    {
        bench::IsolateEnvironment();
        app = std::make_unique<app::CKeyWinApp>();
        picture.Create(2400, 1800);
        for (int y = 0; y < 1800; ++y) {
            uint8_t* row = picture.GetRowPtr(y);
            for (int x = 0; x < 2400; ++x) {
                row[x * 3] = static_cast<uint8_t>(x * 7 + y);
                row[x * 3 + 1] = static_cast<uint8_t>(x ^ y);
                row[x * 3 + 2] = static_cast<uint8_t>(y * 3);
            }
        }
        // A real adjustment, so both the twist and the tone table run.
        const std::string key =
            "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Windows Printers\\WindowsPrt\\Colors adjustment";
        app->Store().SetValue(key, "saturation", registry::Value::Sz("10"));
        app->Store().SetValue(key, "contrast", registry::Value::Sz("15"));
        app->Store().SetValue(key, "gamma", registry::Value::Sz("110"));
    }
    std::unique_ptr<app::CKeyWinApp> app;
    image::CIplImage picture;
};

Setup& S()
{
    static Setup s;
    return s;
}

// What CWindowsPrt does for one sheet, without a queue: a portrait 10x15
// page at 300 dpi, printable 1200 x 1800.
std::string PrepareSheet(printers::CWindowsPrt& unit, image::CIplImage& picture)
{
    const int pageW = 1200, pageH = 1800;
    const bool turn = printers::TurnForPage(printers::kRotateByOrientation, picture.GetWidth(),
                                            picture.GetHeight(), pageW, pageH);
    image::CIplImage work;
    unit.PreparePicture(picture, false, false, work);
    const int tw = turn ? work.GetHeight() : work.GetWidth();
    const int th = turn ? work.GetWidth() : work.GetHeight();
    const auto place = printers::PlaceByFit(printers::kFitKeepAspect, tw, th, pageW, pageH);
    cups::PdfImage img;
    img.jpeg = cups::EncodeJpeg({work.GetBits(), work.GetWidth(), work.GetHeight(), work.GetRowBytes(), 3, true}, 95, 300);
    img.pixelWidth = work.GetWidth();
    img.pixelHeight = work.GetHeight();
    img.turn = turn;
    img.x = place.x * 0.24;
    img.y = place.y * 0.24;
    img.width = place.width * 0.24;
    img.height = place.height * 0.24;
    return cups::WritePdf({cups::PdfPage{288, 432, {std::move(img)}}});
}

void BM_PlainEncode(benchmark::State& state)
{
    auto& p = S().picture;
    for (auto _ : state)
        benchmark::DoNotOptimize(cups::EncodeJpeg({p.GetBits(), 2400, 1800, p.GetRowBytes(), 3, true}, 95, 300));
}
BENCHMARK(BM_PlainEncode)->Unit(benchmark::kMillisecond);

void BM_PrepareSheet(benchmark::State& state)
{
    printers::CWindowsPrt unit;
    for (auto _ : state)
        benchmark::DoNotOptimize(PrepareSheet(unit, S().picture));
}
BENCHMARK(BM_PrepareSheet)->Unit(benchmark::kMillisecond);

// The ratio, measured in the same run: median of a few rounds of each.
void BM_Ratio(benchmark::State& state)
{
    printers::CWindowsPrt unit;
    auto& p = S().picture;
    double ratio = 0;
    for (auto _ : state) {
        auto time = [](auto&& fn) {
            std::vector<double> t;
            for (int i = 0; i < 5; ++i) {
                const auto a = std::chrono::steady_clock::now();
                fn();
                t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
            }
            std::sort(t.begin(), t.end());
            return t[2];
        };
        const double encode = time([&] {
            benchmark::DoNotOptimize(cups::EncodeJpeg({p.GetBits(), 2400, 1800, p.GetRowBytes(), 3, true}, 95, 300));
        });
        const double sheet = time([&] { benchmark::DoNotOptimize(PrepareSheet(unit, p)); });
        ratio = sheet / encode;
        state.counters["encode_ms"] = encode;
        state.counters["sheet_ms"] = sheet;
        state.counters["ratio"] = ratio;
    }
    std::printf("sheet preparation / plain encode = %.2f (target below 2)\n", ratio);
}
BENCHMARK(BM_Ratio)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
