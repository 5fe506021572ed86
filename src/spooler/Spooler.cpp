#include "spooler/Spooler.h"

#include "app/KeyWinApp.h"
#include "app/Language.h"
#include "app/Profile.h"
#include "app/WaitThreads.h"
#include "image/IplImage.h"
#include "printers/Printer.h"
#include "render/PrintRenderer.h"
#include "spooler/PhotoCode.h"
#include "spooler/PhotoExport.h"
#include "spooler/SpoolerFrame.h"
#include "spooler/SpoolerSet.h"
#include "spooler/StorySet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace tvx::spooler {
namespace {

constexpr int kToneTableId = 9200;
constexpr uint32_t kEveryFamily = 0xFFFFFFFFu;
constexpr uint32_t kWaitSlice = 200;
// The idle wait looks for a stop this often while it waits for a queued job.
constexpr uint32_t kIdleSlice = 50;

void Log(const std::string& text) { std::fprintf(stderr, "tavolux: spooler: %s\n", text.c_str()); }

uint32_t SpoolTimeMs()
{
    const int ms = std::atoi(profile::GetText(profile::print::SpoolTime).c_str());
    return ms > 0 ? static_cast<uint32_t>(ms) : 0;
}

std::vector<long> RequestIds(const PrintRequest& r)
{
    std::vector<long> ids{r.firstId};
    if (r.mode == 1)
        ids.push_back(r.secondId);
    return ids;
}

} // namespace

int DotsPerMillimetre(const std::string& maxRes)
{
    const int d = std::atoi(maxRes.c_str());
    return static_cast<int>(d / 25.4 + 0.5);
}

CSpooler::CSpooler(SpoolerOptions options)
    : clock_(options.clock), manager_(std::move(options.classTable), options.clock)
{
    if (options.createRenderDevice)
        render::GlobalPrintRenderer().CreateDevice();
}

CSpooler::~CSpooler() { Stop(); }

void CSpooler::Stop()
{
    stopping_ = true;
    runGate_.Set();
    std::unique_lock lock(threadsLock_);
    threadsChanged_.wait(lock, [&] { return threads_ == 0; });
}

app::CWaitThreads& CSpooler::Registry() const
{
    app::CKeyWinApp* a = app::AfxGetApp();
    static app::CWaitThreads none;
    return a ? a->ThreadRegistry() : none;
}

int CSpooler::StationSpoolerId() const
{
    app::CKeyWinApp* a = app::AfxGetApp();
    return a ? a->SpoolerId() : -1;
}

bool CSpooler::Running() const { return !stopping_ && Registry().IsRunning(); }

bool CSpooler::Sleep(uint32_t ms, uint64_t queuedSeen)
{
    if (clock_) {
        clock_->SleepMs(ms);
        return Running();
    }
    while (ms > 0) {
        const uint32_t slice = std::min(ms, kIdleSlice);
        if (WaitForQueuedJob(queuedSeen, slice))
            break;  // this station just queued work: no reason to wait on
        if (!Running())
            return false;
        ms -= slice;
    }
    return Running();
}

bool CSpooler::WaitForGate()
{
    while (!runGate_.Wait(kWaitSlice))
        if (!Running())
            return false;
    return Running();
}

bool CSpooler::WaitForUnitsBack()
{
    // A discovery replaces the units: the one a print thread holds would be
    // deleted under it.
    std::unique_lock lock(threadsLock_);
    while (unitsOut_ > 0) {
        threadsChanged_.wait_for(lock, std::chrono::milliseconds(kWaitSlice));
        if (!Running())
            return false;
    }
    return true;
}

bool CSpooler::WaitThreadsEnded(uint32_t ms)
{
    std::unique_lock lock(threadsLock_);
    return threadsChanged_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return threads_ == 0; });
}

void CSpooler::ThreadEnded()
{
    std::lock_guard lock(threadsLock_);
    --threads_;
    threadsChanged_.notify_all();
}

