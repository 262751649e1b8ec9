// Many callers at once while the engine runs at its fastest pace; meant to run under the
// sanitizers as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine_rig.hpp"

namespace tintavo::overlay {
namespace {

TEST(EngineConcurrency, ManyCallersWhileTheEngineRuns) {
    testing::EngineRig rig(Pacing::timed);
    constexpr int F9 = 120;
    rig.service.start();
    std::atomic<bool> typing{true};
    std::thread typist([&] {
        bool down = false;
        while (typing.load()) {
            down = !down;
            rig.keyboard.set_key(F9, down);
            std::this_thread::yield();
        }
        rig.keyboard.set_key(F9, false);
    });

    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const double amount = (i % 10) / 100.0;
                rig.service.update(testing::engine_feed(
                    merged(neutral_filters(), {{"brightness", amount}, {"motionBlur", 0.05}}),
                    merged(DEFAULT_CROSSHAIR, {{"enabled", (i + t) % 2 == 0}}), i % 7 != 0, F9,
                    {"", i % 3 != 0 && t % 2 == 1}));
                static_cast<void>(rig.service.consume_hotkey());
                EXPECT_FALSE(rig.service.status().empty());
                if (i % 50 == 0) rig.service.set_ui_hwnd(static_cast<platform::Hwnd>(i));
            }
        });
    }
    for (auto& caller : callers) caller.join();
    typing.store(false);
    typist.join();

    // The last word wins: a known feed gives its status on the following passes.
    rig.service.set_ui_hwnd(0);
    rig.service.update(testing::engine_feed(merged(neutral_filters(), {{"contrast", 1.35}}),
                                            DEFAULT_CROSSHAIR, true));
    rig.service.run_passes(2);
    EXPECT_EQ(rig.service.status(), "On Display 1");
    EXPECT_TRUE(rig.color_shown());
    rig.service.stop();
    EXPECT_EQ(rig.windows.find(testing::COLOR_TITLE), 0u);
}

}  // namespace
}  // namespace tintavo::overlay
