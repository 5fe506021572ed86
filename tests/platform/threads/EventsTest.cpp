// Waiting for a manual-reset event to be closed again: at once when it is,
// woken by the reset from another thread, and a time-out while it stays open.

#include "platform/threads/Events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using tvx::threads::ManualResetEvent;

TEST(ManualResetEvent, WaitResetSeesTheEventClosed)
{
    ManualResetEvent gate(false);
    EXPECT_TRUE(gate.WaitReset(0));

    gate.Set();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.WaitReset(50));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));

    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.Reset();
    });
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(gate.WaitReset(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));  // woken, not timed out
    closer.join();
    EXPECT_FALSE(gate.IsSet());
    // Waiters for the open state still work as before.
    std::thread opener([&] { gate.Set(); });
    EXPECT_TRUE(gate.Wait(10000));
    opener.join();
}
