// Sending a 1844 x 1240 sheet to the SCSI printers through a fake bus: the
// Sony UP/YP driver (raster rows, red and blue exchanged) and the Kodak 8650
// driver (three colour planes), each against a plain copy of the same bytes
// with the same pixel conversion, in interleaved rounds of the same run.
// Each should stay within 1.5 times its reference.

#include "BenchSupport.h"
#include "FakeScsi.h"
#include "app/KeyWinApp.h"
#include "image/IplImage.h"
#include "printers/Kodak8650.h"
#include "printers/PixelCopy.h"
#include "printers/PrinterMgr.h"
#include "printers/SonyUP.h"
#include "platform/threads/Clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace tvx;
// Measures two SCSI printer drivers inside one process. The first call of S() builds a shared
// Setup that attaches a fake device for each driver to a fake bus, hands that bus to the CAspi
// singleton and then identifies both units. Each benchmark passes a send function and its matching
// copy function to Interleaved, which runs both once untimed, times them in alternating rounds and
// reports medians. Both sides read the same picture, and the copies share one output buffer.
constexpr int kW = 1844, kH = 1240;

// Units that take every command and keep nothing of the data.
class QuietSony : public fakes::FakeSonyUP {
public:
    scsi::ScsiStatus Handle(const std::vector<uint8_t>& cdb, scsi::ScsiDirection d, uint8_t* b, size_t n) override
    {
        // The base handles the command first, so the driver sees its status unchanged; clearing
        // afterwards keeps sheet data from piling up over the rounds.
        auto r = FakeSonyUP::Handle(cdb, d, b, n);
        raster.clear();
        writeLengths.clear();
        return r;
    }
};
class QuietKodak : public fakes::FakeKodak8650 {
public:
    scsi::ScsiStatus Handle(const std::vector<uint8_t>& cdb, scsi::ScsiDirection d, uint8_t* b, size_t n) override
    {
        // Trimming after each command leaves at most 8192 bytes of payload. A shorter payload is
        // left alone, because resize would pad it with zeros.
        auto r = FakeKodak8650::Handle(cdb, d, b, n);
        // Keep the job header (it carries the copies), drop the planes.
        if (payload.size() > 8192)
            payload.resize(8192);
        blockLengths.clear();
        controls.clear();
        return r;
    }
};

struct Setup {
    Setup()
    {
        bench::IsolateEnvironment();
        app = std::make_unique<app::CKeyWinApp>();
        printers::RegisterPrinterClasses();
        bus = std::make_shared<fakes::FakeScsiBus>();
        bus->record = false;
        sony = std::make_shared<QuietSony>();
        sony->rasterWidth = kW;
        sony->rasterHeight = kH;
        kodak = std::make_shared<QuietKodak>();
        kodak->mediaIndex = 9;
        kodak->readsPerCopy = 3;
        // The triples repeat the first three arguments of the SetAddress calls below; change both
        // together, or a unit addresses a place with no device.
        bus->Attach({0, 1, 0}, sony);
        bus->Attach({0, 2, 0}, kodak);
        printers::CAspi::Instance().SetTransport(bus);
        printers::CAspi::Instance().SetClock(&clock);
        picture.Create(kW, kH);
        for (int y = 0; y < kH; ++y) {
            uint8_t* row = picture.GetRowPtr(y);
            for (int x = 0; x < kW; ++x) {
                // The casts wrap modulo 256: at x = 100, y = 200 the three bytes are 132 (from
                // 900), 172 and 88 (from 600).
                row[x * 3] = static_cast<uint8_t>(x * 7 + y);
                row[x * 3 + 1] = static_cast<uint8_t>(x ^ y);
                row[x * 3 + 2] = static_cast<uint8_t>(y * 3);
            }
        }
        sonyUnit.SetAddress(0, 1, 0, 0);
        sonyUnit.Identify();
        sonyUnit.ReadStatus();
        sonyUnit.SetSink(&sink);
        kodakUnit.SetAddress(0, 2, 0, 0);
        kodakUnit.Identify();
        kodakUnit.ReadStatus();
        kodakUnit.SetSink(&sink);
        // Both references fill exactly these 1844 * 1240 * 3 = 6,859,680 bytes. Allocating them
        // here keeps that cost out of the timed copies.
        out.resize(static_cast<size_t>(kW) * kH * 3);
    }
    // Members are destroyed only after this body has run, so the singleton lets go of the bus
    // while the fakes still exist.
    ~Setup() { printers::CAspi::Instance().SetTransport(nullptr); }

