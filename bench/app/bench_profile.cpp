// Settings and lookups on the hot paths stay in memory: a profile read of an
// existing key, and of a missing key whose default is written back (only the
// first write reaches the file).

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

tvx::app::CKeyWinApp& App()
{
    static const std::string root = tvx::bench::IsolateEnvironment();
    static tvx::app::CKeyWinApp app;
    return app;
}

void BM_ProfileReadExisting(benchmark::State& state)
{
    auto& app = App();
    app.WriteProfileInt("Program Settings", "Thumbnail Size", 1800);
    for (auto _ : state)
        benchmark::DoNotOptimize(tvx::profile::GetInt(tvx::profile::program::ThumbnailSize));
}
BENCHMARK(BM_ProfileReadExisting);

void BM_ProfileReadMissingWithWriteBack(benchmark::State& state)
{
    auto& app = App();
    (void)app;
    // The first read creates the value; every later read finds it equal to the
    // default and writes it back without I/O.
    for (auto _ : state)
        benchmark::DoNotOptimize(tvx::profile::GetText(tvx::profile::program::Language));
}
BENCHMARK(BM_ProfileReadMissingWithWriteBack);

void BM_ProfileReadText(benchmark::State& state)
{
    auto& app = App();
    app.WriteProfileString("Program Settings", "Shop Name", "Studio Orvenda");
    for (auto _ : state)
        benchmark::DoNotOptimize(tvx::profile::GetText(tvx::profile::program::ShopName));
}
BENCHMARK(BM_ProfileReadText);

} // namespace

BENCHMARK_MAIN();
