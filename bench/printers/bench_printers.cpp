// Sheet preparation for a print queue: a 2400 x 1800 picture fitted and
// turned for a portrait page, colour-adjusted and written as a one-page PDF
// with a JPEG image, against a plain libjpeg-turbo encode of the same raster.
// The preparation should stay under twice the plain encode.

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "image/IplImage.h"
#include "image/JpegCodec.h"
#include "platform/cups/PdfWriter.h"
#include "printers/WindowsPrt.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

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
    work.SetDpi(300, 300);
    image::EncodeJpeg(work, 95, false, img.jpeg);
    img.pixelWidth = work.GetWidth();
    img.pixelHeight = work.GetHeight();
    img.turn = turn;
    img.x = place.x * 0.24;
    img.y = place.y * 0.24;
    img.width = place.width * 0.24;
    img.height = place.height * 0.24;
    return cups::WritePdf({cups::PdfPage{288, 432, {std::move(img)}}});
}

// The reference: libjpeg-turbo's own compression of the same rows into
// memory, nothing else.
std::vector<uint8_t> PlainEncode(const image::CIplImage& p)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(p.GetWidth());
    cinfo.image_height = static_cast<JDIMENSION>(p.GetHeight());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = p.GetRowPtr(p.GetHeight() - 1 - static_cast<int>(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

void BM_PlainEncode(benchmark::State& state)
{
    auto& p = S().picture;
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainEncode(p));
}
BENCHMARK(BM_PlainEncode)->Unit(benchmark::kMillisecond);

void BM_PrepareSheet(benchmark::State& state)
{
    printers::CWindowsPrt unit;
    for (auto _ : state)
        benchmark::DoNotOptimize(PrepareSheet(unit, S().picture));
}
BENCHMARK(BM_PrepareSheet)->Unit(benchmark::kMillisecond);

// The ratio, measured in the same run: the two take turns over several
// rounds, and the median ratio is kept.
void BM_Ratio(benchmark::State& state)
{
    printers::CWindowsPrt unit;
    auto& p = S().picture;
    for (auto _ : state) {
        const tvx::bench::RatioFigure f =
            tvx::bench::InterleavedRatio({[&] { benchmark::DoNotOptimize(PrepareSheet(unit, p)); }},
                                         {[&] { benchmark::DoNotOptimize(PlainEncode(p)); }});
        state.counters["encode_ms"] = f.bMs;
        state.counters["sheet_ms"] = f.aMs;
        state.counters["ratio"] = f.median;
        tvx::bench::PrintRatio("sheet preparation / plain encode", f, "below 2");
    }
}
BENCHMARK(BM_Ratio)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
