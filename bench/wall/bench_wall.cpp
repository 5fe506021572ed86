// The video wall and the template bar, each against its own baseline in the
// same run (rounds interleave the sides; medians with their range):
//  - one update of four wall cells of 960 x 540 (a one-photo template) with
//    a new frame each, the photos read from their appended previews, against
//    the same number of LoadPreview calls alone (also with one ShowFrame call
//    per frame, and the cells drawn again without new photos, for reference);
//  - the thumbnails of 32 templates drawn by the parallel fill against the
//    serial fill (the cache emptied before each).

#include <benchmark/benchmark.h>

#include <QApplication>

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
#include "controls/PageListView.h"
#include "image/IplImage.h"
#include "station/ChildView.h"
#include "station/StationFrame.h"
#include "station/TemplateBar.h"
#include "station/VideoWall.h"

using namespace tvx;

namespace {

constexpr int kPhotoW = 3000, kPhotoH = 2000;
// Two groups of four: a round of loads or updates takes one group, and the next takes the other.
// The count must stay a multiple of 4 for the groups to repeat evenly.
constexpr int kPhotos = 8;

void WritePhoto(const std::string& path, int shade)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    image::CIplImage img;
    img.Create(kPhotoW, kPhotoH, false);
    for (int y = 0; y < kPhotoH; ++y) {
        uint8_t* row = img.GetRowPtr(y);
        for (int x = 0; x < kPhotoW; ++x) {
            row[3 * x] = static_cast<uint8_t>((x / 7 + shade) & 255);
            row[3 * x + 1] = static_cast<uint8_t>((y / 5 + shade) & 255);
            // The cast alone does the wrapping here: at x = 2999, y = 1999 with shade 0 the value
            // 4998 / 11 = 454 is stored as 198.
            row[3 * x + 2] = static_cast<uint8_t>((x + y) / 11 + shade);
        }
    }
    img.Save(path, 2, false, 90);
}

// The part after "db/" must match the name that PictureXml writes, because the database path is
// set to that folder.
std::string PhotoPath(const std::string& root, int i)
{
    return root + "db/images/OP/1/p" + std::to_string(i) + ".jpg";
}

// Gives one picture element, with the same scale on both axes. The numbers are written by
// std::to_string and rely on the "C" numeric locale set in main.
std::string PictureXml(int photo, float x, float y, float scale)
{
    return R"(<immagine name="images/OP/1/p)" + std::to_string(photo) + R"(.jpg" bookmark="1" pos_x=")" +
           std::to_string(x) + R"(" pos_y=")" + std::to_string(y) + R"(" scale_x=")" + std::to_string(scale) +
           R"(" scale_y=")" + std::to_string(scale) +
           R"(" red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1"/>)";
}

// A frame with no document, page or control bar, just enough for a template bar to work with. It
// implements both interfaces because the bar takes one reference of each.
class BenchFrame : public station::IStationFrame, public station::ITemplateFrame {
public:
    BenchFrame() { view = std::make_unique<station::CChildView>(*this); }
    treeNode::CMatrimonioTreeNode* CurrentDocument() override { return nullptr; }
    std::recursive_mutex& PageLock() override { return lock; }
    bool IsLoading() const override { return false; }
    void SetLoading(bool) override {}
    int CurrentFrameIndex() const override { return -1; }
    long FrameNumberAt(long) const override { return -1; }
    int ShowFrameNumber(int) override { return -1; }
    int ShowNextFrame() override { return -1; }
    int ShowPreviousFrame() override { return -1; }
    void RequestPrint(treeNode::CMatrimonioTreeNode*, int) override {}
    void SetCurrentPage(const treeNode::CMatrimonioTreeNode&, int) override {}
    station::CChildView* MainView() override { return view.get(); }
    station::CCtrlBar* ControlBar() override { return nullptr; }
    int OnMouseWheel(Qt::KeyboardModifiers, int, const QPoint&) override { return 0; }
    void LoadTemplate(const std::string&) override {}

    std::recursive_mutex lock;
    // Declared after the lock so that it is destroyed before it; the view can still reach the lock
    // through the frame while it goes away.
    std::unique_ptr<station::CChildView> view;
};

