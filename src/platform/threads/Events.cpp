#include "platform/threads/Events.h"

namespace tvx::threads {

void ManualResetEvent::Set()
{
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_all();
}

void ManualResetEvent::Reset()
{
    std::lock_guard lock(mutex_);
    signalled_ = false;
    cv_.notify_all();
}

void ManualResetEvent::Pulse()
{
    std::lock_guard lock(mutex_);
    ++pulses_;
    signalled_ = false;
    cv_.notify_all();
}

bool ManualResetEvent::IsSet() const
{
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool ManualResetEvent::Wait(uint32_t ms)
{
    std::unique_lock lock(mutex_);
    const uint64_t pulses = pulses_;
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return signalled_ || pulses_ != pulses; });
}

void ManualResetEvent::WaitForever()
{
    std::unique_lock lock(mutex_);
    const uint64_t pulses = pulses_;
    cv_.wait(lock, [&] { return signalled_ || pulses_ != pulses; });
}

bool ManualResetEvent::WaitReset(uint32_t ms)
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !signalled_; });
}

void AutoResetEvent::Set()
{
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_one();
}

void AutoResetEvent::Reset()
{
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::Wait(uint32_t ms)
{
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return signalled_; }))
        return false;
    signalled_ = false;
    return true;
}

} // namespace tvx::threads
