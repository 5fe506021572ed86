// The demo station end to end, on offscreen Qt with the embedded database
// and the JPEG-file printer, measured in one run:
//  - from the photo rows committed (by the acquisition stand-in) to the frame
//    drawn in the slots, against one collector period plus 300 ms. Each row
//    is committed just after a pass of the collector, so it waits nearly a
//    whole period: the worst case;
//  - from a click on print button 0 on an idle station to the file written,
//    against the render alone of the same page at the printer's size (rounds
//    interleave the two sides; medians with their range), once whole and once
//    less the printer manager's pause before it hands the unit out: with one
//    unit every hand-out after the first wraps the rotation and pauses a
//    second, so the whole figure is that second plus the station's own work.
//    The time the click takes (the job stored, the box answered) is given
//    apart.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "app/Profile.h"
#include "app/ProfileKeys.h"
#include "controls/ButtonST.h"
#include "controls/SpoolerDlg.h"
#include "image/JpegCodec.h"
#include "image/ImageFile.h"
#include "image/IplImage.h"
#include "page/MatrimonioTreeNode.h"
#include "page/TemplateXml.h"
#include "platform/registry/RegistryStore.h"
#include "platform/threads/Clock.h"
#include "platform/ui/OperatorPrompt.h"
#include "render/PrintRenderer.h"
#include "station/ChildView.h"
#include "station/CtrlBar.h"
#include "station/MainFrame.h"
#include "station/TavoluxApp.h"

using namespace tvx;
using namespace tvx::station;
using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;

