/*
 * Runs the reset of the full-screen colour effect against a simulated Magnification API and checks
 * the calls, their thread and the result. The work is done on a separate thread while the caller
 * waits for a limited time. The result says whether that work ended in time, not whether the
 * effect was set.
 */
#include "overlay/full_screen_reset.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/sim_magnifier.hpp"

namespace tintavo::overlay {
namespace {

using platform::sim::SimMagnifier;

std::vector<std::string> names(const SimMagnifier& magnifier) {
    std::vector<std::string> out;
    for (const auto& call : magnifier.calls()) out.push_back(call.name);
    return out;
}

TEST(FullScreenReset, SetsTheIdentityOnItsOwnThread) {
    SimMagnifier magnifier;
    EXPECT_TRUE(reset_full_screen_color(magnifier));
    EXPECT_EQ(names(magnifier),
              (std::vector<std::string>{"MagInitialize", "MagSetFullscreenColorEffect",
                                        "MagUninitialize"}));
    for (const auto& call : magnifier.calls()) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
    ASSERT_TRUE(magnifier.effect());
    for (std::size_t row = 0; row < 5; ++row) {
        for (std::size_t column = 0; column < 5; ++column) {
            // The matrix is stored row by row, so the ones belong at indexes 0, 6, 12, 18 and 24.
            EXPECT_EQ((*magnifier.effect())[row * 5 + column], row == column ? 1.0f : 0.0f);
        }
    }
}

TEST(FullScreenReset, StopsAfterAFailedInitialize) {
    SimMagnifier magnifier;
    magnifier.set_available(false);
    // A refused initialize still counts as finished, hence true with no effect set.
    EXPECT_TRUE(reset_full_screen_color(magnifier));
    EXPECT_EQ(names(magnifier), std::vector<std::string>{"MagInitialize"});
    EXPECT_FALSE(magnifier.effect());
}

TEST(FullScreenReset, AHangingResetIsLeftBehind) {
    SimMagnifier magnifier;
    magnifier.hold();
    EXPECT_FALSE(reset_full_screen_color(magnifier, std::chrono::milliseconds(20)));
    // The reset goes on by itself once the platform answers.
    magnifier.release();
    // The late calls come from the other thread, so the names can be compared only after all three
    // are in.
    magnifier.wait_for_calls(3);
    EXPECT_EQ(names(magnifier).back(), "MagUninitialize");
}

}  // namespace
}  // namespace tintavo::overlay
