#pragma once
// The print spooler of a station whose "Spooler ID" is 0 or less: one loop
// thread hands each free printer the next queued job its loaded paper
// allows, pairs split jobs two to a sheet, and starts one print thread per
// sheet job. A print thread renders the job's page at the printer's
// resolution, marks it with its photo code when asked, prints it, deletes
// the job's rows, counts the sheets in "Story" and tells the main frame how
// many pictures were printed.
//
// The loop waits behind the run gate after every pass: the spooler window
// closes the gate while it is open, so no job starts meanwhile (print
// threads already started go on). The loop sleeps "Spool Time" when there is
// nothing to print, unless this process queues a job meanwhile, and does not
// wait between jobs. Both kinds of thread are registered in the application's
// thread registry.
//
// A print thread whose station stops while it renders sends nothing: its
// rows go back to the queue. A sheet already sent is printed and counted.
//
// A print that fails (render failed, nothing printed, an exception) keeps its
// rows: they go from printing to paused, so the operator resumes them in the
// spooler window, and the operator is told once. After an exception the
// loop starts again, putting back into the queue only the jobs it held
// itself (never those a print thread is printing), and it never rediscovers
// the printers while a print thread holds one.
//
// The object is owned by the spooler window's owner; it holds the printer
// manager, which owns the units for the object's life.

#include "platform/threads/Events.h"
#include "spooler/CustomPrinterMgr.h"
#include "spooler/SpoolFoto.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tvx::app { class CWaitThreads; }
namespace tvx::image { class CIplImage; }
namespace tvx::printers { class CPrinter; }

namespace tvx::spooler {

class ISpoolerFrame;

// One print thread's work, made by the loop and owned by the print thread.
struct PrintRequest {
    printers::CPrinter* printer = nullptr;  // handed out locked
    CSpoolFoto first;
    CSpoolFoto second;  // mode 1
    long firstId = -1;
    long secondId = -1;  // mode 1
    // 0 one job on a sheet; 1 two split jobs on the two halves of a sheet;
    // 2 one split job twice on a sheet.
    long mode = 0;
    // The copies of a split job that this sheet does not print, queued again
    // (copies as given, priority 0) once the sheet has printed.
    std::optional<CSpoolFoto> requeue;
    // Set once the printer printed the sheet: from then on it is no failure.
    bool printed = false;
};

// The copies word of a job: copies in bits 0-15, finish in bit 16, fit 5
// when any of bits 17-19 is set, else 1.
inline int JobCopies(long word) { return static_cast<int>(word & 0xFFFF); }
inline int JobFinish(long word) { return static_cast<int>((word >> 16) & 1); }
inline int JobFit(long word) { return (word & (7L << 17)) ? 5 : 1; }
inline long WithCopies(long word, int copies) { return (word & ~0xFFFFL) | (copies & 0xFFFF); }

// Dots per millimetre of a "Max Res Windows Printer" text (300 gives 12).
int DotsPerMillimetre(const std::string& maxRes);

struct SpoolerOptions {
    // The driver classes the manager loads and discovers.
    std::vector<std::string> classTable = printers::CPrinterMgr::DefaultClassTable();
    // Time of the loop's waits and of the manager's hand-out pauses; null is
    // the real clock (waits that a stop interrupts). With a clock of its own
    // the loop sleeps on that clock.
    threads::Clock* clock = nullptr;
    // Creates the print renderer's device at construction (without it every
    // render fails).
    bool createRenderDevice = true;
};

class CSpooler {
public:
    explicit CSpooler(SpoolerOptions options = {});
    // Stops the loop and waits for every thread this object started.
    virtual ~CSpooler();
    CSpooler(const CSpooler&) = delete;
    CSpooler& operator=(const CSpooler&) = delete;

    // Stores the print-count message (0: none is sent); on a spooling station
    // starts the loop when it is not running and the registry admits it;
    // always opens the run gate. Returns whether the loop runs.
    bool StartSpooler(unsigned printCountMessage);
    void ResumeLoop() { runGate_.Set(); }
    void PauseLoop() { runGate_.Reset(); }
    // With reset on a spooling station, jobs this station left printing go
    // back to the queue first. The number of this station's rows.
    long CountJobs(bool reset);

    // The frame that receives the print count and the manager's texts.
    void SetFrame(ISpoolerFrame* frame) { frame_.store(frame); }
    CCustomPrinterMgr& PrinterManager() { return manager_; }
    threads::ManualResetEvent& RunGate() { return runGate_; }
    int PrinterCount() const { return printerCount_.load(); }
    bool IsLoopRunning() const { return loopRunning_.load(); }
    unsigned PrintCountMessage() const { return message_.load(); }
    // Print threads running now (each holds a unit).
    int PrintThreadCount() const
    {
        std::lock_guard lock(threadsLock_);
        return unitsOut_;
    }

    // Ends the loop at its next check and waits for every thread this object
    // started (the destructor does it too; a derived class whose overrides
    // the threads call does it in its own destructor).
    void Stop();
    // Waits up to ms until no thread of this object runs; true when none does.
    bool WaitThreadsEnded(uint32_t ms);

    // Thread entries.
    static int LoopThread(CSpooler* spooler);
    static int StartPrint(CSpooler* spooler, PrintRequest* request);

protected:
    // The table and renderer the threads use (tests observe them).
    virtual long PickJob(CSpoolFoto& job, int mediaCode);
    virtual bool RenderPage(const std::string& pageText, image::CIplImage& output, int longSide);
    // The loop's work on its thread; exceptions escape to LoopThread.
    void Loop();

private:
    // The print thread's work; returns whether the sheet was printed.
    bool Print(PrintRequest& request);
    void PrintFailed(PrintRequest& request, const std::string& why);
    void StartLoop();
    void StartRequest(std::unique_ptr<PrintRequest> request);
    bool Launch(PrintRequest* request);
    void GiveBackInHand();
    void ReleasePrinterInHand();
    bool Running() const;
    // Sleeps ms, or less when a stop comes or, on the real clock, when this
    // process queues a job after the queued-job count was queuedSeen.
    bool Sleep(uint32_t ms, uint64_t queuedSeen);
    bool WaitForGate();
    bool WaitForUnitsBack();
    void ThreadEnded();
    app::CWaitThreads& Registry() const;
    int StationSpoolerId() const;

    threads::Clock* clock_;
    CCustomPrinterMgr manager_;
    threads::ManualResetEvent runGate_{false};
    std::atomic<bool> loopRunning_{false};
    std::atomic<int> printerCount_{0};
    std::atomic<unsigned> message_{0};
    std::atomic<ISpoolerFrame*> frame_{nullptr};
    std::atomic<bool> stopping_{false};

    // Loop thread only: the split job waiting for its partner, the ids the
    // loop claimed and has not handed to a print thread, the unit it holds.
    std::unique_ptr<PrintRequest> held_;
    std::vector<long> inHand_;
    printers::CPrinter* printerInHand_ = nullptr;

    // Threads alive and units held by print threads.
    mutable std::mutex threadsLock_;
    std::condition_variable threadsChanged_;
    int threads_ = 0;
    int unitsOut_ = 0;
};

} // namespace tvx::spooler