bool CSpooler::StartSpooler(unsigned printCountMessage)
{
    message_ = printCountMessage;
    StartLoop();
    runGate_.Set();
    return loopRunning_;
}

void CSpooler::StartLoop()
{
    if (StationSpoolerId() > 0 || stopping_)
        return;
    // One loop at a time, whoever starts it (the window, a restart).
    bool expected = false;
    if (!loopRunning_.compare_exchange_strong(expected, true))
        return;
    if (!Registry().Enter()) {
        loopRunning_ = false;
        return;
    }
    {
        std::lock_guard lock(threadsLock_);
        ++threads_;
    }
    try {
        std::thread(&CSpooler::LoopThread, this).detach();
    } catch (const std::system_error& e) {
        Log(std::string("the loop thread cannot start: ") + e.what());
        loopRunning_ = false;
        Registry().Leave();
        ThreadEnded();
    }
}

long CSpooler::CountJobs(bool reset)
{
    CSpoolerSet set;
    if (StationSpoolerId() <= 0 && reset)
        return set.ResetInterrupted();
    return set.CountQueued();
}

long CSpooler::PickJob(CSpoolFoto& job, int mediaCode)
{
    CSpoolerSet set;
    return set.PickNextJob(job, mediaCode, "");
}

bool CSpooler::RenderPage(const std::string& pageText, image::CIplImage& output, int longSide)
{
    return render::GlobalPrintRenderer().RenderPage(pageText, output, longSide);
}

int CSpooler::LoopThread(CSpooler* s)
{
    bool failed = false;
    try {
        s->Loop();
    } catch (const std::exception& e) {
        failed = true;
        Log(std::string("the loop stopped on an error and starts again: ") + e.what());
    } catch (...) {
        failed = true;
        Log("the loop stopped on an error and starts again");
    }
    // Whatever the loop held and did not hand to a print thread goes back:
    // the unit it had taken, the split job waiting for a partner, a job
    // picked just before the error.
    s->ReleasePrinterInHand();
    s->GiveBackInHand();
    s->Registry().Leave();
    s->loopRunning_ = false;
    // Started again as StartSpooler would, but the gate stays as it is: a
    // spooler window open meanwhile keeps the loop waiting.
    if (failed && s->Sleep(SpoolTimeMs(), QueuedJobsCount()))
        s->StartLoop();
    s->ThreadEnded();
    return 0;
}

void CSpooler::ReleasePrinterInHand()
{
    if (printerInHand_) {
        printerInHand_->Unlock();
        printerInHand_ = nullptr;
    }
}

void CSpooler::GiveBackInHand()
{
    held_.reset();
    if (inHand_.empty())
        return;
    CSpoolerSet set;
    set.ReturnClaimed(inHand_, JobQueued);
    inHand_.clear();
}

