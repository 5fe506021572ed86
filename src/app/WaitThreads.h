#pragma once
// Registry of the station's stoppable worker threads. Workers register with
// Enter before they start and Leave as they end; they sleep with WaitStop,
// which a stop interrupts, and test IsRunning at the top of each pass. The UI
// thread stops the registry with StopAndWait, which waits a bounded time for
// every registered thread while it keeps serving the UI work (synchronous
// calls, message boxes) that finishing threads need.
//
// Once stopped the registry stays stopped: Enter fails, IsRunning is false and
// WaitStop returns false at once, also for a thread that starts waiting after
// the stop.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tvx::threads { class Clock; }

namespace tvx::app {

class CWaitThreads {
public:
    // clock: time source of StopAndWait's limit (tests pass a virtual one
    // only when the pump advances it); null is the system clock.
    explicit CWaitThreads(threads::Clock* clock = nullptr);
    virtual ~CWaitThreads();
    CWaitThreads(const CWaitThreads&) = delete;
    CWaitThreads& operator=(const CWaitThreads&) = delete;

    // Counts one more thread when running; returns whether it did.
    bool Enter();
    // Every thread counted by Enter calls this exactly once as it ends.
    void Leave();
    bool IsRunning() const;
    // Sleeps up to ms; true when the time ran out (go on), false when the
    // registry is stopped.
    bool WaitStop(uint32_t ms);
    // Stops and waits up to ms for the registered threads. Returns true when
    // every registered thread has left.
    bool StopAndWait(uint32_t ms);

    // Runs the UI's pending work while StopAndWait waits; called at least
    // every 50 ms of the wait and after each Nudge. Set by the application.
    void SetPump(std::function<void()> pump);
    // Tells a waiting StopAndWait that UI work is pending (wires the UI
    // dispatcher's wake-up to the wait).
    void Nudge();

    int ActiveCount() const;

private:
    threads::Clock* clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = true;
    int active_ = 0;
    bool nudged_ = false;
    std::function<void()> pump_;
};

} // namespace tvx::app
