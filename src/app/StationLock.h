#pragma once
// One station process per station root: an exclusive lock on the file
// "Tavolux.lock" in the root, held for as long as the process runs. A second
// process with the same root (so the same settings, print jobs, output
// folders and crash dump) is refused at start-up. The lock ends with the
// process, also when it is killed.

#include <string>

namespace tvx::app {

class StationLock {
public:
    StationLock() = default;
    ~StationLock();
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;

    // Takes the lock of root (a folder ending in '/', made when missing).
    // False with the reason when another process holds it or the file
    // cannot be opened.
    bool Acquire(const std::string& root, std::string& error);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace tvx::app
