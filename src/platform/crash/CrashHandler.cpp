#include "platform/crash/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace tvx::crash {
namespace {

constexpr size_t kPathMax = 4096;
char g_dumpPath[kPathMax];
char g_tempPath[kPathMax];
// The thread writing the report; 0 while none is.
std::atomic<long> g_reporter{0};
static_assert(std::atomic<long>::is_always_lock_free, "used from signal handlers");
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void WriteAll(int fd, const char* data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

void WriteNumber(int fd, unsigned long long value, int base)
{
    char buf[32];
    int pos = sizeof buf;
    do {
        const int digit = static_cast<int>(value % base);
        buf[--pos] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0 && pos > 0);
    if (base == 16)
        WriteText(fd, "0x");
    WriteAll(fd, buf + pos, sizeof buf - pos);
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void CopyFile(int out, const char* path)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        WriteAll(out, buf, static_cast<size_t>(n));
    }
    ::close(in);
}

// Async-signal-safe: open, write, rename, close. backtrace() was warmed up at
// installation so it does not load anything here.
void WriteDump(int sig, const siginfo_t* info, const char* what)
{
    if (g_dumpPath[0] == '\0')
        return;
    const int fd = ::open(g_tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    WriteText(fd, "Tavolux crash report\n");
    WriteText(fd, "signal: ");
    WriteText(fd, SignalName(sig));
    WriteText(fd, " (");
    WriteNumber(fd, static_cast<unsigned long long>(sig), 10);
    WriteText(fd, ")\n");
    if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)) {
        WriteText(fd, "address: ");
        WriteNumber(fd, reinterpret_cast<unsigned long long>(info->si_addr), 16);
        WriteText(fd, "\ncode: ");
        WriteNumber(fd, static_cast<unsigned long long>(info->si_code), 10);
        WriteText(fd, "\n");
    }
    if (what) {
        WriteText(fd, "cause: ");
        WriteText(fd, what);
        WriteText(fd, "\n");
    }
    WriteText(fd, "pid: ");
    WriteNumber(fd, static_cast<unsigned long long>(::getpid()), 10);
    WriteText(fd, "\n\nbacktrace:\n");
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
    WriteText(fd, "\nmemory map:\n");
    CopyFile(fd, "/proc/self/maps");
    ::fsync(fd);
    ::close(fd);
    if (::rename(g_tempPath, g_dumpPath) != 0)
        ::unlink(g_tempPath);
}

[[noreturn]] void Finish() { ::_exit(kCrashExitCode); }

// How long a thread that fails while another one writes the report waits for
// that report before it ends the process itself.
constexpr int kWaitForReporterMs = 10000;

// True when the calling thread is to write the report. A thread that fails
// while another one is writing it waits (the reporter ends the process), and a
// fault inside the report of this very thread ends the process at once.
bool BecomeReporter()
{
    const long self = ::syscall(SYS_gettid);
    long none = 0;
    if (g_reporter.compare_exchange_strong(none, self))
        return true;
    if (none == self)
        Finish();
    for (int waited = 0; waited < kWaitForReporterMs; waited += 10) {
        const timespec slice{0, 10 * 1000 * 1000};
        ::nanosleep(&slice, nullptr);
    }
    Finish();
}

void OnSignal(int sig, siginfo_t* info, void*)
{
    if (BecomeReporter())
        WriteDump(sig, info, nullptr);
    Finish();
}

[[noreturn]] void OnTerminate()
{
    if (BecomeReporter())
        WriteDump(SIGABRT, nullptr, "C++ exception escaped a thread, or std::terminate was called");
    Finish();
}

} // namespace

void InstallThreadSignalStack()
{
    thread_local bool installed = false;
    if (installed)
        return;
    const size_t size = 64 * 1024;
    stack_t ss{};
    ss.ss_sp = std::malloc(size); // lives as long as the thread; threads are few
    if (!ss.ss_sp)
        return;
    ss.ss_size = size;
    ss.ss_flags = 0;
    if (::sigaltstack(&ss, nullptr) == 0)
        installed = true;
}

void InstallCrashHandler(const std::string& dumpPath)
{
    const std::string temp = dumpPath + ".tmp";
    if (temp.size() < kPathMax) {
        std::memcpy(g_dumpPath, dumpPath.c_str(), dumpPath.size() + 1);
        std::memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
    } else {
        g_dumpPath[0] = '\0';
    }
    // backtrace() loads the unwinder on first use; do that now, not in the handler.
    void* warm[2];
    ::backtrace(warm, 2);

    InstallThreadSignalStack();
    struct sigaction sa{};
    sa.sa_sigaction = OnSignal;
    // The handler stays installed and is not blocked while it runs: a second
    // fault, in another thread or inside the report, comes back here and ends
    // the process with the crash code instead of the default action.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    std::set_terminate(OnTerminate);
}

} // namespace tvx::crash
