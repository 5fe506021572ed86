// The thread registry: bounded stop, a stop that stays signalled, and a wait
// that keeps serving the UI work of finishing threads.

#include "app/WaitThreads.h"
#include "platform/ui/UiDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using tvx::app::CWaitThreads;
using Ms = std::chrono::milliseconds;

namespace {
long ElapsedMs(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count());
}
} // namespace

TEST(WaitThreads, StopWithNoThreadReturnsAtOnce)
{
    CWaitThreads registry;
    EXPECT_TRUE(registry.IsRunning());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(registry.StopAndWait(5000));
    EXPECT_LT(ElapsedMs(start), 100);
    EXPECT_FALSE(registry.IsRunning());
}

TEST(WaitThreads, ThreadThatNeverLeavesBoundsTheWait)
{
    CWaitThreads registry;
    ASSERT_TRUE(registry.Enter());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(registry.StopAndWait(300));
    const long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 300 + 50 + 100);
    EXPECT_EQ(registry.ActiveCount(), 1);
    registry.Leave();
}

TEST(WaitThreads, StopReleasesSleepersAndStaysSignalled)
{
    CWaitThreads registry;
    std::atomic<bool> released{false};
    std::atomic<bool> result{true};
    ASSERT_TRUE(registry.Enter());
    std::thread sleeper([&] {
        result = registry.WaitStop(60000);
        released = true;
        registry.Leave();
    });
    std::this_thread::sleep_for(Ms(50));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(registry.StopAndWait(5000));
    EXPECT_LT(ElapsedMs(start), 1000);
    sleeper.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(result);

    // A thread that starts sleeping after the stop is not kept waiting.
    const auto late = std::chrono::steady_clock::now();
    EXPECT_FALSE(registry.WaitStop(60000));
    EXPECT_LT(ElapsedMs(late), 100);
}

TEST(WaitThreads, EnterAfterStopFailsAndLeavesTheCount)
{
    CWaitThreads registry;
    EXPECT_TRUE(registry.WaitStop(10)); // running: a plain timed sleep
    registry.StopAndWait(0);
    EXPECT_FALSE(registry.Enter());
    EXPECT_EQ(registry.ActiveCount(), 0);
    EXPECT_FALSE(registry.IsRunning());
}

// A print thread that sends a synchronous message to the main window while
// the UI thread is inside StopAndWait gets it handled and can leave.
TEST(WaitThreads, WorkerCallingTheUiDuringTheWaitFinishes)
{
    tvx::ui::UiDispatcher dispatcher;
    CWaitThreads registry;
    dispatcher.Attach([&] { registry.Nudge(); });
    registry.SetPump([&] { dispatcher.Pump(); });

    std::atomic<bool> handledOnUi{false};
    std::atomic<bool> callResult{false};
    const auto uiThread = std::this_thread::get_id();
    ASSERT_TRUE(registry.Enter());
    std::thread worker([&] {
        while (registry.WaitStop(1000)) {
        }
        callResult = dispatcher.call([&] { handledOnUi = std::this_thread::get_id() == uiThread; });
        registry.Leave();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(registry.StopAndWait(5000));
    EXPECT_LT(ElapsedMs(start), 1000);
    worker.join();
    EXPECT_TRUE(callResult);
    EXPECT_TRUE(handledOnUi);
    dispatcher.Detach();
}

TEST(UiDispatcher, CallFailsFastOnceClosing)
{
    tvx::ui::UiDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.call([] {})); // no UI thread attached
    dispatcher.Attach({});
    std::atomic<bool> result{true};
    std::thread worker([&] { result = dispatcher.call([] { FAIL() << "ran after closing"; }); });
    std::this_thread::sleep_for(Ms(50));
    dispatcher.BeginClosing();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(dispatcher.post([] {}));
}
