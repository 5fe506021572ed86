// Settings and lookups on the hot paths stay in memory: a profile read of an
// existing key, and of a missing key whose default is written back (only the
// first write reaches the file).

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "app/Language.h"
#include "app/Profile.h"
#include "app/ResolvePath.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <string>

namespace {

const std::string& Root()
{
    static const std::string root = tvx::bench::IsolateEnvironment();
    return root;
}

tvx::app::CKeyWinApp& App()
{
    Root();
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

// A text of the language file once the file is cached: two settings reads
// and a lookup in memory.
void BM_TranslateTextCached(benchmark::State& state)
{
    auto& app = App();
    const std::string& folder = Root();
    tvx::profile::SetText(tvx::profile::program::ExeFolderLocation, folder);
    tvx::profile::SetText(tvx::profile::program::Language, "ENG");
    std::ofstream(folder + app.AppName() + ".txt") << "[ENG]\nCopie=Copies\nChiudi=Close\\nnow\n";
    benchmark::DoNotOptimize(tvx::app::TranslateText("Copie")); // reads and caches the file
    for (auto _ : state)
        benchmark::DoNotOptimize(tvx::app::TranslateText("Chiudi"));
}
BENCHMARK(BM_TranslateTextCached);

// A photo name from another station's database row into this station's folder.
void BM_ResolvePathPhoto(benchmark::State& state)
{
    App();
    for (auto _ : state)
        benchmark::DoNotOptimize(tvx::app::ResolvePath(tvx::app::ResolvePhoto, "x:\\archivio\\images\\99\\12\\foto001.jpg"));
}
BENCHMARK(BM_ResolvePathPhoto);

void BM_ResolvePathFrame(benchmark::State& state)
{
    App();
    for (auto _ : state)
        benchmark::DoNotOptimize(tvx::app::ResolvePath(tvx::app::ResolveFrame, "wedding\\gold.png"));
}
BENCHMARK(BM_ResolvePathFrame);

} // namespace

BENCHMARK_MAIN();
