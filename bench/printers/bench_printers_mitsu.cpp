// Preparing and sending a 1844 x 1240 sheet through the Mitsubishi drivers
// (one unit of each model group) and the Sony UP150 driver on the fake vendor
// libraries, which take the rows and keep none, against the colour
// adjustment plus a plain copy of the same pixels. Each print should stay
// within 1.5 times the reference.

#include "BenchSupport.h"
#include "SheetRatio.h"
#include "FakeVendorLib.h"
#include "app/KeyWinApp.h"
#include "image/IplImage.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/Mitsubishi.h"
#include "printers/PrinterMgr.h"
#include "printers/SonyUP150.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tvx;

constexpr int kWidth = 1844;
constexpr int kHeight = 1240;
const std::string kMitsuRoot = "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Mitsubishi Printers\\";
const std::string kSonyRoot = "HKEY_CURRENT_USER\\Software\\OrvendaPrinters\\Sony Printers\\";

struct Setup {
    Setup()
    {
        bench::IsolateEnvironment();
        setenv("TAVOLUX_VENDOR_LIBS", TVX_FAKE_VENDOR_DIR, 1);
        app = std::make_unique<app::CKeyWinApp>();
        ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
        auto set = [&](const std::string& key, const char* name, const std::string& value) {
            app->Store().SetValue(key, name, registry::Value::Sz(value));
        };
        // A real adjustment, so both the twist and the tone table run, and
        // the "10x15" paper as a whole 1844 x 1240 raster.
        for (const char* family : {"CP9550D", "CP9000D", "CP8000D", "CP3020D"}) {
            const std::string f = kMitsuRoot + family;
            set(f + "\\Colors adjustment", "saturation", "10");
            set(f + "\\Colors adjustment", "contrast", "15");
            set(f + "\\Colors adjustment", "gamma", "110");
            for (const char* paper : {"10x15", "A4"})
                for (auto [name, value] : {std::pair{"pixelWidth", kWidth}, {"pixelHeight", kHeight},
                                           {"totalPixelWidth", kWidth}, {"totalPixelHeight", kHeight},
                                           {"totalPixelDW", 0}, {"totalPixelDH", 0}})
                    set(f + "\\" + paper, name, std::to_string(value));
        }
        set(kMitsuRoot + "CP9550D", "sendStepSize", "20");
        set(kSonyRoot + "SonyUP150\\Colors adjustment", "saturation", "10");
        set(kSonyRoot + "SonyUP150\\Colors adjustment", "contrast", "15");
        set(kSonyRoot + "SonyUP150\\Colors adjustment", "gamma", "110");

        mitsu = std::make_unique<test::FakeVendorLib>(TVX_FAKE_VENDOR_DIR, "CPUSBXPK.dll");
        mitsu->Reset();
        auto add = mitsu->Fn<int(int, const char*, int)>("fakectl_add_printer");
        add(150, "A00001", 2);
        add(121, "B00002", 2);
        add(1, "C00003", 0);
        add(5, "D00004", 0);
        mitsu->Fn<void(int)>("fakectl_keep_canvas")(0);
        up150 = std::make_unique<test::FakeVendorLib>(TVX_FAKE_VENDOR_DIR, "ctrl150.dll");
        up150->Reset();
        up150->Fn<int(const char*, int, int, int)>("fakectl_add_unit")("UNIT-A", 6, kWidth, kHeight);
        up150->Fn<void(int)>("fakectl_keep")(0);
        const int32_t done[] = {0x1400, 0};
        up150->Fn<void(const int32_t*, int, int)>("fakectl_on_print")(done, 1, 0);

        printers::RegisterPrinterClasses();
        mgr = std::make_unique<printers::CPrinterMgr>(std::vector<std::string>{"CMitsu9X", "CSonyUP150"});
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
    ~Setup()
    {
        mgr.reset();
        up150->Fn<void()>("fakectl_join")();
    }
    std::unique_ptr<app::CKeyWinApp> app;
    std::unique_ptr<test::FakeVendorLib> mitsu, up150;
    std::unique_ptr<printers::CPrinterMgr> mgr;
    std::vector<printers::CPrinter*> units;
    image::CIplImage photo;
};

Setup& S()
{
    static Setup s;
    return s;
}

// The same adjustment as a unit's, read from the same keys.
struct Reference : printers::CPrinter {
    std::string GetBrand() override { return "Mitsubishi Printers"; }
    std::string GetFamily() override { return "CP9550D"; }
    std::string GetUnitId() override { return "A00001"; }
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
    s.mitsu->ClearLog();
    s.up150->ClearLog();
    return n;
}

void BM_AdjustAndCopy(benchmark::State& state)
{
    Reference ref;
    for (auto _ : state)
        AdjustCopy(ref, S().photo);
}
BENCHMARK(BM_AdjustAndCopy)->Unit(benchmark::kMillisecond);

// One driver's ratio, measured in the same run: the two sides interleaved
// over several rounds, median and range of the per-round ratios.
void BM_Ratio(benchmark::State& state)
{
    Reference ref;
    bench::UnitSheetRatio(state, S().units, "", PrintSheet, [&] { AdjustCopy(ref, S().photo); }, kWidth, kHeight);
}
BENCHMARK(BM_Ratio)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
