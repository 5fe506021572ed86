// Preparing and sending a 1844 x 1240 sheet through each chcusb driver (Kodak
// 6800, Shinko 1245, Shinko 2145, each on its fake vendor library, which
// takes each line and keeps none), against the colour adjustment plus a
// plain copy of the same pixels. Each print should stay within 1.5 times the
// reference.

#include "BenchSupport.h"
#include "SheetRatio.h"
#include "FakeChcusb.h"
#include "app/KeyWinApp.h"
#include "image/IplImage.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Kodak6800.h"
#include "printers/PrinterMgr.h"
#include "printers/Shinko.h"
#include "printers/Shinko2145.h"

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
const std::string kRoot = "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\";
const std::string kKodakKey = kRoot + "Kodak Printers\\Kodak 6800";

struct Setup {
    Setup()
    {
        bench::IsolateEnvironment();
        setenv("TAVOLUX_VENDOR_LIBS", TVX_FAKE_VENDOR_DIR, 1);
        app = std::make_unique<app::CKeyWinApp>();
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        auto set = [&](const std::string& key, const char* name, int value) {
            app->Store().SetValue(key, name, registry::Value::Sz(std::to_string(value)));
        };
        // A real adjustment, so both the twist and the tone table run.
        for (const char* family : {"Kodak Printers\\Kodak 6800", "Shinko Printers\\SHINKO",
                                   "Shinko Printers\\SHINKO2145"}) {
            set(kRoot + family + "\\Colors adjustment", "saturation", 10);
            set(kRoot + family + "\\Colors adjustment", "contrast", 15);
            set(kRoot + family + "\\Colors adjustment", "gamma", 110);
        }
        // The Kodak's 10x15 paper as a whole 1844 x 1240 sheet; the Shinko
        // 1245's A4 paper (3636 lines) cut to the same sheet; the 2145's
        // paper 0 is that sheet already.
        for (const char* name : {"pixelHeight", "totalPixelHeight"})
            set(kKodakKey + "\\10x15", name, kHeight);
        for (auto [name, value] : {std::pair{"pixelWidth", kWidth}, {"totalPixelWidth", kWidth},
                                   {"pixelHeight", kHeight}, {"totalPixelHeight", kHeight}})
            set(kRoot + "Shinko Printers\\SHINKO\\A4", name, value);

        kodak = std::make_unique<test::FakeChcusb>(TVX_FAKE_VENDOR_DIR, "CHCUSB_KODAK.DLL");
        kodak->SetInfo(kodak->AddPrinter("SN000001"), 0, std::vector<uint8_t>(51, 0)); // kind 0: "10x15"
        std::vector<uint8_t> shinkoPapers(151, 0);
        shinkoPapers[0] = 1; // one whole sheet of 3636 lines
        shinkoPapers[4] = 3636 & 0xFF;
        shinkoPapers[5] = 3636 >> 8;
        shinko = std::make_unique<test::FakeChcusb>(TVX_FAKE_VENDOR_DIR, "chcusb.dll");
        shinko->SetInfo(shinko->AddPrinter("LEFT"), 0, shinkoPapers);
        std::vector<uint8_t> papers2145(101, 0);
        papers2145[0] = 1; // paper 0
        shinko2145 = std::make_unique<test::FakeChcusb>(TVX_FAKE_VENDOR_DIR, "S2145usb.dll");
        shinko2145->SetInfo(shinko2145->AddPrinter("LEFT"), 0, papers2145);
        for (test::FakeChcusb* fake : {kodak.get(), shinko.get(), shinko2145.get()})
            fake->KeepLines(false);
        printers::RegisterPrinterClasses();
        mgr = std::make_unique<printers::CPrinterMgr>(
            std::vector<std::string>{"CKodak6800", "CShinko", "CShinko2145"});
        mgr->Rescan();
        for (int i = 0; i < mgr->Count(); ++i)
            units.push_back(mgr->GetPrinter(i));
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
    std::unique_ptr<test::FakeChcusb> kodak, shinko, shinko2145;
    std::unique_ptr<printers::CPrinterMgr> mgr;
    std::vector<printers::CPrinter*> units;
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

int PrintSheet(printers::CPrinter* unit)
{
    Setup& s = S();
    const int n = unit->PrintPage(s.photo, printers::kFitKeepAspect, 0, 0, 0);
    for (test::FakeChcusb* fake : {s.kodak.get(), s.shinko.get(), s.shinko2145.get()})
        fake->ClearLog();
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
    printers::CPrinter* kodak = S().units.empty() ? nullptr : S().units.front();
    if (!kodak) {
        state.SkipWithError("the unit was not found");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(PrintSheet(kodak));
}
BENCHMARK(BM_PrintSheet)->Unit(benchmark::kMillisecond);

// One driver's ratio, measured in the same run: the two sides interleaved
// over several rounds, median and range of the per-round ratios.
void BM_Ratio(benchmark::State& state)
{
    Reference ref;
    bench::UnitSheetRatio(state, S().units, "chcusb ", PrintSheet, [&] { AdjustCopy(ref, S().photo); }, kWidth, kHeight);
}
BENCHMARK(BM_Ratio)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
