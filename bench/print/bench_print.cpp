// A print render of a page with four 6000 x 4000 photos at 1800 x 1200 and
// 3600 x 2400, against loading the same four photos with LoadToFit at that
// size in the same run. The page's photos load through the render's photo
// cache (once per render) and are drawn as textured quads, as print copies
// draw them; "ratio" is render time / load time, so what the composition,
// read-back and copies add shows as ratio - 1.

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
#include "render/PrintRenderer.h"

using namespace tvx;
using namespace tvx::d3d9;
using namespace tvx::render;
using image::CIplImage;

namespace {

std::vector<std::string> g_photos;

struct TexVertex {
    float x, y, z, u, v;
};

// Four photos in a 2 x 2 layout on a 3:2 page.
class PhotoPage : public IPrintDocument {
public:
    PhotoPage(CD3DObj* device, int longSide) : device_(device), longSide_(longSide) {}
    bool HasPages() const override { return true; }
    float GetAspect() const override { return 1.5f; }
    std::unique_ptr<IPrintDocument> CloneForPrint(CD3DObj* device) const override
    {
        return std::make_unique<PhotoPage>(device, longSide_);
    }
    bool SelectPrintPage() override { return true; }
    void DrawPage(int) override
    {
        Device9* d = device_->GetDevice();
        for (size_t i = 0; i < g_photos.size(); ++i) {
            CIplImage photo;
            if (!LoadPrintPicture(device_, g_photos[i], 2, longSide_, photo)) continue;
            const CIplImage* picture = &photo;
            Texture9* texture = nullptr;
            const int w = picture->GetWidth(), h = picture->GetHeight();
            if (FAILED(d->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) continue;
            D3DLOCKED_RECT lr;
            if (SUCCEEDED(texture->LockRect(0, &lr, nullptr, 0))) {
                // Texture row 0 is the top; image memory row 0 the bottom.
                for (int y = 0; y < h; ++y)
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch,
                                picture->GetRowPtr(h - 1 - y), static_cast<size_t>(w) * 4);
                texture->UnlockRect(0);
            }
            const float cx = (i % 2 ? 0.375f : -0.375f), cy = (i / 2 ? -0.25f : 0.25f), hw = 0.35f, hh = 0.2333f;
            const TexVertex quad[4] = {{cx - hw, cy + hh, 0, 0, 0},
                                       {cx + hw, cy + hh, 0, 1, 0},
                                       {cx - hw, cy - hh, 0, 0, 1},
                                       {cx + hw, cy - hh, 0, 1, 1}};
            d->SetTexture(0, texture);
            d->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
            d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexVertex));
            d->SetTexture(0, nullptr);
            texture->Release(); // print copies release their textures right after drawing
        }
    }
    void ReleaseDeviceObjects() override {}
    bool HasUnreadablePictures() const override { return false; }

private:
    CD3DObj* device_;
    int longSide_;
};

int g_longSide = 1800;
std::unique_ptr<IPrintDocument> Factory(std::string_view, CD3DObj* device)
{
    return std::make_unique<PhotoPage>(device, g_longSide);
}

double LoadFourMs(int longSide)
{
    double best = 1e30;
    for (int pass = 0; pass < 2; ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& p : g_photos) {
            CIplImage img;
            if (!img.LoadToFit(p, 2, longSide)) std::fprintf(stderr, "load failed: %s\n", p.c_str());
        }
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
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
    g_longSide = static_cast<int>(state.range(0));
    CPrintRenderer& renderer = GlobalPrintRenderer();
    if (!renderer.GetRenderWindow() && !renderer.CreateDevice()) {
        state.SkipWithError("no device");
        return;
    }
    const double loadMs = LoadFourMs(g_longSide);
    double renderMs = 0;
    int renders = 0;
    for (auto _ : state) {
        CIplImage out;
        const auto t0 = std::chrono::steady_clock::now();
        if (!renderer.RenderPage("photos", out, g_longSide)) {
            state.SkipWithError("render failed");
            return;
        }
        renderMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++renders;
    }
    const double perRender = renderMs / std::max(1, renders);
    state.counters["load_ms"] = loadMs;
    state.counters["render_ms"] = perRender;
    state.counters["ratio"] = perRender / loadMs;
    std::printf("print %d: render %.1f ms, LoadToFit of the four photos %.1f ms, ratio %.2f (composition, read-back "
                "and copies %.1f ms)\n",
                g_longSide, perRender, loadMs, perRender / loadMs, perRender - loadMs);
}

BENCHMARK(BM_LoadFourPhotos)->Arg(1800)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFourPhotos)->Arg(1800)->Arg(3600)->Unit(benchmark::kMillisecond)->Iterations(3);

void MakePhotos(const std::string& folder)
{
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
        const std::string path = folder + "/photo" + std::to_string(n) + ".jpg";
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
    SetPrintDocumentFactory(&Factory);
    MakePhotos(root);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    GlobalPrintRenderer().Shutdown();
    return 0;
}
