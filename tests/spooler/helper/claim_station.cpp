// A station process for the multi-process claim tests: it works on the
// shared tables as the spooler of a station does and reports on stdout.
//
//   claim_station <connection string> <spooler id> pick    print each job it can take, then end
//   claim_station <connection string> <spooler id> hold    take one job, report it and keep it
//   claim_station <connection string> <spooler id> start   the start-up put-back, then end
//
// "Print Claim Timeout" comes from TAVOLUX_CLAIM_TIMEOUT when set. The
// settings store is the one TAVOLUX_REGISTRY names.

#include "app/KeyWinApp.h"
#include "app/Profile.h"
#include "platform/ui/OperatorPrompt.h"
#include "spooler/SpoolerSet.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
class StationApp : public tvx::app::CKeyWinApp {
public:
    int id = -1;
    int SpoolerId() const override { return id; }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 64;
    using namespace tvx;
    StationApp app;
    app.id = std::atoi(argv[2]);
    ui::OperatorPrompt::Install(std::make_shared<ui::ScriptedOperatorPrompt>());
    profile::SetText(profile::database::OdbcDefaultConnection, argv[1]);
    if (const char* t = std::getenv("TAVOLUX_CLAIM_TIMEOUT"))
        profile::SetInt(profile::database::PrintClaimTimeout, std::atoi(t));
    const std::string mode = argv[3];
    if (mode == "start") {
        std::printf("count %ld\n", spooler::CSpoolerSet().ResetInterrupted());
        return 0;
    }
    int idle = 0;
    for (;;) {
        spooler::CSpoolerSet set;
        spooler::CSpoolFoto job;
        const long id = set.PickNextJob(job, 2, "");
        if (id < 0) {
            // A failed pick counts as no job; give up after a few in a row.
            if (mode == "pick" && ++idle < 3)
                continue;
            return mode == "pick" ? 0 : 3;
        }
        idle = 0;
        if (mode == "hold") {
            std::printf("held %ld\n", id);
            std::fflush(stdout);
            for (;;)
                pause();
        }
        std::printf("job %ld\n", id);
        std::fflush(stdout);
        spooler::CSpoolerSet().DeleteJob(id);
    }
}