// Measures three ways of driving a 2 x 2 wall against the same baseline of four preview loads: one
// call with four frames, four calls with one frame each, and a plain redraw. All of them go
// through InterleavedRatio, so each ratio reads as a multiple of the bare loading cost.
void BM_WallUpdateAgainstPreviewLoads(benchmark::State& state)
{
    app::CKeyWinApp app;
    const std::string root = std::getenv("TAVOLUX_ROOT");
    profile::SetText(profile::program::DatabasePath, root + "db/");
    profile::SetInt(profile::monitor::VideoWallDisplayRows, 2);
    profile::SetInt(profile::monitor::VideoWallDisplayCols, 2);
    profile::SetInt(profile::program::AnimationDelay, 1000);
    for (int i = 0; i < kPhotos; ++i)
        WritePhoto(PhotoPath(root, i), 30 * i);
    const std::string templ = root + "wall.mtt";
    // The template has a single picture, which is why each frame below carries a list of one path.
    std::ofstream(templ) << R"(<matrimonio pageWidth="150" pageHeight="100"><pagina>)" + PictureXml(0, 0, 0, 0.8f) +
                                "</pagina></matrimonio>";

    station::CVideoWall wall;
    // Two rows by two columns on the one wall screen must give four cells; the lambdas below index
    // cells 0 to 3 without further checks.
    if (wall.Create(false, 1, 1) != 4) {
        state.SkipWithError("no wall cells");
        return;
    }
    wall.LoadTemplate(templ);
    const int side = profile::GetInt(profile::program::ThumbnailSize);
    long number = 0;
    int next = 0;
    // What the wall's thread does when a frame came for every cell.
    auto update = [&] {
        // Cell c gets photo (next + c) % 8, so next = 4 shows p4 to p7 and then wraps to 0. The
        // number keeps rising across all calls, so no two frames share one.
        std::vector<station::CVideoWall::Frame> frames;
        for (int c = 0; c < 4; ++c)
            frames.push_back({{PhotoPath(root, (next + c) % kPhotos)}, ++number});
        wall.ShowFrames(frames);
        next = (next + 4) % kPhotos;
    };
    // The same four frames put in one call each.
    auto oneByOne = [&] {
        for (int c = 0; c < 4; ++c)
            wall.ShowFrame({PhotoPath(root, (next + c) % kPhotos)}, ++number);
        next = (next + 4) % kPhotos;
    };
    auto loads = [&] {
        for (int c = 0; c < 4; ++c) {
            image::CIplImage img;
            benchmark::DoNotOptimize(img.LoadPreview(PhotoPath(root, (next + c) % kPhotos), 2, true, side));
        }
        // The position is shared with the wall's lambdas. As the sides swap order each round, a
        // given side gets p0 to p3 in one round and p4 to p7 in the next, so neither is tied to
        // one group.
        next = (next + 4) % kPhotos;
    };
    // The previews are appended by the first loads.
    for (int i = 0; i < kPhotos / 4; ++i)
        loads();
    // Passed as the untimed preparation of both sides, so that events queued by one run are not
    // charged to the next.
    auto serve = [] { QCoreApplication::processEvents(); };
    bench::RatioFigure r;
    // One pass is already a full comparison with its own warm-up and rounds, hence the single
    // iteration at registration.
    for (auto _ : state)
        r = bench::InterleavedRatio({update, serve}, {loads, serve});
    // The last cell is checked because it is the last to be given a frame; an empty label there
    // means the times above measured no real update.
    if (wall.Cell(3)->Label().empty()) {
        state.SkipWithError("the cells took no frames");
        return;
    }
    state.counters["update_ms"] = r.aMs;
    state.counters["loads_ms"] = r.bMs;
    state.counters["ratio"] = r.median;
    bench::PrintRatio("wall update of 4 cells 960x540 against 4 LoadPreview", r, "at most 1.3");
    const bench::RatioFigure o = bench::InterleavedRatio({oneByOne, serve}, {loads, serve});
    state.counters["one_by_one_ms"] = o.aMs;
    bench::PrintRatio("wall update of 4 cells, one ShowFrame each, against 4 LoadPreview", o);
    // The share of drawing and presenting alone: the four cells drawn again
    // with the photos they hold.
    auto redraw = [&] {
        for (int c = 0; c < 4; ++c)
            wall.Cell(c)->Render();
    };
    const bench::RatioFigure d = bench::InterleavedRatio({redraw, serve}, {loads, serve});
    state.counters["redraw_ms"] = d.aMs;
    bench::PrintRatio("wall redraw of 4 cells without new photos against 4 LoadPreview", d);
}

