#include "platform/threads/Clock.h"

#include <thread>

namespace tvx::threads {

Clock& Clock::System()
{
    static SystemClock clock;
    return clock;
}

uint64_t SystemClock::SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t SystemClock::TickCount() { return static_cast<uint32_t>(SteadyMs()); }

std::time_t SystemClock::Now() { return std::time(nullptr); }

void SystemClock::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace tvx::threads
