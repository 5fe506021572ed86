#pragma once
// Manual- and auto-reset events (set, reset, pulse, timed waits) on a mutex
// and a condition variable.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tvx::threads {

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool signalled = false) : signalled_(signalled) {}
    void Set();
    void Reset();
    // Releases the threads waiting right now and leaves the event non-signalled.
    void Pulse();
    bool IsSet() const;
    // True when the event was (or became) signalled within ms milliseconds.
    bool Wait(uint32_t ms);
    void WaitForever();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
    uint64_t pulses_ = 0;
};

class AutoResetEvent {
public:
    explicit AutoResetEvent(bool signalled = false) : signalled_(signalled) {}
    // Releases one waiter, or the next one to wait.
    void Set();
    void Reset();
    bool Wait(uint32_t ms);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};

} // namespace tvx::threads