// Writes 32 small templates, then fills one template bar with them again and again, in parallel
// and serially by turns. The same bar, folder and photos serve both sides, so the mode is the only
// thing that differs.
void BM_TemplateThumbnailsParallelAgainstSerial(benchmark::State& state)
{
    app::CKeyWinApp app;
    const std::string root = std::getenv("TAVOLUX_ROOT");
    profile::SetText(profile::program::DatabasePath, root + "db/");
    // Photos left in the shared root by the wall benchmark are used again; they are written here
    // when this benchmark is run alone.
    for (int i = 0; i < kPhotos; ++i)
        if (!std::filesystem::exists(PhotoPath(root, i)))
            WritePhoto(PhotoPath(root, i), 30 * i);
    const std::string folder = root + "templates/";
    std::filesystem::create_directories(folder);
    for (int t = 0; t < 32; ++t) {
        std::string xml = R"(<matrimonio pageWidth="150" pageHeight="100"><pagina>)";
        // Each template pairs neighbouring photos, left and right: t = 7 uses p7 and p0.
        for (int k = 0; k < 2; ++k)
            xml += PictureXml((t + k) % kPhotos, k ? 0.35f : -0.35f, 0, 0.35f);
        // Starting at 100 gives names t100 to t131 of equal length, so sorting by name agrees with
        // the numeric order.
        std::ofstream(folder + "t" + std::to_string(100 + t) + ".mtt") << xml + "</pagina></matrimonio>";
    }
    BenchFrame frame;
    frame.view->setGeometry(0, 0, 640, 400);
    frame.view->CreateDevice();
    station::CTemplateBar bar(frame, frame);
    // The mode is set before the fill starts. WaitFilled belongs to the timed part, so the figure
    // includes the wait for the thumbnails and not just the call that starts them.
    auto fill = [&](bool parallel) {
        bar.SetParallel(parallel);
        bar.Fill(folder);
        bar.WaitFilled(120000);
    };
    // Runs untimed before every fill, the warm-up ones too. Without it, a fill could take the
    // thumbnails its predecessor left in the cache.
    auto cold = [] { station::CTemplateBar::ClearThumbnailCache(); };
    bench::RatioFigure r;
    for (auto _ : state)
        r = bench::InterleavedRatio({[&] { fill(true); }, cold}, {[&] { fill(false); }, cold}, 5);
    // Confirms that the last fill listed all the templates; a short list would make its time look
    // better than it is.
    if (bar.List()->count() != 32) {
        state.SkipWithError("the bar lost templates");
        return;
    }
    state.counters["parallel_ms"] = r.aMs;
    state.counters["serial_ms"] = r.bMs;
    state.counters["ratio"] = r.median;
    bench::PrintRatio("thumbnails of 32 templates, parallel fill against serial fill", r, "at most 0.4");
}

// The two run in the order they are registered, so in a full run the wall benchmark is the one
// that writes the photos.
BENCHMARK(BM_WallUpdateAgainstPreviewLoads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TemplateThumbnailsParallelAgainstSerial)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks read TAVOLUX_ROOT from the environment, so it has to be set before they run.
    const std::string root = bench::IsolateEnvironment();
    // The station on the first screen, the wall on the second.
    const std::string screens = root + "screens.json";
    std::ofstream(screens) << R"({"screens":[
 {"name":"m0","x":0,"y":0,"width":1280,"height":720,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"m1","x":1280,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    // Replaces any platform the user has chosen, and must precede QApplication, which loads the
    // platform plugin.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
    QApplication qapp(argc, argv);
    // Has to follow QApplication, which on Unix applies the user's locale; a decimal comma would
    // otherwise end up in the pos_x and scale_x texts.
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