void CSpooler::Loop()
{
    if (StationSpoolerId() > 0)
        return;
    if (!WaitForUnitsBack())
        return;
    manager_.SetTypeMask(kEveryFamily);
    manager_.SetFrame(frame_.load());
    printerCount_ = manager_.Rescan();

    while (Running()) {
        printers::CPrinter* printer = manager_.GetFreePrinter();
        if (!printer)
            break;
        printerInHand_ = printer;
        if (!Running())
            break;
        int mm = 0;
        const int code = printer->GetMedia(nullptr, &mm);
        CSpoolFoto job;
        // Counted before the pick: a job queued while the pick runs ends the
        // wait that follows it.
        const uint64_t queuedSeen = QueuedJobsCount();
        const long id = PickJob(job, code);
        if (id < 0) {
            ReleasePrinterInHand();
            if (!Sleep(SpoolTimeMs(), queuedSeen) || !WaitForGate())
                break;
            continue;
        }
        inHand_.push_back(id);
        const int copies = JobCopies(job.m_copies);
        if (printers::PaperMaskIsSplit(static_cast<uint32_t>(job.m_paperMask))) {
            if (!held_) {
                auto request = std::make_unique<PrintRequest>();
                request->printer = printer;
                request->first = job;
                request->firstId = id;
                if (copies > 1) {
                    request->first.m_copies = WithCopies(job.m_copies, copies / 2);
                    request->mode = 2;
                    if (copies % 2) {
                        CSpoolFoto rest = job;
                        rest.m_copies = WithCopies(job.m_copies, 1);
                        rest.m_priority = 0;
                        request->requeue = rest;
                    }
                    StartRequest(std::move(request));
                } else {
                    // Waits for a partner; it holds no printer meanwhile.
                    request->printer = nullptr;
                    held_ = std::move(request);
                    ReleasePrinterInHand();
                }
            } else {
                std::unique_ptr<PrintRequest> request = std::move(held_);
                request->second = job;
                request->secondId = id;
                request->printer = printer;
                request->mode = 1;
                if (copies > 1) {
                    CSpoolFoto rest = job;
                    rest.m_copies = WithCopies(job.m_copies, copies - 1);
                    rest.m_priority = 0;
                    request->requeue = rest;
                }
                StartRequest(std::move(request));
            }
        } else {
            auto request = std::make_unique<PrintRequest>();
            request->printer = printer;
            request->first = job;
            request->firstId = id;
            request->mode = 0;
            StartRequest(std::move(request));
        }
        if (!WaitForGate())
            break;
    }
}