    std::unique_ptr<app::CKeyWinApp> app;
    threads::VirtualClock clock;
    std::shared_ptr<fakes::FakeScsiBus> bus;
    std::shared_ptr<QuietSony> sony;
    std::shared_ptr<QuietKodak> kodak;
    // Declared before the units that receive its address, so it is destroyed after them.
    printers::CPrinterMgr sink{std::vector<std::string>{}};
    printers::CSonyUP sonyUnit;
    printers::CKodak8650 kodakUnit;
    image::CIplImage picture;
    std::vector<uint8_t> out;
};

Setup& S()
{
    static Setup s;
    return s;
}

int SendSony()
{
    S().sonyUnit.SetJobParams(1, 0, 0, 0, 1, 0);
    return S().sonyUnit.PrintPage(S().picture, 1, 2, 1, 0);
}

int SendKodak()
{
    S().kodakUnit.SetJobParams(1, 0, 0, 0, 1, 9200);
    return S().kodakUnit.PrintPage(S().picture, 5, 2, 1, 0);
}

// The references: a plain copy of the picture's bytes, then the same
// conversion (rows with red and blue exchanged; three planes).
void CopySwapped()
{
    image::CIplImage copy;
    copy.Create(kW, kH);
    for (int y = 0; y < kH; ++y)
        std::memcpy(copy.GetRowPtr(y), S().picture.GetRowPtr(y), static_cast<size_t>(kW) * 3);
    uint8_t* d = S().out.data();
    for (int y = 0; y < kH; ++y, d += static_cast<size_t>(kW) * 3)
        printers::CopyRunSwapRB(d, copy.GetRowPtr(y), kW);
    benchmark::DoNotOptimize(S().out.data());
}

void CopyPlanes()
{
    image::CIplImage copy;
    copy.Create(kW, kH);
    for (int y = 0; y < kH; ++y)
        std::memcpy(copy.GetRowPtr(y), S().picture.GetRowPtr(y), static_cast<size_t>(kW) * 3);
    uint8_t* d = S().out.data();
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < kH; ++y) {
            // Starting at byte p and stepping by 3 picks one channel. Pixel (x, y) of plane p
            // lands at p * 2,286,560 + y * 1844 + x, so p = 1, y = 2, x = 3 goes to 2,290,251.
            const uint8_t* s = copy.GetRowPtr(y) + p;
            for (int x = 0; x < kW; ++x)
                *d++ = s[x * 3];
        }
    benchmark::DoNotOptimize(S().out.data());
}

double Ms(const std::function<void()>& fn)
{
    const auto a = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// Rounds alternate the order (A B, B A, ...); the median ratio and its range.
void Interleaved(benchmark::State& state, const char* what, const std::function<void()>& driver,
                 const std::function<void()>& reference)
{
    // These untimed calls absorb cold caches and, in the first benchmark to run, the building of
    // Setup through S().
    driver();
    reference();
    std::vector<double> ratios, dt, rt;
    for (auto _ : state) {
        for (int round = 0; round < 9; ++round) {
            double d, r;
            // Alternating keeps a steady drift, or a gain from running second, from always
            // favouring the same side. Of nine rounds, five start with the driver.
            if (round % 2 == 0) {
                d = Ms(driver);
                r = Ms(reference);
            } else {
                r = Ms(reference);
                d = Ms(driver);
            }
            ratios.push_back(d / r);
            dt.push_back(d);
            rt.push_back(r);
        }
    }
    // With nine samples, index 4 is the true median and the ends give the range. The three lists
    // are sorted separately, so the printed ratio need not equal the quotient of the two printed
    // times.
    std::sort(ratios.begin(), ratios.end());
    std::sort(dt.begin(), dt.end());
    std::sort(rt.begin(), rt.end());
    const double median = ratios[ratios.size() / 2];
    state.counters["driver_ms"] = dt[dt.size() / 2];
    state.counters["reference_ms"] = rt[rt.size() / 2];
    state.counters["ratio"] = median;
    std::printf("%s: driver %.2f ms / copy and conversion %.2f ms = %.2f (range %.2f-%.2f, target at most 1.5)\n",
                what, dt[dt.size() / 2], rt[rt.size() / 2], median, ratios.front(), ratios.back());
}

void BM_SonySheetRatio(benchmark::State& state)
{
    Interleaved(state, "Sony UP 1844x1240 sheet", [] { benchmark::DoNotOptimize(SendSony()); }, CopySwapped);
}
// One iteration already holds nine rounds of both sides, so the benchmark's own time column covers
// all eighteen runs; the counters carry the time per sheet.
BENCHMARK(BM_SonySheetRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KodakSheetRatio(benchmark::State& state)
{
    Interleaved(state, "Kodak 8650 1844x1240 sheet", [] { benchmark::DoNotOptimize(SendKodak()); }, CopyPlanes);
}
BENCHMARK(BM_KodakSheetRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
