// A process that installs the crash handler and then fails in the way its
// first argument names; the crash tests watch how it ends.

#include "platform/crash/CrashHandler.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace {
volatile int* g_nowhere = nullptr;
int g_zero = 0;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 64;
    tvx::crash::InstallCrashHandler(argv[2]);
    const char* mode = argv[1];
    if (std::strcmp(mode, "segv") == 0)
        return *g_nowhere;
    if (std::strcmp(mode, "abort") == 0)
        std::abort();
    if (std::strcmp(mode, "fpe") == 0)
        std::raise(SIGFPE);
    if (std::strcmp(mode, "thread-exception") == 0) {
        std::thread t([] { throw std::runtime_error("escaped"); });
        t.join();
    }
    // "concurrent-<kind>": this thread faults at once, and a second thread
    // fails as <kind> ("segv", "abort", "exception") while the first one's
    // report is still being written.
    if (const std::string_view m = mode; m.starts_with("concurrent-")) {
        const std::string_view kind = m.substr(11);
        std::thread second([kind] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (kind == "segv")
                g_zero = *g_nowhere;
            else if (kind == "abort")
                std::abort();
            else
                throw std::runtime_error("escaped");
        });
        second.detach();
        return *g_nowhere;
    }
    if (std::strcmp(mode, "clean") == 0)
        return 0;
    return 65 + g_zero;
}
