#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace tvx::bench {

std::string IsolateEnvironment()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavolux-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    const std::string root = tmpl + "/";
    std::filesystem::create_directories(root + "home");
    std::filesystem::create_directories(root + "root");
    setenv("HOME", (root + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "home/.config").c_str(), 1);
    setenv("TAVOLUX_ROOT", (root + "root/").c_str(), 1);
    setenv("TAVOLUX_REGISTRY", (root + "registry.reg").c_str(), 1);
    return root;
}

Ratio InterleavedRatio(const std::function<void()>& reference, const std::function<void()>& subject, int rounds)
{
    auto ms = [](const std::function<void()>& fn) {
        const auto a = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
    };
    std::vector<double> ratios, refs, subjects;
    for (int round = 0; round < std::max(rounds, 1); ++round) {
        const double r = ms(reference);
        const double s = ms(subject);
        refs.push_back(r);
        subjects.push_back(s);
        ratios.push_back(s / r);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(refs.begin(), refs.end());
    std::sort(subjects.begin(), subjects.end());
    Ratio out;
    out.median = ratios[ratios.size() / 2];
    out.low = ratios.front();
    out.high = ratios.back();
    out.subjectMs = subjects[subjects.size() / 2];
    out.referenceMs = refs[refs.size() / 2];
    return out;
}

} // namespace tvx::bench
