// The engine's failure paths: a colour layer that fails for good, a reset that hangs, a thread
// that does not end in time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "compose/com.hpp"
#include "engine_rig.hpp"
#include "overlay/engine_rules.hpp"

namespace tintavo::overlay {
namespace {

using testing::EngineRig;
using testing::EngineSeams;

const Record COLOR = {{"contrast", 1.35}, {"brightness", 0.08}};
const testing::Target NO_MONITOR;
const Record CROSSHAIR_ON = {{"enabled", true}};

TEST(EngineFailures, AShowFailureTurnsTheColorOffForGoodWhileTheCrosshairGoesOn) {
    EngineRig rig;
    rig.winrt.set_effect_load(1, 0, static_cast<abi::HRESULT>(0x80004005u));
    rig.service.start();
    rig.feed(COLOR, true, NO_MONITOR, CROSSHAIR_ON);
    rig.pass();
    const std::string failed = "Color engine error: Color matrix was rejected (1, 0x80004005)";
    EXPECT_EQ(rig.service.status(), failed);
    EXPECT_FALSE(rig.color_shown());
    EXPECT_TRUE(rig.crosshair_shown());
    EXPECT_EQ(rig.service.last_pause(), IDLE_PAUSE);

    // The compositor would now accept the matrix, but the engine no longer asks it.
    rig.winrt.set_effect_load(0, 0);
    const int builds = rig.winrt.brush_builds();
    rig.feed(merged(COLOR, {{"hue", 20}}), true, NO_MONITOR, CROSSHAIR_ON);
    rig.front(0, 0, 1280, 720, "game.exe");
    rig.pass(3);
    EXPECT_EQ(rig.service.status(), failed);
    EXPECT_FALSE(rig.color_shown());
    EXPECT_EQ(rig.winrt.brush_builds(), builds);
    EXPECT_EQ(rig.service.last_pause(), IDLE_PAUSE);
    // The crosshair followed the new window in front.
    EXPECT_EQ(rig.windows.calls("UpdateLayeredWindow").back().place,
              (platform::Bounds{640 - 90, 360 - 90, 180, 180}));
}

TEST(EngineFailures, AnUnreadableFilterValueFailsTheShowOrEndsTheLoop) {
    {
        // brightness already tells the set is not neutral, so saturation is first read while
        // the show's matrix is built: the colour fails for good, the crosshair goes on.
        EngineRig rig;
        rig.service.start();
        rig.feed(merged(COLOR, {{"saturation", "vivid"}}), true, NO_MONITOR, CROSSHAIR_ON);
        rig.pass(2);
        const std::string status = rig.service.status();
        EXPECT_EQ(status.rfind("Color engine error: ", 0), 0u) << status;
        EXPECT_NE(status.find("vivid"), std::string::npos) << status;
        EXPECT_FALSE(rig.color_shown());
        EXPECT_TRUE(rig.crosshair_shown());
        EXPECT_EQ(rig.service.passes(), 2u);
    }
    {
        // brightness itself cannot be read by the neutrality check: the loop ends.
        EngineRig rig;
        rig.service.start();
        rig.feed({{"brightness", "bright"}}, true, NO_MONITOR, CROSSHAIR_ON);
        rig.pass(2);
        EXPECT_EQ(rig.service.status().rfind("Color engine error: ", 0), 0u);
        EXPECT_EQ(rig.service.passes(), 0u);
        EXPECT_EQ(rig.service.crosshair_hwnd(), 0u);
        EXPECT_EQ(rig.color_hwnd(), 0u);
    }
}

TEST(EngineFailures, UnchangedColorCostsNoBrushAndNoWindowMove) {
    EngineRig rig;
    rig.service.start();
    rig.feed(COLOR);
    rig.pass();
    ASSERT_TRUE(rig.color_shown());
    EXPECT_EQ(rig.winrt.brush_builds(), 1);
    const auto compiled = rig.winrt.presentation(rig.color_hwnd());
    ASSERT_TRUE(compiled && compiled->matrix);
    const auto expected =
        compose::matrix_5x4(build_matrix(filter_set_from(merged(neutral_filters(), COLOR))));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ((*compiled->matrix)[i], static_cast<float>(expected[i])) << i;
    }

    rig.windows.clear();
    rig.feed(COLOR);
    rig.pass(5);
    EXPECT_EQ(rig.winrt.brush_builds(), 1);
    for (const auto& call : rig.windows.calls()) {
        const bool color_window = call.hwnd == rig.color_hwnd();
        EXPECT_FALSE(color_window && (call.name == "SetWindowPos" || call.name == "ShowWindow"))
            << call.name;
    }
    EXPECT_EQ(rig.service.status(), "On Display 1");
}

TEST(EngineFailures, AHangingResetHoldsTheEngineUpOnlyForAWhile) {
    EngineRig rig;
    rig.magnifier.hold();
    rig.service.start();
    rig.feed(COLOR);
    rig.pass();  // returns once the reset wait has run out
    EXPECT_EQ(rig.service.status(), "On Display 1");
    EXPECT_EQ(rig.magnifier.calls().size(), 1u);
    rig.magnifier.release();
    rig.magnifier.wait_for_calls(3);
}

// A keyboard whose state read does not return until the test lets it.
class StuckKeyboard final : public platform::Keyboard {
  public:
    std::uint16_t async_key_state(int) override {
        std::unique_lock lock(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        inside_ = false;
        return 0;
    }
    void wait_inside() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inside_; });
    }
    bool inside() {
        std::lock_guard lock(mutex_);
        return inside_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
};

TEST(EngineFailures, StopReturnsWhenTheThreadIsStuck) {
    EngineSeams seams;
    StuckKeyboard keyboard;
    OverlayService service(seams.desktop_seam, keyboard, seams.windows, seams.winrt,
                           seams.magnifier, *seams.processes);
    service.start();
    service.update(
        testing::engine_feed(neutral_filters(), DEFAULT_CROSSHAIR, true, 120, NO_MONITOR));
    keyboard.wait_inside();
    service.stop();
    // stop gave up waiting: the thread is still inside the platform call.
    EXPECT_TRUE(keyboard.inside());

    keyboard.release();
    // The stuck pass ends, then the loop sees running cleared: no second pass ever comes, so
    // this returns once the abandoned thread has torn its windows down.
    service.run_passes(2);
    EXPECT_EQ(seams.windows.find("TintavoReticle"), 0u);
    EXPECT_EQ(seams.windows.find(testing::COLOR_TITLE), 0u);
}

TEST(EngineFailures, StopEndsARunningEngineAndItsWindows) {
    EngineRig rig(Pacing::timed);
    rig.service.start();
    rig.feed(COLOR, true, NO_MONITOR, CROSSHAIR_ON);
    rig.service.run_passes(2);
    EXPECT_TRUE(rig.color_shown());
    rig.service.stop();
    EXPECT_EQ(rig.windows.find("TintavoReticle"), 0u);
    EXPECT_EQ(rig.windows.find(testing::COLOR_TITLE), 0u);
    const std::uint64_t passes = rig.service.passes();
    rig.feed(Record::object());
    EXPECT_EQ(rig.service.run_passes(3), passes);
    rig.service.stop();  // a second stop is harmless
}

TEST(EngineFailures, AServiceNeverStartedStopsAtOnce) {
    EngineRig rig;
    rig.feed(COLOR);
    EXPECT_EQ(rig.service.run_passes(1), 0u);
    rig.service.stop();
    EXPECT_EQ(rig.service.status(), "Starting color engine");
}

}  // namespace
}  // namespace tintavo::overlay
