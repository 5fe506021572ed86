#pragma once
// The station's sense of time: a steady millisecond tick, the wall clock and
// sleeping. Retry loops, polls and waits take a Clock so that tests can run
// them on virtual time (VirtualClock) in milliseconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace tvx::threads {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds of a steady clock, wrapping at 32 bits like GetTickCount.
    virtual uint32_t TickCount() = 0;
    // Milliseconds of a steady clock, not wrapping.
    virtual uint64_t SteadyMs() = 0;
    // Seconds since the epoch (wall clock).
    virtual std::time_t Now() = 0;
    virtual void SleepMs(uint32_t ms) = 0;

    // The process's real clock.
    static Clock& System();
};

class SystemClock final : public Clock {
public:
    uint32_t TickCount() override;
    uint64_t SteadyMs() override;
    std::time_t Now() override;
    void SleepMs(uint32_t ms) override;
};

// Time that moves only when someone sleeps on it or advances it. Sleeping
// returns at once after moving the time forward.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::time_t wallStart = 1700000000, uint64_t steadyStart = 0)
        : wallStart_(wallStart), steady_(steadyStart) {}
    uint32_t TickCount() override { return static_cast<uint32_t>(steady_.load()); }
    uint64_t SteadyMs() override { return steady_.load(); }
    std::time_t Now() override { return wallStart_ + static_cast<std::time_t>(steady_.load() / 1000); }
    void SleepMs(uint32_t ms) override { Advance(ms); ++sleeps_; }
    void Advance(uint64_t ms) { steady_ += ms; }
    uint64_t Sleeps() const { return sleeps_.load(); }

private:
    std::time_t wallStart_;
    std::atomic<uint64_t> steady_;
    std::atomic<uint64_t> sleeps_{0};
};

} // namespace tvx::threads