namespace {

constexpr double kCollectorPeriodMs = 5000;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Serves the UI until done() or the time runs out; whether done() came true.
bool ServeUntil(const std::function<bool()>& done, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Starts a program (argv[0] its path); its output comes through *out.
pid_t Spawn(const std::vector<std::string>& argv, int* out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    *out = fds[0];
    return pid;
}

int Finish(pid_t pid, int out)
{
    char buf[256];
    while (read(out, buf, sizeof buf) > 0) {
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the acquisition stand-in for one frame; the moment it reported the
// frame's rows written (they are committed then).
bool AcquireFrame(Clock::time_point& committed)
{
    int out = -1;
    const pid_t pid = Spawn({TAVOLUX_ACQUIRE_EXE, "--frames", "1"}, &out);
    if (pid < 0)
        return false;
    std::string said;
    char c;
    while (read(out, &c, 1) == 1) {
        said += c;
        if (c == '\n' && said.find("written") != std::string::npos)
            break;
    }
    committed = Clock::now();
    return Finish(pid, out) == 0 && said.find("written") != std::string::npos;
}

size_t PrintedFiles(const std::string& folder)
{
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : fsys::directory_iterator(folder, ec))
        n += e.path().extension() == ".jpg";
    return n;
}

struct Station {
    std::unique_ptr<registry::RegistryStore> store;
    std::unique_ptr<CTavoluxApp> app;
    std::shared_ptr<ui::ScriptedOperatorPrompt> prompt;
    CMainFrame* frame = nullptr;
    std::string printOut;
};

bool StartStation(Station& s, const std::string& root)
{
    int out = -1;
    const pid_t seed = Spawn({TAVOLUX_SEED_EXE, root + "program"}, &out);
    if (seed < 0 || Finish(seed, out) != 0)
        return false;
    s.store = std::make_unique<registry::RegistryStore>(std::getenv("TAVOLUX_REGISTRY"));
    s.app = std::make_unique<CTavoluxApp>(s.store.get());
    s.app->SetRegistryKey("Orvenda");
    s.app->SetAppName("Tavolux");
    if (!s.app->InitInstance())
        return false;
    s.prompt = std::make_shared<ui::ScriptedOperatorPrompt>();
    s.prompt->AnswerWhenContains("Confermi", ui::PromptAnswer::Yes);
    s.prompt->AnswerWhenContains("Eliminare", ui::PromptAnswer::No);
    ui::OperatorPrompt::Install(s.prompt);
    s.frame = s.app->MainFrame();
    s.printOut = root + "PrintOut/";
    return s.frame && s.frame->CurrentDocument();
}

Station g_station;

void PrintFigure(const char* label, std::vector<double> values, double limit)
{
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    std::printf("%s: ratio %.3f (range %.3f..%.3f over %zu rounds; median %.0f ms against %.0f ms) (target at most 1)\n",
                label, median / limit, values.front() / limit, values.back() / limit, values.size(), median, limit);
    std::fflush(stdout);
}

void BM_PhotoRowToSlots(benchmark::State& state)
{
    Station& s = g_station;
    CChildView* view = s.frame->MainView();
    std::vector<double> latencies, afterPass;
    int rounds = 5;
    if (const char* env = std::getenv("TVX_BENCH_ROUNDS"); env && std::atoi(env) > 0)
        rounds = std::atoi(env);
    for (auto _ : state) {
        // A first frame marks a pass of the collector.
        Clock::time_point committed;
        if (!AcquireFrame(committed)) {
            state.SkipWithError("the acquisition stand-in failed");
            return;
        }
        long frames = 1;
        if (!ServeUntil([&] { return s.frame->ControlBar()->AcquiredText() == QString::number(frames); }, 15000)) {
            state.SkipWithError("the first frame did not reach the control bar");
            return;
        }
        for (int r = 0; r < rounds; ++r) {
            const auto pass = Clock::now();
            if (!AcquireFrame(committed)) {
                state.SkipWithError("the acquisition stand-in failed");
                return;
            }
            ++frames;
            if (!ServeUntil([&] { return s.frame->ControlBar()->AcquiredText() == QString::number(frames); }, 15000)) {
                state.SkipWithError("a frame did not reach the control bar");
                return;
            }
            // The operator's choice of the new frame, then its first drawing.
            const int draws = view->DrawCount();
            s.frame->ShowFrameNumber(static_cast<int>(frames));
            if (!ServeUntil([&] { return view->DrawCount() > draws; }, 5000)) {
                state.SkipWithError("the view did not draw the frame");
                return;
            }
            const auto shown = Clock::now();
            latencies.push_back(Ms(committed, shown));
            afterPass.push_back(Ms(pass, committed));
        }
    }
    PrintFigure("photo rows committed to the frame drawn in the slots, against one collector period + 300 ms",
                latencies, kCollectorPeriodMs + 300);
    // What the station adds to the collector's wait: the latency less the
    // rest of the period after the commit.
    std::vector<double> added;
    for (size_t r = 0; r < latencies.size(); ++r)
        added.push_back(latencies[r] - (kCollectorPeriodMs - afterPass[r]));
    std::sort(added.begin(), added.end());
    std::sort(afterPass.begin(), afterPass.end());
    std::printf("  (each row committed %.0f..%.0f ms after the pass before it was seen; the station's own share, "
                "read, frame list, slots and first drawing: median %.0f ms, range %.0f..%.0f, against 300 ms)\n",
                afterPass.front(), afterPass.back(), added[added.size() / 2], added.front(), added.back());
}

void BM_PrintButtonToFile(benchmark::State& state)
{
    Station& s = g_station;
    const std::string page = treeNode::WritePageText(*s.frame->CurrentDocument());
    controls::CButtonST* button = s.frame->ControlBar()->Button(CCtrlBar::IDC_PRINT0);
    auto* dialog = s.frame->SpoolerWindow() ? dynamic_cast<controls::CSpoolerDlg*>(s.frame->SpoolerWindow()->Window())
                                            : nullptr;
    if (!dialog) {
        state.SkipWithError("the station has no spooler window");
        return;
    }
    printers::CPrinterMgr& manager = dialog->Spooler().PrinterManager();
    std::vector<double> clicks, pauses;
    bool failed = false;
    const auto printOnce = [&] {
        const size_t before = PrintedFiles(s.printOut);
        const uint64_t clickMs = threads::Clock::System().SteadyMs();
        const auto t0 = Clock::now();
        button->click();
        clicks.push_back(Ms(t0, Clock::now()));
        failed = !ServeUntil([&] { return PrintedFiles(s.printOut) > before; }, 30000) || failed;
        // The pause of the hand-out that gave the unit for this print, as far
        // as it fell after the click.
        const printers::CPrinterMgr::HandOutTiming h = manager.LastHandOut();
        pauses.push_back(h.returnedMs >= clickMs ? static_cast<double>(std::min(h.pausedMs, h.returnedMs - clickMs))
                                                 : 0.0);
    };
    // Each print starts on an idle station: the loop waits for work, with no
    // pause of the manager under way (it pauses after each print it starts).
    const auto idle = [&] {
        ServeUntil(
            [&, quietSince = Clock::now()]() mutable {
                if (manager.Pausing())
                    quietSince = Clock::now();
                return Ms(quietSince, Clock::now()) > 100;
            },
            5000);
    };
    const bench::Timed print(printOnce, idle);
    // The same print, less the printer manager's pause: with one unit, every
    // hand-out after the first wraps the rotation and pauses a second first.
    const bench::Timed printLessPause(printOnce, idle, [&] { return pauses.back(); });
    image::CIplImage out;
    const bench::Timed render([&] {
        failed = !render::GlobalPrintRenderer().RenderPage(page, out, 2400) || failed;
    });
    // The print thread's own work without the queue: the render and the file
    // as the JPEG-file printer writes it.
    const std::string sheet = fsys::temp_directory_path() / ("bench-e2e-" + std::to_string(getpid()) + ".jpg");
    const bench::Timed renderAndWrite([&] {
        failed = !render::GlobalPrintRenderer().RenderPage(page, out, 2400) || failed;
        failed = !image::SaveJpegInStrips(out, sheet, 90, false) || failed;
    });
    bench::RatioFigure againstRender, lessPauseAgainstRender, againstWork;
    for (auto _ : state) {
        againstRender = bench::InterleavedRatio(print, render, 5);
        lessPauseAgainstRender = bench::InterleavedRatio(printLessPause, render, 5);
        againstWork = bench::InterleavedRatio(print, renderAndWrite, 5);
    }
    std::error_code ec;
    fsys::remove(sheet, ec);
    if (failed) {
        state.SkipWithError("a print or a render failed");
        return;
    }
    bench::PrintRatio("print button 0 to the file written against the render alone of the page", againstRender,
                      "at most 1.5");
    bench::PrintRatio("the same, less the printer manager's pause before the hand-out, against the render alone",
                      lessPauseAgainstRender, "at most 1.5");
    bench::PrintRatio("print button 0 to the file written against the render and the file write alone", againstWork);
    std::sort(clicks.begin(), clicks.end());
    std::sort(pauses.begin(), pauses.end());
    std::printf("  (the click itself, job stored and box answered: median %.1f ms; the manager's pause in a print: "
                "median %.0f ms, range %.0f..%.0f; waiting in the path, the median print less the render and "
                "write: %.0f ms)\n",
                clicks[clicks.size() / 2], pauses[pauses.size() / 2], pauses.front(), pauses.back(),
                againstWork.aMs - againstWork.bMs);
}

BENCHMARK(BM_PhotoRowToSlots)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrintButtonToFile)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const std::string root = bench::IsolateEnvironment() + "root/";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The file printer is the only printer: no CUPS scheduler lends a queue.
    setenv("CUPS_SERVER", (root + "no-cups.sock").c_str(), 1);
    QApplication qapp(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!StartStation(g_station, root)) {
        std::fprintf(stderr, "bench_e2e: the demo station did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_station.frame->OnCommand(CMainFrame::ID_FILE_CLOSE);
    ServeUntil([] { return !g_station.frame->isVisible(); }, 10000);
    const int code = g_station.app->ExitInstance();
    g_station.app.reset();
    return code;
}
