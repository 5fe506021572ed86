// The print path of the spooler: the time of one job from its claim to its
// counted "Story" row, printed with the JPEG-file printer, against the render
// alone of the same page at the same size in the same run. Both sides run
// once untimed first. A round queues a job, lets the spooler claim, render,
// print, delete and count it, then renders the page alone; rounds take turns
// so both sides see the machine alike, and the median ratio (print path /
// render) is reported with its range. It must stay at or below 1.15. The
// file printer's own share (its colour-adjusted copy, when the colours are
// adjusted, and its JPEG file) is timed apart, so the spooler's part shows as
// the ratio of the path to render plus file print.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "image/IplImage.h"
#include "page/PrintDocument.h"
#include "platform/threads/Clock.h"
#include "platform/ui/OperatorPrompt.h"
#include "printers/FilePrt.h"
#include "printers/Printer.h"
#include "render/PrintRenderer.h"
#include "spooler/Spooler.h"
#include "spooler/SpoolerFrame.h"
#include "spooler/SpoolerSet.h"

namespace {
using namespace tvx;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;

// Loop pauses pass in a millisecond each: the loop is ready at once when a
// job arrives, and an idle loop costs little.
class QuickClock final : public threads::Clock {
public:
    uint32_t TickCount() override { return static_cast<uint32_t>(SteadyMs()); }
    uint64_t SteadyMs() override { return threads::Clock::System().SteadyMs(); }
    std::time_t Now() override { return std::time(nullptr); }
    void SleepMs(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

// The spooler with the moment of each claim noted; the frame notes the
// print-count message, sent after the counts.
class TimedSpooler : public spooler::CSpooler, public spooler::ISpoolerFrame {
public:
    explicit TimedSpooler(spooler::SpoolerOptions o) : CSpooler(std::move(o)) { SetFrame(this); }
    ~TimedSpooler() override { Stop(); }
    int ShowSpooler(const std::string&, const std::string*, int) override { return 1; }
    intptr_t SendFrameMessage(unsigned, uintptr_t, intptr_t) override
    {
        std::lock_guard l(m_);
        counted_ = Clock::now();
        ++done_;
        cv_.notify_all();
        return 0;
    }
    // Milliseconds from the claim to the count of the next job; < 0 on a
    // time-out.
    double WaitJob(int before)
    {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, std::chrono::seconds(120), [&] { return done_ > before; }))
            return -1;
        return std::chrono::duration<double, std::milli>(counted_ - claimed_).count();
    }
    int Done()
    {
        std::lock_guard l(m_);
        return done_;
    }

protected:
    long PickJob(spooler::CSpoolFoto& job, int media) override
    {
        const auto t0 = Clock::now();
        const long id = CSpooler::PickJob(job, media);
        if (id >= 0) {
            std::lock_guard l(m_);
            claimed_ = t0;
        }
        return id;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    Clock::time_point claimed_, counted_;
    int done_ = 0;
};

std::string PageText()
{
    const char* c = R"( red="1" green="1" blue="1" brightness="1" contrast="0.5" saturation="1" alpha="1")";
    return std::string(R"(<matrimonio paginacorrente="0" pageWidth="150" pageHeight="100"><pagina>)") +
           R"(<sfondo red="0.9" green="0.8" blue="0.6"/>)" +
           R"(<immagine name="images/OP/1/a.jpg" pos_x="-0.3" pos_y="0.05" scale_x="0.55" scale_y="0.55")" + c +
           "/>" + R"(<immagine name="images/OP/1/b.jpg" pos_x="0.4" pos_y="-0.1" scale_x="0.4" scale_y="0.4")" + c +
           "/></pagina></matrimonio>";
}

bool Setup(std::string& error)
{
    static bool ready = false;
    if (ready)
        return true;
    const std::string root = bench::IsolateEnvironment();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Kept for the life of the process (the renderer's window needs it).
    static int argc = 1;
    static char name[] = "bench_spooler";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    new app::CKeyWinApp();
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    treeNode::RegisterPrintDocumentFactory();
    printers::RegisterPrinterClasses();
    profile::SetText(profile::database::OdbcDefaultConnection,
                     "ODBC;DRIVER=SQLite3;Database=" + root + "print.db;Timeout=5000;JournalMode=WAL");
    profile::SetText(profile::program::DatabasePath, root + "db/");
    std::filesystem::create_directories(root + "db/images/OP/1");
    // Two camera photos with some detail.
    image::CIplImage img;
    for (int n = 0; n < 2; ++n) {
        const int w = n ? 4000 : 6000, h = n ? 6000 : 4000;
        if (!img.Create(w, h, false)) {
            error = "no memory for the photos";
            return false;
        }
        for (int y = 0; y < h; ++y) {
            uint8_t* row = img.GetRowPtr(y);
            for (int x = 0; x < w; ++x) {
                row[3 * x] = static_cast<uint8_t>((x / 23 + n * 40) & 0xFF);
                row[3 * x + 1] = static_cast<uint8_t>((y / 17 + x / 51) & 0xFF);
                row[3 * x + 2] = static_cast<uint8_t>(((x ^ y) >> 4) + n * 30);
            }
        }
        if (!img.Save(root + "db/images/OP/1/" + (n ? "b" : "a") + ".jpg", 2, false, 90)) {
            error = "the photos cannot be written";
            return false;
        }
    }
    ready = true;
    return true;
}

void BM_PrintPathAgainstRender(benchmark::State& state)
{
    std::string error;
    if (!Setup(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    QuickClock clock;
    spooler::SpoolerOptions options;
    options.classTable = {"CFilePrt"};
    options.clock = &clock;
    auto sp = std::make_unique<TimedSpooler>(options);
    render::CPrintRenderer& renderer = render::GlobalPrintRenderer();
    spooler::CSpoolFoto job;
    job.m_page = PageText();
    job.m_operator = "OP1";
    job.m_copies = 1;
    job.m_paperMask = 1 << 15;
    job.m_priority = 200;
    job.m_spoolerId = -1;
    // The file printer's page: 2400 pixels long.
    const int longSide = 2400;
    {
        image::CIplImage warm;
        if (!renderer.RenderPage(job.m_page, warm, longSide)) {
            state.SkipWithError("render failed");
            return;
        }
    }
    sp->StartSpooler(1);
    // Like the render above, the print path runs once untimed first: the
    // first job also pays what a station does once (its first connection and
    // the put-back of dead claims, the output folder, the first print
    // thread), which is no part of the time per job.
    if (!spooler::CSpoolerSet().AddJob(job, false) || sp->WaitJob(0) < 0) {
        state.SkipWithError("the first job was not printed");
        return;
    }
    std::vector<double> ratios, paths, renders, prints, own;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const int before = sp->Done();
            if (!spooler::CSpoolerSet().AddJob(job, false)) {
                state.SkipWithError("job not queued");
                return;
            }
            const double path = sp->WaitJob(before);
            image::CIplImage out;
            const auto t0 = Clock::now();
            const bool ok = renderer.RenderPage(job.m_page, out, longSide);
            const double alone = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (path < 0 || !ok) {
                state.SkipWithError(path < 0 ? "the job was not printed" : "render failed");
                return;
            }
            // The file printer's own share: its copy and JPEG file of the page.
            printers::CFilePrt* unit = printers::CFilePrt::Unit();
            const auto p0 = Clock::now();
            if (unit && unit->TryLock()) {
                unit->SetJobParams(1, 0, 0, 0, 1, 9200);
                unit->PrintPage(out, 1, 2, 1, 0);
                unit->Unlock();
            }
            prints.push_back(std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
            paths.push_back(path);
            renders.push_back(alone);
            own.push_back(path / (alone + prints.back()));
            ratios.push_back(path / alone);
        }
    }
    sp.reset();
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::sort(paths.begin(), paths.end());
    std::sort(renders.begin(), renders.end());
    state.counters["path_ms"] = paths[paths.size() / 2];
    state.counters["render_ms"] = renders[renders.size() / 2];
    state.counters["ratio"] = median;
    std::sort(prints.begin(), prints.end());
    state.counters["file_print_ms"] = prints[prints.size() / 2];
    std::printf("print path (claim to counted row, JPEG-file printer, 2400 px) against the render alone: median "
                "%.1f ms / %.1f ms, ratio %.3f (range %.3f .. %.3f over %zu rounds; limit 1.15)\n",
                paths[paths.size() / 2], renders[renders.size() / 2], median, sorted.front(), sorted.back(),
                sorted.size());
    std::sort(own.begin(), own.end());
    state.counters["spooler_ratio"] = own[own.size() / 2];
    std::printf("  of which the JPEG-file printer's copy and file: median %.1f ms; print path against render plus "
                "file print: ratio %.3f (range %.3f .. %.3f): the spooler's own claim, delete and count\n",
                prints[prints.size() / 2], own[own.size() / 2], own.front(), own.back());
    std::error_code ec;
    std::filesystem::remove_all(printers::CFilePrt::OutputFolder(), ec);
}
BENCHMARK(BM_PrintPathAgainstRender)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
