// A print render of a template with four 6000 x 4000 photos at 1800 x 1200
// and 3600 x 2400, against loading the same four photos with LoadToFit at
// that size in the same run. The render parses the page text, decodes each
// photo once, draws, reads back and copies; "ratio" is render time / load
// time. The render is timed as the station runs it (the photos decode ahead
// side by side on the cache's workers while the render thread builds
// textures and draws)
// and with each photo decoded when it is drawn, where what the composition,
// read-back and copies add shows as ratio - 1. Renders and load passes take
// turns over rounds; the median ratio is printed with its range.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "image/IplImage.h"
#include "platform/ui/OperatorPrompt.h"
#include "app/Profile.h"
#include "page/PrintDocument.h"
#include "render/PrintRenderer.h"

using namespace tvx;
using namespace tvx::render;
using image::CIplImage;

namespace {

std::vector<std::string> g_photos;

// Four photo slots in a 2 x 2 layout on a 3:2 page.
std::string PageText()
{
    std::string t = R"(<matrimonio paginacorrente="0" pageWidth="150" pageHeight="100"><pagina>)";
    const char* places[4] = {R"(pos_x="-0.375" pos_y="0.25")", R"(pos_x="0.375" pos_y="0.25")",
                             R"(pos_x="-0.375" pos_y="-0.25")", R"(pos_x="0.375" pos_y="-0.25")"};
    for (int i = 0; i < 4; ++i)
        t += std::string(R"(<immagine name="images/OP/1/photo)") + std::to_string(i) + R"(.jpg" )" + places[i] +
             R"( scale_x="0.46" scale_y="0.46" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>)";
    return t + "</pagina></matrimonio>";
}

// One timed load of the four photos.
double LoadFourMs(int longSide)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& p : g_photos) {
        CIplImage img;
        if (!img.LoadToFit(p, 2, longSide)) std::fprintf(stderr, "load failed: %s\n", p.c_str());
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LoadFourPhotos(benchmark::State& state)
{
    const int longSide = static_cast<int>(state.range(0));
    for (auto _ : state)
        for (const auto& p : g_photos) {
            CIplImage img;
            benchmark::DoNotOptimize(img.LoadToFit(p, 2, longSide));
        }
}

void BM_RenderFourPhotos(benchmark::State& state)
{
    const int longSide = static_cast<int>(state.range(0));
    // The pictures of a print copy load to fit the texture limit: the power
    // of two above the long side, so the photos decode at the same scale as
    // LoadToFit at the long side (1/4 at 1800, 1/2 at 3600).
    int limit = 1;
    while (limit < longSide) limit *= 2;
    profile::SetInt(profile::program::MaxTextureSize, limit);
    profile::SetInt(profile::program::BufferGap, 0);
    CPrintRenderer& renderer = GlobalPrintRenderer();
    if (!renderer.CreateDevice()) {
        state.SkipWithError("no device");
        return;
    }
    const std::string text = PageText();
    // One render first: the station prints all day, so what counts is a
    // render on a warm renderer (programs built, memory in use), as the
    // loads are timed warm too.
    {
        CIplImage warm;
        if (!renderer.RenderPage(text, warm, longSide)) {
            state.SkipWithError("render failed");
            return;
        }
    }
    // The render against a load pass of the four photos, taking turns over
    // rounds: with the photos decoded ahead (the station's way), and with
    // each photo decoded when it is drawn.
    bool printed = true;
    auto render = [&](bool ahead) {
        return [&, ahead] {
            renderer.SetDecodeAhead(ahead);
            CIplImage out;
            if (!renderer.RenderPage(text, out, longSide)) {
                printed = false;
                return;
            }
            // The centre of the first photo's slot must show the photo, not the page.
            const uint8_t* p = out.GetRowPtr(out.GetHeight() * 3 / 4) + (out.GetWidth() / 4) * out.GetChannels();
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) printed = false;
        };
    };
    const auto load = [&] { LoadFourMs(longSide); };
    tvx::bench::RatioFigure ahead, inTurn;
    for (auto _ : state) {
        ahead = tvx::bench::InterleavedRatio({render(true)}, {load});
        inTurn = tvx::bench::InterleavedRatio({render(false)}, {load});
    }
    renderer.SetDecodeAhead(true);
    if (!printed) {
        state.SkipWithError("render failed or the photos did not print");
        return;
    }
    state.counters["load_ms"] = ahead.bMs;
    state.counters["render_ms"] = ahead.aMs;
    state.counters["ratio"] = ahead.median;
    state.counters["in_turn_ratio"] = inTurn.median;
    const std::string size = "print " + std::to_string(longSide);
    tvx::bench::PrintRatio(size + ": render (photos decoded ahead) / LoadToFit of its four photos", ahead,
                           longSide == 1800 ? "<= 1.0" : nullptr);
    tvx::bench::PrintRatio(size + ": render (each photo decoded when drawn) / LoadToFit of its four photos", inTurn);
}

BENCHMARK(BM_LoadFourPhotos)->Arg(1800)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFourPhotos)->Arg(1800)->Arg(3600)->Unit(benchmark::kMillisecond)->Iterations(1);

void MakePhotos(const std::string& folder)
{
    std::filesystem::create_directories(folder + "/db/images/OP/1");
    profile::SetText(profile::program::DatabasePath, folder + "/db/");
    CIplImage img;
    img.Create(6000, 4000, false);
    for (int n = 0; n < 4; ++n) {
        // A smooth picture with some detail, different per photo.
        for (int y = 0; y < 4000; ++y) {
            uint8_t* row = img.GetRowPtr(y);
            for (int x = 0; x < 6000; ++x) {
                row[3 * x] = static_cast<uint8_t>((x / 23 + n * 40) & 0xFF);
                row[3 * x + 1] = static_cast<uint8_t>((y / 17 + x / 51) & 0xFF);
                row[3 * x + 2] = static_cast<uint8_t>(((x ^ y) >> 4) + n * 30);
            }
        }
        const std::string path = folder + "/db/images/OP/1/photo" + std::to_string(n) + ".jpg";
        if (img.Save(path, 2, false, 90)) g_photos.push_back(path);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string root = tvx::bench::IsolateEnvironment();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qt(argc, argv);
    app::CKeyWinApp keyApp;
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    treeNode::RegisterPrintDocumentFactory();
    MakePhotos(root);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    GlobalPrintRenderer().Shutdown();
    return 0;
}
