#pragma once
// The station program as a process of its own, for the tests that start,
// signal and watch real stations: its own root, settings file and readiness
// socket (the station says "READY=1" there, as a service manager would hear
// it). A station still running when its object goes is killed, so a failed
// test never leaves one behind.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tvx::test {

struct StationProcess {
    pid_t pid = -1;
    int notify = -1;
    std::string root;      // ends in '/'
    std::string registry;  // the settings file
    StationProcess() = default;
    StationProcess(StationProcess&& o) noexcept;
    StationProcess& operator=(StationProcess&&) = delete;
    StationProcess(const StationProcess&) = delete;
    ~StationProcess();
};

struct StationLaunch {
    std::string program;     // the station executable
    std::string root;        // created when missing
    std::string registry;
    std::string notifyPath;  // the readiness socket, made here
    // Further variables of the child's environment (QT_QPA_PLATFORM is
    // "offscreen" unless given here).
    std::vector<std::pair<std::string, std::string>> env;
    // The child starts with these signals blocked (pending ones wait until
    // the station unblocks them).
    std::vector<int> blockFirst;
    // When set, receives a pipe's read end on which the child writes a byte
    // just before it runs the program.
    int* startedFd = nullptr;
};

StationProcess StartStationProcess(const StationLaunch& launch);

// True once the station said "READY=1"; false when it ended first or the
// time ran out.
bool WaitUntilStarted(const StationProcess& s, int timeoutMs = 10000);

// The exit code (128 + signal when a signal ended it), or -1 when it still
// runs after timeoutMs.
int WaitExit(StationProcess& s, int timeoutMs = 10000);

} // namespace tvx::test
