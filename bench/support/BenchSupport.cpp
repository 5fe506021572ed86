/*
 * Gives a benchmark program a throwaway folder with its environment pointed into it, and times two
 * pieces of work against each other. IsolateEnvironment has to run before any code that reads
 * those variables. InterleavedRatio sends both sides through TimeMs, keeps one ratio per round and
 * reduces the lists with Median to the figure that PrintRatio writes out. The list of folders
 * lives on between calls and is read again at exit.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace tvx::bench {

namespace {

// The benchmark's temporary folders, removed when the program ends: the
// photos and databases a benchmark makes run to hundreds of megabytes.
std::vector<std::string>& Folders()
{
    static std::vector<std::string> folders;
    return folders;
}

void RemoveFolders()
{
    for (const auto& f : Folders()) {
        std::error_code ec;
        std::filesystem::remove_all(f, ec);
    }
}

} // namespace

std::string IsolateEnvironment()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavolux-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    // The call to Folders() comes before atexit on purpose: exit work runs in reverse order, so
    // the static list is still alive when RemoveFolders walks it. Registering only on an empty
    // list keeps it to one handler.
    if (Folders().empty())
        std::atexit(RemoveFolders);
    Folders().push_back(tmpl);
    const std::string root = tmpl + "/";
    std::filesystem::create_directories(root + "home");
    std::filesystem::create_directories(root + "root");
    setenv("HOME", (root + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "home/.config").c_str(), 1);
    setenv("TAVOLUX_ROOT", (root + "root/").c_str(), 1);
    setenv("TAVOLUX_REGISTRY", (root + "registry.reg").c_str(), 1);
    return root;
}

namespace {

double TimeMs(const Timed& side)
{
    if (side.prepare)
        side.prepare();
    const auto t0 = std::chrono::steady_clock::now();
    side.run();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return side.excluded ? ms - side.excluded() : ms;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Seven values give v[3]; four give the mean of v[1] and v[2]. The list must not be empty.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

RatioFigure InterleavedRatio(const Timed& a, const Timed& b, int rounds)
{
    // Text that atoi reads as 0 or less leaves the caller's number in force.
    if (const char* env = std::getenv("TVX_BENCH_ROUNDS"); env && std::atoi(env) > 0)
        rounds = std::atoi(env);
    rounds = std::max(rounds, 1);
    TimeMs(a);
    TimeMs(b);
    std::vector<double> ratios, as, bs;
    for (int r = 0; r < rounds; ++r) {
        double ta = 0, tb = 0;
        if (r % 2 == 0) {
            ta = TimeMs(a);
            tb = TimeMs(b);
        } else {
            tb = TimeMs(b);
            ta = TimeMs(a);
        }
        as.push_back(ta);
        bs.push_back(tb);
        // A side b time of zero or less, possible after an exclusion, records 0 and avoids a
        // division by zero.
        ratios.push_back(tb > 0 ? ta / tb : 0);
    }
    RatioFigure f;
    f.median = Median(ratios);
    f.low = *std::min_element(ratios.begin(), ratios.end());
    f.high = *std::max_element(ratios.begin(), ratios.end());
    f.aMs = Median(as);
    f.bMs = Median(bs);
    f.rounds = rounds;
    return f;
}

void PrintRatio(const std::string& label, const RatioFigure& f, const char* target)
{
    std::printf("%s: ratio %.3f (range %.3f..%.3f over %d rounds; %.2f ms vs %.2f ms)%s%s%s\n", label.c_str(),
                f.median, f.low, f.high, f.rounds, f.aMs, f.bMs, target ? " (target " : "", target ? target : "",
                target ? ")" : "");
    std::fflush(stdout);
}

} // namespace tvx::bench