void CSpooler::StartRequest(std::unique_ptr<PrintRequest> request)
{
    const std::vector<long> ids = RequestIds(*request);
    PrintRequest* raw = request.get();
    if (Registry().Enter()) {
        if (Launch(raw)) {
            request.release();
            printerInHand_ = nullptr;
            std::erase_if(inHand_, [&](long id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
            return;
        }
        Registry().Leave();
    }
    // Not printed now: the unit and the jobs go back.
    ReleasePrinterInHand();
    CSpoolerSet set;
    set.ReturnClaimed(ids, JobQueued);
    std::erase_if(inHand_, [&](long id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
}

bool CSpooler::Launch(PrintRequest* request)
{
    {
        std::lock_guard lock(threadsLock_);
        ++threads_;
        ++unitsOut_;
    }
    try {
        std::thread(&CSpooler::StartPrint, this, request).detach();
        return true;
    } catch (const std::system_error& e) {
        Log(std::string("a print thread cannot start: ") + e.what());
        std::lock_guard lock(threadsLock_);
        --threads_;
        --unitsOut_;
        threadsChanged_.notify_all();
        return false;
    }
}

int CSpooler::StartPrint(CSpooler* s, PrintRequest* raw)
{
    std::unique_ptr<PrintRequest> request(raw);
    try {
        s->Print(*request);
    } catch (const std::exception& e) {
        if (!request->printed)
            s->PrintFailed(*request, std::string("error: ") + e.what());
    } catch (...) {
        if (!request->printed)
            s->PrintFailed(*request, "error");
    }
    request->printer->Unlock();
    {
        std::lock_guard lock(s->threadsLock_);
        --s->unitsOut_;
        s->threadsChanged_.notify_all();
    }
    request.reset();
    s->Registry().Leave();
    s->ThreadEnded();
    return 0;
}

void CSpooler::PrintFailed(PrintRequest& request, const std::string& why)
{
    // The rows stay where they are in the queue, paused, for the operator
    // to resume in the spooler window; nothing is counted.
    CSpoolerSet set;
    const long returned = set.ReturnClaimed(RequestIds(request), JobPaused);
    std::string name;
    try {
        name = request.printer->GetName();
    } catch (...) {
    }
    Log("print of job " + std::to_string(request.firstId) +
        (request.mode == 1 ? " and " + std::to_string(request.secondId) : std::string()) + " failed (" + why +
        "); " + std::to_string(returned) + " row(s) paused");
    manager_.ShowMessage(app::TranslateText("Stampa non riuscita: il lavoro resta nello spooler in pausa"),
                         printers::kMsgNotice, name);
}

bool CSpooler::Print(PrintRequest& r)
{
    printers::CPrinter& printer = *r.printer;
    const int dpmm = DotsPerMillimetre(profile::GetText(profile::print::MaxResWindowsPrinter));
    printers::MediaInfo info;
    int mm = 0;
    const int code = printer.GetMedia(&info, &mm);
    int longSide, shortSide;
    if (mm) {
        const bool wide = info.widthPx > info.heightPx;
        longSide = (wide ? info.widthMm : info.heightMm) * dpmm;
        shortSide = (wide ? info.heightMm : info.widthMm) * dpmm;
    } else {
        longSide = std::max(info.widthPx, info.heightPx);
        shortSide = std::min(info.widthPx, info.heightPx);
    }

    image::CIplImage a, b;
    auto render = [&](const CSpoolFoto& job, image::CIplImage& out, int side) {
        if (!RenderPage(job.m_page, out, side) || !out.IsValid() || out.GetWidth() <= 0 || out.GetHeight() <= 0)
            return false;
        if (job.m_codeLayout != 0)
            ExportPhotoWithCode(out, job, RandomPhotoNumber());
        return true;
    };
    const bool rendered = r.mode == 1 ? render(r.second, a, shortSide) && render(r.first, b, shortSide)
                                      : render(r.first, a, longSide);
    if (!rendered) {
        PrintFailed(r, "the page could not be rendered");
        return false;
    }
    if (!Running()) {
        // The station stops before the sheet went to the printer: the job
        // goes back to the queue for the next start (or another station), so
        // the close never ends the process under a print it let begin.
        CSpoolerSet set;
        const long returned = set.ReturnClaimed(RequestIds(r), JobQueued);
        Log("the station stops: job " + std::to_string(r.firstId) + " is not printed; " + std::to_string(returned) +
            " row(s) queued again");
        return false;
    }
    a.ResetRoi(0);

    const long word = r.first.m_copies;
    printer.SetJobParams(JobCopies(word), 0, 0, 0, JobFinish(word), kToneTableId);
    const int fit = JobFit(word);
    const int mirror = r.first.m_mirror ? 1 : 0;
    int n = 0;
    switch (r.mode) {
    case 0: n = printer.PrintPage(a, fit, printers::kRotateByOrientation, 1, mirror); break;
    case 1: n = printer.PrintSplit(a, b, fit, printers::kRotateByOrientation, 1, mirror); break;
    default: n = printer.PrintSplit(a, a, fit, printers::kRotateByOrientation, 1, mirror); break;
    }
    if (n <= 0) {
        PrintFailed(r, "the printer printed nothing");
        return false;
    }
    r.printed = true;

    // The sheet is counted before its rows go: a station that dies between
    // the two leaves the rows in print, so they are printed (and counted)
    // again at its next start, and "Story" never misses a sheet that left the
    // printer. The other order would lose the count of that sheet.
    const uint32_t format = static_cast<uint32_t>(code) | (mm ? 1u << 30 : 0u) | (r.mode != 0 ? 1u << 31 : 0u);
    const long formatCode = static_cast<int32_t>(format);
    const long pictures = r.mode == 0 ? n : 2L * n;
    {
        CStorySet story;
        if (r.mode == 1) {
            story.AddCountsForOperators(r.first.m_operator, 0, n, formatCode, r.first.m_product, false);
            story.AddCountsForOperators(r.second.m_operator, 0, n, formatCode, r.second.m_product, false);
        } else {
            story.AddCountsForOperators(r.first.m_operator, 0, pictures, formatCode, r.first.m_product, false);
        }
    }
    {
        CSpoolerSet set;
        if (r.requeue)
            set.AddJob(*r.requeue, false);
        set.DeleteJob(r.firstId);
        if (r.mode == 1)
            set.DeleteJob(r.secondId);
    }
    const unsigned message = message_.load();
    ISpoolerFrame* frame = frame_.load();
    if (message != 0 && frame)
        frame->SendFrameMessage(message, static_cast<uintptr_t>(pictures), 0);
    return true;
}

} // namespace tvx::spooler
