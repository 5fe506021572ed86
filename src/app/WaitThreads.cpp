#include "app/WaitThreads.h"

#include "platform/threads/Clock.h"

#include <algorithm>
#include <chrono>

namespace tvx::app {

CWaitThreads::CWaitThreads(threads::Clock* clock) : clock_(clock ? clock : &threads::Clock::System()) {}

CWaitThreads::~CWaitThreads() = default;

bool CWaitThreads::Enter()
{
    std::lock_guard lock(mutex_);
    if (running_)
        ++active_;
    return running_;
}

void CWaitThreads::Leave()
{
    {
        std::lock_guard lock(mutex_);
        --active_;
    }
    cv_.notify_all();
}

bool CWaitThreads::IsRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool CWaitThreads::WaitStop(uint32_t ms)
{
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !running_; });
}

void CWaitThreads::SetPump(std::function<void()> pump)
{
    std::lock_guard lock(mutex_);
    pump_ = std::move(pump);
}

void CWaitThreads::Nudge()
{
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
    }
    cv_.notify_all();
}

int CWaitThreads::ActiveCount() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

bool CWaitThreads::StopAndWait(uint32_t ms)
{
    const uint32_t start = clock_->TickCount();
    std::function<void()> pump;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        pump = pump_;
    }
    cv_.notify_all();

    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (active_ <= 0)
                return true;
            const uint32_t elapsed = clock_->TickCount() - start;
            if (elapsed >= ms)
                return false;
            const uint32_t slice = std::min<uint32_t>(50, ms - elapsed);
            cv_.wait_for(lock, std::chrono::milliseconds(slice), [&] { return active_ <= 0 || nudged_; });
            nudged_ = false;
            if (active_ <= 0)
                return true;
        }
        if (pump)
            pump();
    }
}

} // namespace tvx::app
