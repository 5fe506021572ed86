#pragma once
// A program the station starts and keeps an eye on (the layout editor): an
// argument vector (never a shell), extra environment variables, and whether
// it still runs. The station never ends it.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tvx::ipc {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() = default; // the program goes on running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is a path or a name looked up in PATH; env entries are added
    // to (or replace those of) the station's environment. False when it
    // could not be started; a running program is left alone (false too).
    bool Start(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& env = {});
    // True while the program runs; an ended program is reaped.
    bool IsAlive();
    bool Exists() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace tvx::ipc
