// One draw of the main view at 1920x1080 with a four-photo template and the
// page mirrored onto a 1920x1080 preview display, against the plain OpenGL
// draw of the same textured quads (bench_d3d's style: the clear, the page
// quad and four photo quads, each with its read-back, twice: view and
// preview) on the same software rasterizer, in the same run; and the same
// draw with the thumbnail refresh of the preview row. Rounds interleave the
// sides; the figures are the median ratios with their range.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "controls/ButtonListCtrl.h"
#include "image/IplImage.h"
#include "page/MatrimonioTreeNode.h"
#include "page/PaginaTreeNode.h"
#include "page/TemplateXml.h"
#include "station/ChildView.h"
#include "station/CtrlBar.h"
#include "station/StationFrame.h"

using namespace tvx;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// The photo's 3:2 shape equals the page's 1.5 aspect, so one scale factor for both axes places it
// undistorted.
constexpr int kPhotoW = 1500, kPhotoH = 1000;

// ---------------------------------------------------------------- the station side

class BenchFrame : public station::IStationFrame {
public:
    // The view and the bar are handed this frame, so they are built in the body, when the lock,
    // the flag and the empty pointers already exist.
    BenchFrame()
    {
        view = std::make_unique<station::CChildView>(*this);
        bar = std::make_unique<station::CCtrlBar>(*this);
    }
    // The document was parsed with a pointer to the view, so it has to go first. Left to the
    // reverse order of the members, the view would be destroyed before the document.
    ~BenchFrame() override
    {
        bar.reset();
        doc.reset();
        view.reset();
    }
    treeNode::CMatrimonioTreeNode* CurrentDocument() override { return doc.get(); }
    std::recursive_mutex& PageLock() override { return lock; }
    bool IsLoading() const override { return false; }
    void SetLoading(bool) override {}
    int CurrentFrameIndex() const override { return 0; }
    long FrameNumberAt(long) const override { return -1; }
    int ShowFrameNumber(int) override { return -1; }
    int ShowNextFrame() override { return -1; }
    int ShowPreviousFrame() override { return -1; }
    void RequestPrint(treeNode::CMatrimonioTreeNode*, int) override {}
    void SetCurrentPage(const treeNode::CMatrimonioTreeNode&, int) override {}
    station::CChildView* MainView() override { return view.get(); }
    // The frame shows its bar only while withRow is set. The benchmark flips this flag to render
    // the same view with or without the thumbnail refresh of the preview row.
    station::CCtrlBar* ControlBar() override { return withRow ? bar.get() : nullptr; }
    int OnMouseWheel(Qt::KeyboardModifiers m, int d, const QPoint& p) override { return view->OnMouseWheel(m, d, p); }

    std::unique_ptr<treeNode::CMatrimonioTreeNode> doc;
    std::recursive_mutex lock;
    std::unique_ptr<station::CChildView> view;
    std::unique_ptr<station::CCtrlBar> bar;
    bool withRow = false;
};

// Writes a JPEG whose first two channels are gradients along x and y and whose third, the red one,
// is the constant shade. The gradients wrap at 256: x = 300 with shade 40 gives 340 & 255 = 84.
void WritePhoto(const std::string& path, int shade)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    image::CIplImage img;
    img.Create(kPhotoW, kPhotoH, false);
    for (int y = 0; y < kPhotoH; ++y) {
        uint8_t* row = img.GetRowPtr(y);
        for (int x = 0; x < kPhotoW; ++x) {
            row[3 * x] = static_cast<uint8_t>((x + shade) & 255);
            row[3 * x + 1] = static_cast<uint8_t>((y + shade) & 255);
            row[3 * x + 2] = static_cast<uint8_t>(shade);
        }
    }
    img.Save(path, 2, false, 90);
}

// Four photo quads of 0.45 x 0.3 page units on a page of aspect 1.5: in the
// 1080-pixel view each is about 486 x 324 pixels.
const float kQuadX[4] = {-0.36f, 0.36f, -0.36f, 0.36f};
const float kQuadY[4] = {0.2f, 0.2f, -0.2f, -0.2f};
// With this scale the quads neither touch nor leave the page: the left ones span x from -0.585 to
// -0.135 and the upper ones y from 0.05 to 0.35, within page limits of 0.75 and 0.5. The scale_x
// and scale_y texts in Template() repeat the value and must change along with it, or the two sides
// draw different areas.
constexpr float kQuadScale = 0.3f;

