/*
 * Runs the timer on the real clock to check when its action runs, what cancel() and fired()
 * answer, and how the destructor treats a pending or running action.
 */
#include "support/one_shot_timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace tintavo {
namespace {

using namespace std::chrono_literals;

TEST(OneShotTimer, FiresOnceAfterItsDelay) {
    std::promise<std::chrono::steady_clock::time_point> fired_at;
    const auto started = std::chrono::steady_clock::now();
    OneShotTimer timer(50ms, [&] { fired_at.set_value(std::chrono::steady_clock::now()); });
    // get() may return while the action is still finishing, so fired() has to be true by the time
    // the action runs, not just after it.
    const auto when = fired_at.get_future().get();
    EXPECT_GE(when - started, 50ms);
    EXPECT_TRUE(timer.fired());
    EXPECT_FALSE(timer.cancel());  // too late: it already ran
}

TEST(OneShotTimer, CancelledTimerNeverRuns) {
    std::atomic<int> runs{0};
    {
        OneShotTimer timer(10s, [&] { ++runs; });
        EXPECT_TRUE(timer.cancel());
        EXPECT_FALSE(timer.fired());
    }  // the destructor returns at once instead of waiting ten seconds
    {
        OneShotTimer dropped(10s, [&] { ++runs; });
    }
    EXPECT_EQ(runs, 0);
}

TEST(OneShotTimer, DestructorWaitsForAnActionUnderWay) {
    std::atomic<bool> finished{false};
    std::promise<void> begun;
    {
        OneShotTimer timer(0ms, [&] {
            begun.set_value();
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
        // Without this wait the scope could end before the action begins, and there would be no
        // running action to wait for.
        begun.get_future().wait();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tintavo
