// A spooling station in a process of its own, for the tests that run two
// stations on one database: the JPEG-file printer, fast virtual pauses and
// small pictures, each taking 30 ms, whose width names the job (64 + the number in "job-<n>").
//
// spooler_station <connection> <spooler id> <id min> <id max>
// Station root and settings file come from TAVOLUX_ROOT and TAVOLUX_REGISTRY.
// Prints "claim <name>" and "ready" on standard output; SIGTERM stops it.

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "app/WaitThreads.h"
#include "image/IplImage.h"
#include "platform/threads/Clock.h"
#include "printers/Printer.h"
#include "spooler/PrintClaims.h"
#include "spooler/SharedDatabase.h"
#include "spooler/Spooler.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>

namespace {
using namespace tvx;

class StationApp : public app::CKeyWinApp {
public:
    int id = 0;
    std::string min, max;
    int SpoolerId() const override { return id; }
    std::string SpoolerIdMin() const override { return min; }
    std::string SpoolerIdMax() const override { return max; }
};

// Pauses pass at a fiftieth of their length.
class QuickClock final : public threads::Clock {
public:
    uint32_t TickCount() override { return static_cast<uint32_t>(SteadyMs()); }
    uint64_t SteadyMs() override { return threads::Clock::System().SteadyMs(); }
    std::time_t Now() override { return std::time(nullptr); }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::microseconds(ms * 20)); }
};

class Station : public spooler::CSpooler {
public:
    explicit Station(spooler::SpoolerOptions o) : CSpooler(std::move(o)) {}
    ~Station() override { Stop(); }

protected:
    bool RenderPage(const std::string& page, image::CIplImage& out, int) override
    {
        // A render takes a while: the job is in print meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const int n = std::atoi(page.c_str() + (page.rfind("job-", 0) == 0 ? 4 : 0));
        return out.Create(64 + n, 48, false, true, 90) != 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: spooler_station <connection> <spooler id> <id min> <id max>\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    StationApp app;
    app.id = std::atoi(argv[2]);
    app.min = argv[3];
    app.max = argv[4];
    profile::SetText(profile::database::OdbcDefaultConnection, argv[1]);
    profile::SetText(profile::print::SpoolTime, "200");
    printers::RegisterPrinterClasses();

    QuickClock clock;
    spooler::SpoolerOptions options;
    options.classTable = {"CFilePrt"};
    options.clock = &clock;
    options.createRenderDevice = false;
    auto station = std::make_unique<Station>(options);
    std::printf("claim %s\n", spooler::ClaimInstance().c_str());
    station->CountJobs(true);
    station->StartSpooler(0);
    std::printf("ready\n");
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    app.ThreadRegistry().StopAndWait(10000);
    station.reset();
    return 0;
}
