// A process that installs the crash handler and then fails in the way its
// first argument names; the crash tests watch how it ends.

#include "platform/crash/CrashHandler.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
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
    if (std::strcmp(mode, "clean") == 0)
        return 0;
    return 65 + g_zero;
}
