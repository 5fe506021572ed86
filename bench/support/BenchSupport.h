#pragma once
#include <functional>
#include <string>

namespace tvx::bench {

// Points HOME, TAVOLUX_ROOT and TAVOLUX_REGISTRY at a fresh temporary folder so
// that a benchmark never reads or writes the user's real files. Returns it;
// the folder is removed when the program exits normally.
std::string IsolateEnvironment();

// One side of a comparison: what is timed, and what must happen untimed
// before each timed run (may be empty). When `excluded` is set, it gives the
// milliseconds of the run just made that are left out of its time (a wait
// that the run itself does not cause, reported apart).
struct Timed {
    Timed(std::function<void()> run, std::function<void()> prepare = {}, std::function<double()> excluded = {})
        : run(std::move(run)), prepare(std::move(prepare)), excluded(std::move(excluded))
    {
    }
    std::function<void()> run;
    std::function<void()> prepare;
    std::function<double()> excluded;
};

// A ratio measured over rounds: its median and range, and each side's median
// time in milliseconds.
struct RatioFigure {
    double median = 0;
    double low = 0;
    double high = 0;
    double aMs = 0;
    double bMs = 0;
    int rounds = 0;
};

// Times a against b over rounds that take turns in their order (A B, B A,
// A B, ...), so that both see the machine alike, and gives a's time over b's
// as the median of the rounds with its range. Each side runs once untimed
// first (caches, first allocations). The number of rounds is `rounds`, or
// TVX_BENCH_ROUNDS when set.
RatioFigure InterleavedRatio(const Timed& a, const Timed& b, int rounds = 7);

// Prints "<label>: ratio M (range L..H over N rounds; A ms vs B ms)" and the
// target when one is given.
void PrintRatio(const std::string& label, const RatioFigure& figure, const char* target = nullptr);

} // namespace tvx::bench
