// The two colour methods: the compositor pass on one monitor and compatibility mode (the
// full-screen effect of the Magnification API), the automatic switch when the compositor's
// layer cannot open, and what the engine says when neither works.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "color_math/color_math.hpp"
#include "engine_rig.hpp"
#include "overlay/engine_rules.hpp"
#include "overlay/full_screen_color.hpp"

namespace tintavo::overlay {
namespace {

using testing::EngineRig;

const Record COLOR = {{"contrast", 1.35}, {"brightness", 0.08}};
const testing::Target MONITOR = {"", false, ColorMethod::monitor};
const testing::Target SCREEN = {"", false, ColorMethod::screen};
const Record CROSSHAIR_ON = {{"enabled", true}};

// Builds the expected effect with the same functions that color_math and the overlay provide, so
// comparisons with it check which filters were sent and when, not the matrix arithmetic itself.
platform::MagColorEffect effect_of(const Record& filters) {
    return color_effect(build_matrix(filter_set_from(merged(neutral_filters(), filters))));
}

std::size_t count(const platform::sim::SimMagnifier& magnifier, const std::string& name) {
    std::size_t n = 0;
    for (const auto& call : magnifier.calls()) n += call.name == name ? 1 : 0;
    return n;
}

EngineStart screen_start() {
    EngineStart start;
    start.screen_method = true;
    return start;
}

// Collects the engine's log lines.
struct Lines {
    std::mutex lock;
    std::vector<std::string> seen;
    EngineStart hooks(bool screen = false) {
        EngineStart start;
        start.screen_method = screen;
        start.log = [this](const std::string& line) {
            std::lock_guard guard(lock);
            seen.push_back(line);
        };
        return start;
    }
    // Searches for a part of a line, so tests need not know the error text that follows a fixed
    // beginning.
    bool has(const std::string& part) {
        std::lock_guard guard(lock);
        for (const auto& line : seen)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST(ColorMethod, TheSettingsTextChoosesTheMethod) {
    EXPECT_EQ(color_method_from("screen"), ColorMethod::screen);
    // Only the exact text "screen" selects compatibility mode; another case, a trailing space or
    // unknown text falls back to the monitor method.
    for (const char* other : {"monitor", "", "Screen", "screen ", "full"})
        EXPECT_EQ(color_method_from(other), ColorMethod::monitor) << other;
    EXPECT_EQ(color_method_name(ColorMethod::screen), "screen");
    EXPECT_EQ(color_method_name(ColorMethod::monitor), "monitor");
}

TEST(ColorMethod, TheEffectIsTheMatrixAsItsFiveByFive) {
    ColorMatrix m{};
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 5; ++c) m[r][c] = static_cast<double>(r * 10 + c) / 8.0;
    // Every cell differs, so a transposed copy would fail: m[0][1] is 1 / 8 = 0.125 but m[1][0] is
    // 10 / 8 = 1.25. Eighths are exact in binary, which makes the equality checks on floats sound.
    const platform::MagColorEffect effect = color_effect(m);
    EXPECT_EQ(effect[0 * 5 + 1], 0.125f);  // row 0, column 1
    EXPECT_EQ(effect[4 * 5 + 0], 5.0f);    // the red addend, in row 4
    EXPECT_EQ(effect[2 * 5 + 3], 2.875f);
    EXPECT_EQ(color_effect(identity_matrix()), platform::identity_color_effect());
}

TEST(ColorMethod, ALayerThatCannotOpenSwitchesToCompatibilityModeForTheRun) {
    EngineRig rig;
    Lines lines;
    // With the compositor off the color layer cannot open, although the settings ask for the
    // monitor method.
    rig.desktop.edit([](platform::sim::SimState& s) { s.compositor = false; });
    rig.service.prepare(lines.hooks());
    rig.service.start();
    rig.feed(COLOR, true, MONITOR, CROSSHAIR_ON);
    rig.pass();
    EXPECT_EQ(rig.service.status(), "On all displays (compatibility mode)");
    EXPECT_EQ(rig.service.color_method_in_use(), "screen");
    EXPECT_NE(rig.service.color_method_note().find("compatibility mode is on for this run"),
              std::string::npos)
        << rig.service.color_method_note();
    ASSERT_TRUE(rig.magnifier.effect());
    EXPECT_EQ(*rig.magnifier.effect(), effect_of(COLOR));
    EXPECT_FALSE(rig.color_shown());
    EXPECT_TRUE(rig.crosshair_shown());
    // The engine keeps the pace of active color here; when neither method works, a later test
    // expects IDLE_PAUSE instead.
    EXPECT_EQ(rig.service.last_pause(), COLOR_PAUSE);
    EXPECT_TRUE(lines.has("color: the color layer did not open (Color engine error: "));

    // The same matrix again costs no call; a new one is set at once.
    const std::size_t sets = count(rig.magnifier, "MagSetFullscreenColorEffect");
    rig.pass(2);
    EXPECT_EQ(count(rig.magnifier, "MagSetFullscreenColorEffect"), sets);
    rig.feed(merged(COLOR, {{"hue", 30}}), true, MONITOR, CROSSHAIR_ON);
    rig.pass();
    EXPECT_EQ(*rig.magnifier.effect(), effect_of(merged(COLOR, {{"hue", 30}})));

    // Asking for the monitor method again does not retry the compositor in this run.
    const std::size_t opens = rig.winrt.log().count("RoActivateInstance");
    rig.feed(COLOR, true, MONITOR, CROSSHAIR_ON);
    rig.pass(2);
    EXPECT_EQ(rig.winrt.log().count("RoActivateInstance"), opens);
    EXPECT_EQ(rig.service.status(), "On all displays (compatibility mode)");
}

TEST(ColorMethod, CompatibilityModeGoesBackToIdentityWhenHiddenAndAtClose) {
    EngineRig rig;
    rig.desktop.edit([](platform::sim::SimState& s) { s.compositor = false; });
    rig.service.start();
    rig.feed(COLOR);
    rig.pass();
    ASSERT_NE(rig.magnifier.effect(), platform::identity_color_effect());

    rig.feed(COLOR, false);  // engine off
    rig.pass();
    EXPECT_EQ(rig.service.status(), "Off");
    EXPECT_EQ(rig.magnifier.effect(), platform::identity_color_effect());
    // Staying hidden costs no further call.
    const std::size_t calls = rig.magnifier.calls().size();
    rig.pass(2);
    EXPECT_EQ(rig.magnifier.calls().size(), calls);

    rig.feed(COLOR);
    rig.pass();
    ASSERT_NE(rig.magnifier.effect(), platform::identity_color_effect());
    rig.service.stop();
    EXPECT_EQ(rig.magnifier.effect(), platform::identity_color_effect());
    const auto all = rig.magnifier.calls();
    ASSERT_GE(all.size(), 2u);
    // The order matters at close: the effect is set back to identity while the library is still
    // initialized, and MagUninitialize comes last.
    EXPECT_EQ(all[all.size() - 2].name, "MagSetFullscreenColorEffect");
    EXPECT_EQ(all.back().name, "MagUninitialize");
}

TEST(ColorMethod, WithoutMagnificationTheStatusSaysCompatibilityModeIsUnavailable) {
    struct Case {
        const char* name;
        bool compositor;
        testing::Target settings;
        std::string starts, ends;
    };
    const Case cases[] = {
        {"chosen", true, SCREEN,
         "Color engine error: Compatibility mode is unavailable on this system", ""},
        {"fallen back", false, MONITOR,
         "Color engine error: ", "; compatibility mode is unavailable too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        Lines lines;
        // Makes MagInitialize fail, which both cases share; they differ in whether the mode was
        // chosen or reached because the compositor was off.
        rig.magnifier.set_available(false);
        rig.desktop.edit([&](platform::sim::SimState& s) { s.compositor = c.compositor; });
        rig.service.prepare(lines.hooks());
        rig.service.start();
        rig.feed(COLOR, true, c.settings, CROSSHAIR_ON);
        rig.pass(2);
        const std::string status = rig.service.status();
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(status.rfind(c.starts, 0), 0u) << status;
        // With an ending, the status must be longer than both parts together, so some reason
        // stands between them. With an empty ending the 1 is taken off, which lets the status
        // equal the beginning exactly.
        EXPECT_GT(status.size(), c.starts.size() + c.ends.size() - (c.ends.empty() ? 1 : 0));
        EXPECT_EQ(status.substr(status.size() - c.ends.size()), c.ends) << status;
        EXPECT_EQ(rig.service.color_method_in_use(), "screen");
        EXPECT_FALSE(rig.color_shown());
        EXPECT_TRUE(rig.crosshair_shown());
        EXPECT_EQ(rig.service.last_pause(), IDLE_PAUSE);
        // The effect must not be set on a library that failed to initialize.
        EXPECT_EQ(count(rig.magnifier, "MagSetFullscreenColorEffect"), 0u);
        EXPECT_TRUE(lines.has("color: compatibility mode is unavailable: MagInitialize failed"));
    }
}

TEST(ColorMethod, TheChosenMethodCanChangeWhileRunning) {
    EngineRig rig;
    // The method is given before start, so the engine begins in compatibility mode and does not
    // switch to it later.
    rig.service.prepare(screen_start());
    rig.service.start();
    rig.feed(merged(COLOR, {{"motionBlur", 0.5}}), true, SCREEN);
    rig.pass();
    EXPECT_EQ(rig.service.status(), "On all displays (compatibility mode)");
    // Started in compatibility mode, the engine has not opened the compositor's layer.
    EXPECT_EQ(rig.color_hwnd(), 0u);
    // Motion blur is asked for at 0.5, yet no trail window exists in this mode.
    EXPECT_EQ(rig.windows.find("TintavoTrail"), 0u);
    EXPECT_EQ(rig.service.color_method_note(), "");

    rig.feed(merged(COLOR, {{"motionBlur", 0.5}}), true, MONITOR);
    rig.pass();
    EXPECT_EQ(rig.service.status(), "On Display 1");
    EXPECT_EQ(rig.service.color_method_in_use(), "monitor");
    EXPECT_TRUE(rig.color_shown());
    // The full-screen effect must be back at identity once the monitor layer shows, or the color
    // would be applied twice.
    EXPECT_EQ(rig.magnifier.effect(), platform::identity_color_effect());

    rig.feed(COLOR, true, SCREEN);
    rig.pass();
    EXPECT_FALSE(rig.color_shown());
    EXPECT_EQ(*rig.magnifier.effect(), effect_of(COLOR));
    EXPECT_EQ(rig.service.color_method_in_use(), "screen");
}

TEST(ColorMethod, AResetThatHangsLeavesCompatibilityModeUnavailable) {
    EngineRig rig;
    // Makes the library hang until release(). The pass below must still return and keep the
    // crosshair on screen.
    rig.magnifier.hold();
    rig.service.prepare(screen_start());
    rig.service.start();
    rig.feed(COLOR, true, SCREEN, CROSSHAIR_ON);
    rig.pass();
    EXPECT_EQ(rig.service.status(),
              "Color engine error: Compatibility mode is unavailable on this system");
    EXPECT_TRUE(rig.crosshair_shown());
    // Letting the library answer does not bring the mode back: the next pass must not initialize
    // it again.
    rig.magnifier.release();
    rig.pass();
    // The hung library is never called a second time.
    EXPECT_EQ(count(rig.magnifier, "MagInitialize"), 1u);
    // The released reset ends on its own detached thread: the rig's magnifier must outlive it.
    rig.magnifier.wait_for_calls(3);
}

}  // namespace
}  // namespace tintavo::overlay
