// Frames through our Direct3D-shaped layer against the same draws made with
// plain OpenGL calls on the same software rasterizer, in one run: a
// 1920x1080 frame of five textured, blended 1500-pixel quads and a 3600x2400
// offscreen frame, each with its read-back.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "platform/d3d9/D3D9.h"

using namespace tvx::d3d9;

namespace {

struct Vertex {
    float x, y, z;
    DWORD color;
    float u, v;
};

constexpr int kQuads = 5;
constexpr int kQuadPixels = 1500;

std::vector<DWORD> Pattern(int w, int h)
{
    std::vector<DWORD> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = 0xC0000000u | ((x & 255) << 16) | ((y & 255) << 8) | 0x40;
    return px;
}

// ---------------------------------------------------------------- our layer

struct OurFrame {
    Ref<Direct3D9> d3d;
    Ref<Device9> device;
    Ref<Texture9> texture;
    Ref<VertexBuffer9> quads;
    int width = 0, height = 0;

    bool Init(int w, int h)
    {
        width = w;
        height = h;
        d3d.reset(Direct3DCreate9(D3D_SDK_VERSION));
        if (!d3d) return false;
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = static_cast<UINT>(w);
        pp.BackBufferHeight = static_cast<UINT>(h);
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_MULTITHREADED, &pp, device.out()))) return false;
        Device9::Scope scope(device.get());
        device->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.out(), nullptr);
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, 0);
        auto px = Pattern(1024, 1024);
        std::memcpy(lr.pBits, px.data(), px.size() * 4);
        texture->UnlockRect(0);
        device->CreateVertexBuffer(kQuads * 4 * sizeof(Vertex), 0, 322, D3DPOOL_MANAGED, quads.out(), nullptr);
        void* data = nullptr;
        quads->Lock(0, 0, &data, 0);
        auto* v = static_cast<Vertex*>(data);
        const float qw = 2.0f * kQuadPixels / w, qh = 2.0f * std::min(kQuadPixels, h) / h;
        for (int i = 0; i < kQuads; ++i) {
            const float x0 = -1.0f + i * (2.0f - qw) / (kQuads - 1), y0 = -1.0f;
            v[4 * i + 0] = {x0, y0 + qh, 0.5f, 0xFFFFFFFF, 0, 0};
            v[4 * i + 1] = {x0 + qw, y0 + qh, 0.5f, 0xFFFFFFFF, 1, 0};
            v[4 * i + 2] = {x0, y0, 0.5f, 0xFFFFFFFF, 0, 1};
            v[4 * i + 3] = {x0 + qw, y0, 0.5f, 0xFFFFFFFF, 1, 1};
        }
        quads->Unlock();
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTexture(0, texture.get());
        device->SetFVF(322);
        device->SetStreamSource(0, quads.get(), 0, sizeof(Vertex));
        return true;
    }

    DWORD Frame()
    {
        Device9::Scope scope(device.get());
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFCBDCF9, 1.0f, 0);
        device->BeginScene();
        for (int i = 0; i < kQuads; ++i) device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4 * i, 2);
        device->EndScene();
        Ref<Surface9> bb;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
        D3DLOCKED_RECT lr;
        bb->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        const DWORD probe = static_cast<const DWORD*>(lr.pBits)[width / 2];
        bb->UnlockRect();
        return probe;
    }
};

// ---------------------------------------------------------------- plain GL

struct PlainFrame {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint fbo = 0, target = 0, texture = 0, vbo = 0, vao = 0, program = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;

    bool Init(int w, int h)
    {
        width = w;
        height = h;
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (!eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return false;
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return false;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        auto px = Pattern(1024, 1024);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 1024, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        std::vector<float> v;
        const float qw = 2.0f * kQuadPixels / w, qh = 2.0f * std::min(kQuadPixels, h) / h;
        for (int i = 0; i < kQuads; ++i) {
            const float x0 = -1.0f + i * (2.0f - qw) / (kQuads - 1), y0 = -1.0f;
            const float q[] = {x0, y0 + qh, 0, 0, x0 + qw, y0 + qh, 1, 0, x0, y0, 0, 1, x0 + qw, y0, 1, 1};
            v.insert(v.end(), q, q + 16);
        }
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * 4), v.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
        const char* vs = "#version 330 core\nlayout(location=0) in vec2 p; layout(location=1) in vec2 t; out vec2 vt;\n"
                         "void main(){ vt = t; gl_Position = vec4(p.x, -p.y, 0.5, 1.0); }\n";
        const char* fs = "#version 330 core\nin vec2 vt; uniform sampler2D tex; out vec4 c;\n"
                         "void main(){ c = texture(tex, vt); }\n";
        program = glCreateProgram();
        for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &src, nullptr);
            glCompileShader(s);
            glAttachShader(program, s);
            glDeleteShader(s);
        }
        glLinkProgram(program);
        glUseProgram(program);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glViewport(0, 0, w, h);
        pixels.resize(static_cast<size_t>(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return true;
    }

    DWORD Frame()
    {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        glClearColor(0xCB / 255.0f, 0xDC / 255.0f, 0xF9 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < kQuads; ++i) glDrawArrays(GL_TRIANGLE_STRIP, 4 * i, 4);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        DWORD probe;
        std::memcpy(&probe, pixels.data() + width / 2 * 4, 4);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return probe;
    }

    ~PlainFrame()
    {
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    }
};

void Compare(benchmark::State& state, int w, int h)
{
    OurFrame ours;
    PlainFrame plain;
    if (!ours.Init(w, h) || !plain.Init(w, h)) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    // Three frames a side per round; the sides take turns in their order.
    auto three = [](auto& f) {
        return [&f] {
            for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(f.Frame());
        };
    };
    tvx::bench::RatioFigure r;
    for (auto _ : state) r = tvx::bench::InterleavedRatio({three(ours)}, {three(plain)});
    state.counters["ours_ms"] = r.aMs / 3;
    state.counters["plain_gl_ms"] = r.bMs / 3;
    state.counters["ratio"] = r.median;
    char label[96];
    std::snprintf(label, sizeof label, "%dx%d frame with read-back, our layer / plain OpenGL", w, h);
    tvx::bench::PrintRatio(label, r);
}

void BM_Frame1920x1080FiveQuads(benchmark::State& state) { Compare(state, 1920, 1080); }
void BM_Offscreen3600x2400(benchmark::State& state) { Compare(state, 3600, 2400); }

BENCHMARK(BM_Frame1920x1080FiveQuads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Offscreen3600x2400)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    tvx::bench::IsolateEnvironment();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
