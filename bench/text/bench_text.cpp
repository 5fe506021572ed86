// Text meshes: a cold build of a two-line text in Liberation Sans (fonts,
// outlines, filling, walls), the same build again from the process cache, and
// a draw of the finished mesh on the reference device. Prints the times and
// the ratio of the cached build to the cold one.
#include "BenchSupport.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DXText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace tvx::d3d9;

namespace {

const char* const kLines[2] = {"Anna e Marco", "14 settembre 2024"};

struct Text {
    CFont font;
    HDC dc = nullptr;
    HFONT old = nullptr;
    Text()
    {
        LOGFONTA lf;
        std::strcpy(lf.lfFaceName, "Liberation Sans");
        lf.lfHeight = -40;
        lf.lfWeight = FW_NORMAL;
        font.CreateFontIndirect(&lf);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, font);
    }
    ~Text()
    {
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    // Both lines, concatenated one above the other as the text object does.
    Ref<D3DXMesh> Build(Device9* device)
    {
        Ref<D3DXMesh> lines[2];
        for (int i = 0; i < 2; ++i)
            D3DXCreateTextA(device, dc, kLines[i], 0.0001f, 0.1f, lines[i].out(), nullptr, nullptr);
        D3DXMesh* parts[2] = {lines[0].get(), lines[1].get()};
        D3DXMATRIX xf[2];
        D3DXMatrixTranslation(&xf[0], 0, 1.5f, 0);
        D3DXMatrixIdentity(&xf[1]);
        Ref<D3DXMesh> out;
        D3DXConcatenateMeshes(parts, 2, D3DXMESH_MANAGED, xf, nullptr, nullptr, device, out.out());
        return out;
    }
};

void BM_TextMeshCold(benchmark::State& state)
{
    Text text;
    for (auto _ : state) {
        ClearTextCaches();
        benchmark::DoNotOptimize(text.Build(nullptr));
    }
}
BENCHMARK(BM_TextMeshCold)->Unit(benchmark::kMillisecond);

void BM_TextMeshCached(benchmark::State& state)
{
    Text text;
    text.Build(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(text.Build(nullptr));
}
BENCHMARK(BM_TextMeshCached)->Unit(benchmark::kMicrosecond);

void BM_TextMeshDraw(benchmark::State& state)
{
    Ref<Direct3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION));
    if (!d3d) {
        state.SkipWithError("no Direct3D");
        return;
    }
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 1280;
    pp.BackBufferHeight = 720;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    Ref<Device9> device;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_MULTITHREADED, &pp, device.out()))) {
        state.SkipWithError("no device");
        return;
    }
    Text text;
    Ref<D3DXMesh> mesh = text.Build(device.get());
    D3DXMATRIX world, proj;
    D3DXMatrixScaling(&world, 0.1f, 0.1f, 0.1f);
    D3DXMatrixOrthoLH(&proj, 16.0f / 9.0f, 1, -1, 1);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_PROJECTION, &proj);
    D3DLIGHT9 light;
    light.Diffuse = {1, 1, 1, 0};
    light.Direction = {0, 0, 1};
    device->SetLight(0, &light);
    device->LightEnable(0, 1);
    D3DMATERIAL9 material;
    material.Diffuse = {1, 0, 0, 1};
    device->SetMaterial(&material);
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        mesh->DrawSubset(0);
        device->EndScene();
        std::vector<uint8_t> pixels;
        Ref<Surface9> bb;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
        bb->ReadPixels(pixels); // waits for the frame
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["faces"] = mesh ? mesh->GetNumFaces() : 0;
}
BENCHMARK(BM_TextMeshDraw)->Unit(benchmark::kMillisecond);

// The cached build against the cold one, the two taking turns over rounds
// (the caches cleared, untimed, before each cold build).
void PrintCacheRatio()
{
    Text text;
    unsigned faces = 0;
    const tvx::bench::RatioFigure f = tvx::bench::InterleavedRatio(
        {[&] { benchmark::DoNotOptimize(text.Build(nullptr)); }, [&] { text.Build(nullptr); }},
        {[&] {
             Ref<D3DXMesh> cold = text.Build(nullptr);
             faces = cold ? cold->GetNumFaces() : 0u;
         },
         [] { ClearTextCaches(); }});
    tvx::bench::PrintRatio("text mesh: cached build / first build (" + std::to_string(faces) + " faces)", f);
}

} // namespace

int main(int argc, char** argv)
{
    tvx::bench::IsolateEnvironment();
    PrintCacheRatio();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
