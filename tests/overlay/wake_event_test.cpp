/*
 * Checks that a set WakeEvent ends waits at once, stays set until cleared, and wakes a waiter from
 * another thread.
 */
#include "overlay/wake_event.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tintavo::overlay {
namespace {

constexpr std::chrono::hours FOREVER{24};

TEST(WakeEvent, ASetEventCutsAnyWaitShortUntilCleared) {
    WakeEvent wake;
    wake.set();
    EXPECT_TRUE(wake.wait_for(FOREVER));
    EXPECT_TRUE(wake.wait_for(FOREVER));  // waiting does not clear it
    wake.clear();
    EXPECT_FALSE(wake.wait_for(std::chrono::microseconds(100)));
}

// Passes in either order: a set made before the wait begins still counts.
TEST(WakeEvent, ASetFromAnotherThreadWakesTheWaiter) {
    WakeEvent wake;
    std::thread setter([&] { wake.set(); });
    EXPECT_TRUE(wake.wait_for(FOREVER));
    setter.join();
}

}  // namespace
}  // namespace tintavo::overlay
