// Preparing and sending a 1844 x 1240 sheet through a chcusb driver (Kodak
// 6800 on the fake vendor library, which takes each line and keeps none),
// against the colour adjustment plus a plain copy of the same pixels. The
// print should stay within 1.5 times the reference.

#include "BenchSupport.h"
#include "FakeChcusb.h"
#include "app/KeyWinApp.h"
#include "image/IplImage.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Kodak6800.h"
#include "printers/PrinterMgr.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tvx;

constexpr int kWidth = 1844;
constexpr int kHeight = 1240;
const std::string kFamilyKey = "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Kodak Printers\\Kodak 6800";

struct Setup {
    Setup()
    {
        bench::IsolateEnvironment();
        setenv("TAVOLUX_VENDOR_LIBS", TVX_FAKE_VENDOR_DIR, 1);
        app = std::make_unique<app::CKeyWinApp>();
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        // A real adjustment, so both the twist and the tone table run.
        for (auto [name, value] : {std::pair{"saturation", "10"}, {"contrast", "15"}, {"gamma", "110"}})
            app->Store().SetValue(kFamilyKey + "\\Colors adjustment", name, registry::Value::Sz(value));
        // The 10x15 paper as a whole 1844 x 1240 sheet.
        for (auto [name, value] : {std::pair{"pixelHeight", "1240"}, {"totalPixelHeight", "1240"}})
            app->Store().SetValue(kFamilyKey + "\\10x15", name, registry::Value::Sz(value));
        fake = std::make_unique<test::FakeChcusb>(TVX_FAKE_VENDOR_DIR, "CHCUSB_KODAK.DLL");
        const int printer = fake->AddPrinter("SN000001");
        std::vector<uint8_t> paper(51, 0); // kind 0: "10x15"
        fake->SetInfo(printer, 0, paper);
        fake->KeepLines(false);
        printers::RegisterPrinterClasses();
        mgr = std::make_unique<printers::CPrinterMgr>(std::vector<std::string>{"CKodak6800"});
        mgr->Rescan();
        unit = mgr->GetPrinter(0);
        photo.Create(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = photo.GetRowPtr(y);
            for (int x = 0; x < kWidth; ++x) {
                row[x * 3] = static_cast<uint8_t>(x * 7 + y);
                row[x * 3 + 1] = static_cast<uint8_t>(x ^ y);
                row[x * 3 + 2] = static_cast<uint8_t>(y * 3);
            }
        }
    }
    std::unique_ptr<app::CKeyWinApp> app;
    std::unique_ptr<test::FakeChcusb> fake;
    std::unique_ptr<printers::CPrinterMgr> mgr;
    printers::CPrinter* unit = nullptr;
    image::CIplImage photo;
};

Setup& S()
{
    static Setup s;
    return s;
}

// The same adjustment as the unit's, read from the same keys.
struct Reference : printers::CPrinter {
    std::string GetBrand() override { return "Kodak Printers"; }
    std::string GetFamily() override { return "Kodak 6800"; }
    std::string GetUnitId() override { return "SN000001"; }
};

void AdjustCopy(Reference& ref, const image::CIplImage& photo)
{
    image::CIplImage copy;
    copy.Create(photo.GetWidth(), photo.GetHeight());
    for (int y = 0; y < photo.GetHeight(); ++y)
        std::memcpy(copy.GetRowPtr(y), photo.GetRowPtr(y), static_cast<size_t>(photo.GetWidth()) * 3);
    ref.ApplyColorAdjust(copy);
    benchmark::DoNotOptimize(copy.GetBits());
}

int PrintSheet()
{
    Setup& s = S();
    const int n = s.unit->PrintPage(s.photo, printers::kFitKeepAspect, 0, 0, 0);
    s.fake->ClearLog();
    return n;
}

void BM_AdjustAndCopy(benchmark::State& state)
{
    Reference ref;
    for (auto _ : state)
        AdjustCopy(ref, S().photo);
}
BENCHMARK(BM_AdjustAndCopy)->Unit(benchmark::kMillisecond);

void BM_PrintSheet(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PrintSheet());
}
BENCHMARK(BM_PrintSheet)->Unit(benchmark::kMillisecond);

// The ratio, measured in the same run: the two sides interleaved over
// several rounds, median and range of the per-round ratios.
void BM_Ratio(benchmark::State& state)
{
    Reference ref;
    // Set-up and first touch of the memory outside the timed rounds.
    AdjustCopy(ref, S().photo);
    if (PrintSheet() != 1) {
        state.SkipWithError("the sheet was not printed");
        return;
    }
    bench::RatioFigure ratio;
    for (auto _ : state) {
        ratio = bench::InterleavedRatio({[&] { benchmark::DoNotOptimize(PrintSheet()); }}, {[&] { AdjustCopy(ref, S().photo); }}, 9);
        state.counters["reference_ms"] = ratio.bMs;
        state.counters["print_ms"] = ratio.aMs;
        state.counters["ratio"] = ratio.median;
    }
    std::printf("chcusb sheet %dx%d prepare+send / (adjustment + copy) = %.2f (range %.2f-%.2f; %.1f ms / %.1f ms; "
                "target at most 1.5)\n",
                kWidth, kHeight, ratio.median, ratio.low, ratio.high, ratio.aMs, ratio.bMs);
}
BENCHMARK(BM_Ratio)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