// Builds a one-page template from the same positions the plain side uses, so both draw the same
// layout. std::to_string follows the C locale, and the numbers get a decimal point because main
// sets LC_NUMERIC to "C".
std::string Template()
{
    std::string t = R"(<matrimonio pageWidth="150" pageHeight="100"><pagina>)";
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (int i = 0; i < 4; ++i)
        t += std::string(R"(<immagine name="images/OP/1/)") + names[i] + R"(" pos_x=")" + std::to_string(kQuadX[i]) +
             R"(" pos_y=")" + std::to_string(kQuadY[i]) + R"(" scale_x="0.3" scale_y="0.3" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>)";
    return t + "</pagina></matrimonio>";
}

// ---------------------------------------------------------------- plain GL

struct PlainDraw {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint fbo = 0, target = 0, vbo = 0, vao = 0, program = 0, white = 0;
    GLuint textures[4] = {};
    std::vector<uint8_t> pixels;

    // Builds everything the plain side needs once, so that Draw only clears, binds textures, draws
    // and reads back. The program, vertex array, framebuffer, blending and viewport are context
    // state and stay set between draws. Returns false when EGL gives no usable context.
    bool Init()
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (!eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
            return false;
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        // No config and no surface are needed, because all drawing goes to a framebuffer object
        // backed by a texture of the view's size.
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return false;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // There is no depth attachment, so drawing order alone puts the photos over the page.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        // Photo textures of the size our pictures get (the photo's own size).
        std::vector<uint32_t> px(static_cast<size_t>(kPhotoW) * kPhotoH);
        for (int i = 0; i < 4; ++i) {
            // Each pixel is packed as 0xAARRGGBB, which on a little-endian machine lies in memory
            // as the B, G, R, A bytes the upload names. Texture 1 at x = 0, y = 0 is 0xFF282828,
            // since 40 is 0x28.
            for (int y = 0; y < kPhotoH; ++y)
                for (int x = 0; x < kPhotoW; ++x)
                    px[static_cast<size_t>(y) * kPhotoW + x] = 0xFF000000u | ((x + 40 * i) & 255) << 16 |
                                                               ((y + 40 * i) & 255) << 8 | (40 * i);
            glGenTextures(1, &textures[i]);
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPhotoW, kPhotoH, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
            // Only level 0 is uploaded. Capping the level range there and choosing a filter
            // without mipmaps keeps the texture complete; with the default filter it would not
            // sample properly.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        const uint32_t w = 0xFFFFFFFFu;
        glGenTextures(1, &white);
        glBindTexture(GL_TEXTURE_2D, white);
        // This texture needs no filter settings: a 1x1 image is its own full mipmap chain, so it
        // is complete even under the default filter.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &w);
        // Quads in clip space: the page (1.5 x 1 in a view of aspect 16:9) and the photos.
        const float a = static_cast<float>(kWidth) / kHeight;
        std::vector<float> v;
        // Page units become clip space: the view is one unit high, so y is doubled, and x is also
        // divided by the aspect. The page's half width 0.75 becomes 0.75 * 2 / 1.778 = 0.844 and
        // its half height 0.5 becomes 1, so it fills the view's height. Each quad adds four strip
        // vertices of x, y, u, v.
        auto quad = [&](float cx, float cy, float hw, float hh) {
            const float x0 = (cx - hw) * 2 / a, x1 = (cx + hw) * 2 / a, y0 = (cy - hh) * 2, y1 = (cy + hh) * 2;
            const float q[] = {x0, y1, 0, 0, x1, y1, 1, 0, x0, y0, 0, 1, x1, y0, 1, 1};
            v.insert(v.end(), q, q + 16);
        };
        quad(0, 0, 0.75f, 0.5f);
        for (int i = 0; i < 4; ++i)
            quad(kQuadX[i], kQuadY[i], 0.75f * kQuadScale, 0.5f * kQuadScale);
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * 4), v.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        // A vertex is four floats, 16 bytes, with the texture coordinates starting at byte 8. This
        // must match the order in which quad() writes them.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
        // The shader negates y because glReadPixels starts at the bottom row: the picture's top
        // edge is drawn at the bottom, so the bytes read back begin with its top row.
        const char* vs = "#version 330 core\nlayout(location=0) in vec2 p; layout(location=1) in vec2 t; out vec2 vt;\n"
                         "void main(){ vt = t; gl_Position = vec4(p.x, -p.y, 0.5, 1.0); }\n";
        // The sampler is never assigned, so it keeps its initial value 0, the texture unit that is
        // active by default and that Draw binds to.
        const char* fs = "#version 330 core\nin vec2 vt; uniform sampler2D tex; out vec4 c;\n"
                         "void main(){ c = texture(tex, vt); }\n";
        program = glCreateProgram();
        for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &src, nullptr);
            glCompileShader(s);
            glAttachShader(program, s);
            // Deleting an attached shader only marks it; the program keeps it alive for the link
            // below.
            glDeleteShader(s);
        }
        glLinkProgram(program);
        glUseProgram(program);
        // The texels all have alpha 255, so blending leaves the colours as they are, but its work
        // is still part of the plain side's time.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glViewport(0, 0, kWidth, kHeight);
        pixels.resize(static_cast<size_t>(kWidth) * kHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Leaves no context current on this thread; Draw takes the context at its start and
        // releases it again at its end.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return true;
    }

    // The view and the preview: two frames, each read back.
    uint32_t Draw()
    {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        uint32_t probe = 0;
        for (int pass = 0; pass < 2; ++pass) {
            glClearColor(0xCB / 255.0f, 0xDC / 255.0f, 0xF9 / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glBindTexture(GL_TEXTURE_2D, white);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            for (int i = 0; i < 4; ++i) {
                glBindTexture(GL_TEXTURE_2D, textures[i]);
                // Vertices 0 to 3 are the page, so photo i starts at 4 + 4 * i; photo 3 uses
                // vertices 16 to 19.
                glDrawArrays(GL_TRIANGLE_STRIP, 4 + 4 * i, 4);
            }
            // Reading into client memory makes the call wait until the frame is finished, so the
            // rendering itself falls inside the measured time.
            glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
            uint32_t p;
            // Takes the centre pixel, at byte (540 * 1920 + 960) * 4 = 4151040. The result is
            // there for the caller to consume; two identical frames cancel to 0 under the xor.
            std::memcpy(&p, pixels.data() + (kHeight / 2 * kWidth + kWidth / 2) * 4, 4);
            probe ^= p;
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return probe;
    }
    ~PlainDraw()
    {
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
    }
};

// Sorts its own copy, so the caller keeps the rounds in order. Needs at least one value; for an
// even count it takes the upper of the two middle ones.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Returns the mean seconds per call over a batch of runs, timed as a whole.
template <class Fn>
double Seconds(Fn&& fn, int runs)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

// Sets up one station view with its preview display and one PlainDraw, warms both, checks a pixel
// of the view, then times three batches per round: the plain draw, the view, and the view with the
// thumbnail row. The figures that matter are the counters and printed lines, since the library's
// own time covers all three batches together.
void BM_ViewDrawWithPreview(benchmark::State& state)
{
    app::CKeyWinApp app;
    const std::string root = std::getenv("TAVOLUX_ROOT");
    profile::SetText(profile::program::DatabasePath, root + "db/");
    // Lies above the photo's longer side of 1500, in keeping with the plain side, whose textures
    // have the photo's full size.
    profile::SetInt(profile::program::ThumbnailSize, 3000);
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (int i = 0; i < 4; ++i)
        WritePhoto(root + "db/images/OP/1/" + names[i], 40 * i);

    BenchFrame frame;
    frame.view->setGeometry(0, 0, kWidth, kHeight);
    frame.view->show();
    // Lets Qt handle the show before the device is asked for below.
    QCoreApplication::processEvents();
    frame.doc = treeNode::ParseTemplateXml(Template(), frame.view.get());
    // The order matters: the preview display is only requested once the document and the device
    // exist. Exactly one is expected, for the second screen that main configures.
    if (!frame.doc || !frame.view->GetDevice() || frame.view->CreatePreviewDisplays(1, 1) != 1) {
        state.SkipWithError("no device, template or preview display");
        return;
    }
    // The plain side draws no outline, so the view must not spend time on one either.
    frame.doc->GetCurrentPage()->SetOutlineVisible(false);
    frame.bar->Create();
    frame.bar->PreviewList()->AddRow("Preview1");
    station::CChildView::ResetThumbnailCountdown(1);

    PlainDraw plain;
    if (!plain.Init()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // Warm-up: photo loads, shaders, first uploads.
    frame.view->Render();
    plain.Draw();
    // A second warm-up render with the row switched on keeps the first-time costs of the thumbnail
    // path out of the measured rounds.
    frame.withRow = true;
    frame.view->Render();
    frame.withRow = false;
    // The photos are on the screen (photo a has no red at all).
    const QImage shot = frame.view->LastFrame();
    // The centre of photo a in pixels: 960 - 388 = 572 across and 540 - 216 = 324 down, as page y
    // points up and image y down.
    const QColor a = shot.pixelColor(kWidth / 2 + static_cast<int>(kQuadX[0] * kHeight),
                                     kHeight / 2 - static_cast<int>(kQuadY[0] * kHeight));
    // The limit of 60, not 0, leaves room for JPEG loss and filtering.
    if (shot.size() != QSize(kWidth, kHeight) || a.red() > 60) {
        state.SkipWithError("the view did not draw the photos");
        return;
    }

    constexpr int kRuns = 4;
    std::vector<double> drawRatio, thumbRatio;
    double oursMs = 0, plainMs = 0, thumbMs = 0;
    for (auto _ : state) {
        const double p = Seconds([&] { benchmark::DoNotOptimize(plain.Draw()); }, kRuns);
        frame.withRow = false;
        const double o = Seconds([&] { frame.view->Render(); }, kRuns);
        frame.withRow = true;
        const double t = Seconds([&] { frame.view->Render(); }, kRuns);
        frame.withRow = false;
        QCoreApplication::processEvents();  // the presented frames reach their widgets
        // Ratios are taken within a round, so a slow spell that covers the whole round cancels
        // out: 24 ms over 20 ms and 48 ms over 40 ms both give 1.2.
        drawRatio.push_back(o / p);
        thumbRatio.push_back(t / o);
        oursMs += o * 1000;
        plainMs += p * 1000;
        thumbMs += t * 1000;
    }
    // The times are means over the rounds while the ratios are medians, so view_ms / plain_gl_ms
    // need not equal the reported ratio.
    const double n = static_cast<double>(drawRatio.size());
    state.counters["view_ms"] = oursMs / n;
    state.counters["plain_gl_ms"] = plainMs / n;
    state.counters["with_thumbnail_ms"] = thumbMs / n;
    state.counters["ratio"] = Median(drawRatio);
    state.counters["thumbnail_ratio"] = Median(thumbRatio);
    std::printf("view draw 1920x1080 with preview: %.2f ms, plain OpenGL %.2f ms, median ratio %.3f (%.3f..%.3f)\n",
                oursMs / n, plainMs / n, Median(drawRatio), *std::min_element(drawRatio.begin(), drawRatio.end()),
                *std::max_element(drawRatio.begin(), drawRatio.end()));
    std::printf("with the thumbnail refresh: %.2f ms, median ratio to the draw %.3f (%.3f..%.3f)\n", thumbMs / n,
                Median(thumbRatio), *std::min_element(thumbRatio.begin(), thumbRatio.end()),
                *std::max_element(thumbRatio.begin(), thumbRatio.end()));
}

// A fixed count spares the library's trial runs, which would repeat the whole setup. With nine
// rounds the median is the fifth sorted value.
BENCHMARK(BM_ViewDrawWithPreview)->Unit(benchmark::kMillisecond)->Iterations(9);

} // namespace

int main(int argc, char** argv)
{
    // Must come first: the benchmark builds a string straight from getenv("TAVOLUX_ROOT"), which
    // therefore has to be set.
    const std::string root = bench::IsolateEnvironment();
    // Two screens: the view on the first, its preview display on the second.
    const std::string screens = root + "screens.json";
    // The temporary stream closes at the end of the statement, so the file is complete before Qt
    // reads it.
    std::ofstream(screens) << R"({"screens":[
 {"name":"m0","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"m1","x":1920,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set
    // earlier.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
    QApplication qapp(argc, argv);
    // On Unix, QApplication adopts the user's locale, which may use a decimal comma. Resetting
    // afterwards keeps the numbers written into the template readable as "0.360000".
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
