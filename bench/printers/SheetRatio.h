#pragma once
// The figure of the printer benchmarks: one unit's print of a sheet against
// the reference (the colour adjustment plus a plain copy of the same
// pixels), both sides interleaved over rounds in the same run; the median
// ratio and its range are printed with the target of 1.5.

#include "BenchSupport.h"
#include "printers/Printer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tvx::bench {

// Unit state.range(0) of units; print answers the copies printed.
inline void UnitSheetRatio(benchmark::State& state, const std::vector<printers::CPrinter*>& units,
                           const std::string& prefix, const std::function<int(printers::CPrinter*)>& print,
                           const std::function<void()>& reference, int width, int height)
{
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= units.size()) {
        state.SkipWithError("the unit was not found");
        return;
    }
    printers::CPrinter* unit = units[index];
    // Set-up and first touch of the memory outside the timed rounds.
    reference();
    if (print(unit) != 1) {
        state.SkipWithError("the sheet was not printed");
        return;
    }
    RatioFigure ratio;
    for (auto _ : state) {
        ratio = InterleavedRatio({[&] { benchmark::DoNotOptimize(print(unit)); }}, {reference}, 9);
        state.counters["reference_ms"] = ratio.bMs;
        state.counters["print_ms"] = ratio.aMs;
        state.counters["ratio"] = ratio.median;
    }
    std::printf("%s%s sheet %dx%d prepare+send / (adjustment + copy) = %.2f (range %.2f-%.2f; %.1f ms / %.1f ms; "
                "target at most 1.5)\n",
                prefix.c_str(), unit->GetName().c_str(), width, height, ratio.median, ratio.low, ratio.high,
                ratio.aMs, ratio.bMs);
}

} // namespace tvx::bench
