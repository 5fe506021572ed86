// A scanner's key events turned into a queued code: 13 characters with
// their presses, releases and sync reports, then Enter, through the
// barcode reader's input handler. The target is under 50 microseconds per
// code (the Time column is per code); a plain loop over the same events that
// only counts the presses runs beside it for scale.

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "station/BarcodeReader.h"

#include <benchmark/benchmark.h>

#include <linux/input-event-codes.h>

#include <vector>

namespace {

using namespace tvx;

std::vector<input::KeyEvent> CodeEvents()
{
    const uint16_t keys[13] = {KEY_8, KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5,
                               KEY_6, KEY_7, KEY_8, KEY_9, KEY_0, KEY_A};
    std::vector<input::KeyEvent> ev;
    auto press = [&](uint16_t k) {
        ev.push_back({EV_MSC, MSC_SCAN, 458752 + k});
        ev.push_back({EV_KEY, k, 1});
        ev.push_back({EV_SYN, SYN_REPORT, 0});
        ev.push_back({EV_KEY, k, 0});
        ev.push_back({EV_SYN, SYN_REPORT, 0});
    };
    for (uint16_t k : keys)
        press(k);
    press(KEY_ENTER);
    return ev;
}

void BM_EventsToQueuedCode(benchmark::State& state)
{
    bench::IsolateEnvironment();
    app::CKeyWinApp app;
    station::CBarcodeReader reader;
    reader.SetMaxQueue(1);
    const auto events = CodeEvents();
    std::string code;
    for (auto _ : state) {
        for (const auto& e : events)
            reader.OnInput("scanner", e);
        reader.GetCode(code, false);
        benchmark::DoNotOptimize(code.data());
    }
}
BENCHMARK(BM_EventsToQueuedCode);

void BM_PlainEventLoop(benchmark::State& state)
{
    const auto events = CodeEvents();
    for (auto _ : state) {
        int presses = 0;
        for (const auto& e : events)
            presses += e.type == EV_KEY && e.value == 1;
        benchmark::DoNotOptimize(presses);
    }
}
BENCHMARK(BM_PlainEventLoop);

} // namespace

BENCHMARK_MAIN();
