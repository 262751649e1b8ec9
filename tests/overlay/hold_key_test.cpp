// The crosshair's hold key, polled by the engine on its passes.
#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "overlay/engine_rules.hpp"

namespace tintavo::overlay {
namespace {

constexpr int RIGHT_BUTTON = 2;

// The key is sampled once a pass, so each change of the key needs a pass before the window
// follows. The hold also shortens the pause, because an idle engine would notice the key up to 250
// ms late.
TEST(HoldKey, HidesTheCrosshairOnThePassThatSeesItDownAndShowsItOnTheOneAfterRelease) {
    testing::EngineRig rig;
    rig.service.start();
    rig.front(0, 0, 1280, 720, "game.exe");
    rig.feed(Record::object(), true, {},
             {{"enabled", true}, {"hideWhileHeld", {{"vk", RIGHT_BUTTON}, {"label", "Right"}}}});
    rig.pass();
    ASSERT_TRUE(rig.crosshair_shown());
    // Neutral filters: the colour is hidden, so the pass would pause for 250 ms.
    EXPECT_LE(rig.service.last_pause(), HOLD_PAUSE);

    rig.keyboard.set_key(RIGHT_BUTTON, true);
    rig.pass();
    EXPECT_FALSE(rig.crosshair_shown());
    rig.pass();
    EXPECT_FALSE(rig.crosshair_shown()) << "hidden for as long as it is held";
    rig.keyboard.set_key(RIGHT_BUTTON, false);
    rig.pass();
    EXPECT_TRUE(rig.crosshair_shown());
}

TEST(HoldKey, IsNotReadWhenOffOrNothingCouldShow) {
    // In turn: no hold key, code 0, a code above the virtual-key range, a crosshair that is off,
    // and an engine that is off.
    const struct {
        Record crosshair;
        bool engine_enabled;
    } cases[] = {
        {{{"enabled", true}}, true},
        {{{"enabled", true}, {"hideWhileHeld", {{"vk", 0}, {"label", ""}}}}, true},
        {{{"enabled", true}, {"hideWhileHeld", {{"vk", 300}, {"label", "?"}}}}, true},
        {{{"enabled", false}, {"hideWhileHeld", {{"vk", 2}, {"label", "Right"}}}}, true},
        {{{"enabled", true}, {"hideWhileHeld", {{"vk", 2}, {"label", "Right"}}}}, false},
    };
    for (const auto& c : cases) {
        testing::EngineRig rig;
        rig.service.start();
        rig.front(0, 0, 1280, 720, "game.exe");
        // The button is down throughout, so an engine that polled it by mistake would also hide
        // the crosshair.
        rig.keyboard.set_key(RIGHT_BUTTON, true);
        rig.feed(Record::object(), c.engine_enabled, {}, c.crosshair);
        rig.pass();
        // The rig's feed leaves the toggle hotkey at 0, so a read counted here could not come from
        // that key.
        EXPECT_EQ(rig.keyboard.reads(), 0u) << c.crosshair.dump();
        // With no key to watch, the long idle pause is kept.
        EXPECT_EQ(rig.service.last_pause(), IDLE_PAUSE) << c.crosshair.dump();
        // The crosshair follows its own switch and the engine's, whatever the button does.
        EXPECT_EQ(rig.crosshair_shown(), c.engine_enabled && truthy_at(c.crosshair, "enabled"));
    }
}

}  // namespace
}  // namespace tintavo::overlay
