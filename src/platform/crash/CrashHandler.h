#pragma once
// The station's crash report: on a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) or a C++ exception that escapes any thread, write a short
// report to the dump path and end the process with exit code 2.
//
// The report holds the signal, the faulting address, a backtrace and the
// memory map of the process, never settings or other memory contents. It is
// written with async-signal-safe calls only, on an alternate signal stack, to
// a temporary file that then replaces the dump (mode 0600). The dump folder is
// never created: when it is missing no dump is written.

#include <string>

namespace tvx::crash {

// Installs the handlers for the whole process. dumpPath is the full path of
// the dump file; it is copied now, so the handler allocates nothing later.
// Also installs the alternate signal stack of the calling thread.
void InstallCrashHandler(const std::string& dumpPath);

// Gives the calling thread its own alternate signal stack (a stack overflow
// on a worker thread can still be reported). Threads the station starts call
// it; it is cheap and idempotent per thread.
void InstallThreadSignalStack();

// Exit code of every crash path.
inline constexpr int kCrashExitCode = 2;

} // namespace tvx::crash
