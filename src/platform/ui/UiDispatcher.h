#pragma once
// Runs work on the user-interface thread on behalf of worker threads: the
// stand-in for SendMessage/PostMessage to the main frame.
//
// call() blocks until the UI thread ran the function (runs it directly when
// already on the UI thread) and fails fast, returning false, once the
// dispatcher is closing or when no UI thread is attached. post() queues and
// returns. The UI thread runs queued work from Pump(); the Qt binding
// (QtUiBinding.h) wakes it through the Qt event loop, tests may pump by hand.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tvx::ui {

class UiDispatcher {
public:
    UiDispatcher() = default;
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    // The process's dispatcher.
    static UiDispatcher& Instance();

    // Makes the calling thread the UI thread. wake is called (from any thread)
    // after work was queued, so the UI thread gets round to Pump().
    void Attach(std::function<void()> wake);
    // Closing: every waiting and later call() returns false; queued work is dropped.
    void BeginClosing();
    // Back to the unattached state (tests).
    void Detach();

    bool IsUiThread() const;
    bool IsClosing() const;
    bool IsAttached() const;

    bool call(std::function<void()> fn);
    bool post(std::function<void()> fn);

    // On the UI thread: runs the queued work; returns the number of items run.
    int Pump();
    // Waits up to ms for queued work and runs it (UI thread; for pumps that
    // have no event loop, like a test's).
    int WaitAndPump(uint32_t ms);

private:
    struct Task {
        std::function<void()> fn;
        bool done = false;
        bool dropped = false;
    };
    bool enqueue(const std::shared_ptr<Task>& task);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Task>> queue_;
    std::function<void()> wake_;
    std::thread::id uiThread_{};
    bool attached_ = false;
    bool closing_ = false;
};

} // namespace tvx::ui
