// First display of a 6000 x 4000 photo in a slot (load, bake, upload, draw)
// and a redraw, against the preview load alone.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "image/IplImage.h"
#include "platform/d3d9/D3D9Window.h"
#include "render/D3DImage.h"
#include "render/D3DObj.h"

using namespace tvx;

namespace {

std::string g_root;  // the benchmark's own folder, made before anything reads settings

struct Fixture {
    Fixture()
    {
        path = g_root + "bench_picture_6000.jpg";
        image::CIplImage img;
        img.Create(6000, 4000, false);
        for (int y = 0; y < 4000; ++y) {
            uint8_t* row = img.GetRowPtr(y);
            for (int x = 0; x < 6000 * 3; ++x)
                row[x] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
        }
        img.Save(path, 2, false, 90);
        window = render::CreateRenderWindow("bench", render::WS_POPUP, render::WS_EX_LEFT, 0, 0, 640, 480, nullptr);
        obj.CreateDevice(window, 1, 0, nullptr, true, true);
    }
    ~Fixture()
    {
        obj.ReleaseDevice();
        render::DestroyRenderWindow(window);
        std::filesystem::remove(path);
    }
    // A fresh copy each time, so the appended preview is written anew.
    std::string FreshCopy()
    {
        const std::string copy = path + ".copy.jpg";
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }
    void Draw(render::CD3DImage& pic)
    {
        d3d9::Device9* d = obj.GetDevice();
        d->BeginScene();
        pic.Draw(0);
        d->EndScene();
    }
    app::CKeyWinApp app;
    std::string path;
    d3d9::HWND window = nullptr;
    render::CD3DObj obj;
};

Fixture& F()
{
    static Fixture f;
    return f;
}

void LoadPreviewOnly(const std::string& copy)
{
    image::CIplImage img;
    benchmark::DoNotOptimize(img.LoadPreview(copy, 2, true, 1500, false, false, nullptr));
}

void FirstDisplay(const std::string& copy)
{
    render::CD3DImage pic(&F().obj);
    pic.SetColorFactors(1.1f, 1, 1, 1, 0.6f, 1, 1, false);
    pic.LoadPicture(copy, true);
    F().Draw(pic);
}

void BM_LoadPreviewOnly(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string copy = F().FreshCopy();
        state.ResumeTiming();
        LoadPreviewOnly(copy);
    }
}

void BM_FirstDisplay(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const std::string copy = F().FreshCopy();
        state.ResumeTiming();
        FirstDisplay(copy);
    }
}

void BM_Redraw(benchmark::State& state)
{
    render::CD3DImage pic(&F().obj);
    pic.LoadPicture(F().FreshCopy(), true);
    for (auto _ : state)
        F().Draw(pic);
}

BENCHMARK(BM_LoadPreviewOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redraw)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    g_root = bench::IsolateEnvironment();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // A fresh copy of the photo before each timed run, untimed.
    std::string copy;
    auto fresh = [&] { copy = F().FreshCopy(); };
    bench::PrintRatio("first display / preview load alone",
                      bench::InterleavedRatio({[&] { FirstDisplay(copy); }, fresh}, {[&] { LoadPreviewOnly(copy); }, fresh}));
    benchmark::Shutdown();
    return 0;
}
