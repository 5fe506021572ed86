#pragma once
#include <functional>
#include <string>

namespace tvx::bench {

// Points HOME, TAVOLUX_ROOT and TAVOLUX_REGISTRY at a fresh temporary folder so
// that a benchmark never reads or writes the user's real files. Returns it.
std::string IsolateEnvironment();

// The ratio of two timings measured in the same run: reference and subject
// run alternately for `rounds` rounds; the median and range of the
// per-round ratios subject / reference, and the median time of each side.
struct Ratio {
    double median = 0, low = 0, high = 0;
    double subjectMs = 0, referenceMs = 0;
};
Ratio InterleavedRatio(const std::function<void()>& reference, const std::function<void()>& subject,
                       int rounds = 9);

} // namespace tvx::bench
