/*
 * Drives the engine's loop on the simulated desktop, from the feed that goes in to the windows,
 * status and pauses that come out. Each test starts the service, and most then send a feed and run
 * passes by hand, because a change shows up on a pass and not at the update itself. Results are
 * read from the service and from the calls recorded by the simulated windows, keyboard and
 * magnifier. Those records add up over a test, so counts are compared as totals or against an
 * earlier count.
 */
#include "overlay/overlay_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <thread>

#include "engine_rig.hpp"
#include "overlay/engine_rules.hpp"

namespace tintavo::overlay {
namespace {

using testing::EngineRig;

const Record COLOR = {{"contrast", 1.35}, {"brightness", 0.08}};
// The empty id chooses the primary monitor, and the colour does not wait for a game.
const testing::Target NO_MONITOR;
const testing::Target WITH_GAME = {"", true};
const Record CROSSHAIR_ON = {{"enabled", true}};

// The text is taken by value because it is lowered in place, which lets "Could not" match too. The
// unsigned char matters: tolower is undefined for negative values, and bytes outside ASCII can be
// negative as plain char.
bool reads_as_trouble(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("fail") != std::string::npos || text.find("error") != std::string::npos ||
           text.find("could not") != std::string::npos;
}

// The service is not started here, so a test can add monitors, set the panel or refuse windows
// first. Each test gets a rig of its own.
class ServiceTest : public ::testing::Test {
  protected:
    EngineRig rig;
};

TEST_F(ServiceTest, StartsOffWithTheNeutralSetAndTheResetDone) {
    EXPECT_EQ(rig.service.status(), "Starting color engine");
    rig.service.start();
    rig.pass();
    // No feed has been sent yet, and the service's own starting state counts as engine off.
    EXPECT_EQ(rig.service.status(), "Off");
    EXPECT_FALSE(reads_as_trouble(rig.service.status()));
    EXPECT_FALSE(rig.color_shown());
    EXPECT_FALSE(rig.crosshair_shown());
    EXPECT_EQ(rig.service.last_pause(), IDLE_PAUSE);
    ASSERT_FALSE(rig.magnifier.calls().empty());
    // The first magnifier call belongs to the reset of the full-screen colour, which leaves an
    // effect set.
    EXPECT_EQ(rig.magnifier.calls().front().name, "MagInitialize");
    EXPECT_TRUE(rig.magnifier.effect());
}

TEST_F(ServiceTest, ColorCoversThePrimaryMonitorWithinOnePassAndNeutralHidesIt) {
    rig.service.start();
    rig.feed(COLOR);
    rig.pass();
    EXPECT_TRUE(rig.color_shown());
    EXPECT_EQ(rig.color_place(), (platform::Bounds{0, 0, 1920, 1080}));
    EXPECT_EQ(rig.service.status(), "On Display 1");
    EXPECT_EQ(rig.service.last_pause(), COLOR_PAUSE);

    // The defaults are merged in again for each feed, so an empty record takes back the contrast
    // and brightness.
    rig.feed(Record::object());
    rig.pass();
    EXPECT_FALSE(rig.color_shown());
    EXPECT_EQ(rig.service.status(), "Idle");
    EXPECT_EQ(rig.service.last_pause(), IDLE_PAUSE);
}

// A colour window that appears on top would cover the crosshair, so the crosshair has to be raised
// again after it.
TEST_F(ServiceTest, RaisesTheCrosshairWhenTheColorAppears) {
    rig.service.start();
    rig.feed(COLOR, true, NO_MONITOR, CROSSHAIR_ON);
    rig.pass();
    const platform::Hwnd crosshair = rig.service.crosshair_hwnd();
    std::size_t raises = 0;
    for (const auto& call : rig.windows.calls("SetWindowPos")) {
        if (call.hwnd == crosshair && call.insert_after == platform::INSERT_TOPMOST) ++raises;
    }
    // Once above the new colour window, once for its own first show.
    EXPECT_EQ(raises, 2u);
    EXPECT_TRUE(rig.crosshair_shown());
}

TEST_F(ServiceTest, AMonitorThatIsGoneFallsBackToThePrimary) {
    rig.desktop.add_monitor(
        platform::sim::make_monitor("\\\\.\\DISPLAY2", 1920, 0, 2560, 1440, 60, false));
    rig.service.start();
    rig.feed(COLOR, true, {"\\\\.\\DISPLAY2"});
    rig.pass();
    EXPECT_EQ(rig.color_place(), (platform::Bounds{1920, 0, 2560, 1440}));
    EXPECT_EQ(rig.service.status(), "On Display 2");

    // No new feed is sent: the chosen id stays and is looked up again on the pass, which now falls
    // back to the primary monitor.
    ASSERT_TRUE(rig.desktop.set_attached("\\\\.\\DISPLAY2", false));
    rig.pass();
    EXPECT_EQ(rig.color_place(), (platform::Bounds{0, 0, 1920, 1080}));
    EXPECT_EQ(rig.service.status(), "On Display 1");
}

TEST_F(ServiceTest, NoMonitorAtAllCannotBeChanged) {
    rig.service.start();
    rig.feed(COLOR, true, {"\\\\.\\DISPLAY7"});
    ASSERT_TRUE(rig.desktop.set_attached("\\\\.\\DISPLAY1", false));
    rig.pass();
    // The id names a device, so the colour is still wanted although no monitor can be found for
    // it. That gives this message and the colour's 50 ms pause instead of the idle one.
    EXPECT_EQ(rig.service.status(), "Could not change that monitor");
    EXPECT_FALSE(rig.color_shown());
    EXPECT_EQ(rig.service.last_pause(), COLOR_PAUSE);

    // With no monitor and no choice there is no device: the colour is simply not wanted.
    rig.feed(COLOR);
    rig.pass();
    EXPECT_EQ(rig.service.status(), "Idle");
}

TEST_F(ServiceTest, EngineOffHidesTheColorAndTheCrosshair) {
    rig.service.start();
    rig.feed(COLOR, true, NO_MONITOR, CROSSHAIR_ON);
    rig.pass();
    ASSERT_TRUE(rig.color_shown());
    ASSERT_TRUE(rig.crosshair_shown());
    rig.feed(COLOR, false, NO_MONITOR, CROSSHAIR_ON);
    rig.pass();
    EXPECT_EQ(rig.service.status(), "Off");
    EXPECT_FALSE(rig.color_shown());
    EXPECT_FALSE(rig.crosshair_shown());
}

// Holo does not make a set count as changed, so the colour stays hidden. The rings are drawn in
// the crosshair's window, which is therefore shown although the crosshair itself is off.
TEST_F(ServiceTest, HoloOnANeutralSetDrawsTheRingsButNoColor) {
    rig.service.start();
    rig.feed({{"holo", true}});
    rig.pass();
    EXPECT_EQ(rig.service.status(), "Idle");
    EXPECT_FALSE(rig.color_shown());
    EXPECT_TRUE(rig.crosshair_shown());
}

TEST_F(ServiceTest, ApplyWithGameWaitsThenShowsForThePanelAndDropsItAfter) {
    const platform::Hwnd panel = rig.front(100, 100, 940, 590, "tintavo.exe");
    rig.service.set_ui_hwnd(panel);
    // The panel is known to the service but starts out behind, so the first pass has neither a
    // game nor the panel in front.
    rig.desktop.set_foreground(0);
    rig.service.start();
    rig.feed(COLOR, true, WITH_GAME, CROSSHAIR_ON);
    rig.pass();
    EXPECT_EQ(rig.service.status(), "Waiting for a game");
    EXPECT_FALSE(rig.color_shown());
    EXPECT_TRUE(rig.crosshair_shown());  // only the colour waits for a game

    // Counts the moves of the panel to one place in the window order since the test began, so an
    // unchanged count means that no further move was made.
    const auto panel_moves = [&](platform::Hwnd insert_after) {
        std::size_t count = 0;
        for (const auto& call : rig.windows.calls("SetWindowPos")) {
            if (call.hwnd == panel && call.insert_after == insert_after) ++count;
        }
        return count;
    };
    rig.desktop.set_foreground(panel);
    rig.pass();
    EXPECT_TRUE(rig.color_shown());
    EXPECT_EQ(rig.service.status(), "On Display 1");
    EXPECT_EQ(panel_moves(platform::INSERT_TOPMOST), 1u);
    EXPECT_FALSE(rig.crosshair_shown());  // the panel in front hides the crosshair
    rig.pass(3);
    EXPECT_EQ(panel_moves(platform::INSERT_TOPMOST), 1u);  // raised once, not every pass

    rig.desktop.set_foreground(0);
    rig.pass();
    EXPECT_FALSE(rig.color_shown());
    EXPECT_EQ(rig.service.status(), "Waiting for a game");
    // When the colour goes, the panel gives up its topmost place, again once and not on each pass.
    EXPECT_EQ(panel_moves(platform::INSERT_NOTOPMOST), 1u);
    rig.pass();
    EXPECT_EQ(panel_moves(platform::INSERT_NOTOPMOST), 1u);

    rig.front(0, 0, 1920, 1080, "game.exe");
    rig.pass();
    EXPECT_TRUE(rig.color_shown());
    // A game brings the colour back without raising the panel, so the total is still 1.
    EXPECT_EQ(panel_moves(platform::INSERT_TOPMOST), 1u);
}

TEST_F(ServiceTest, PausesFollowTheTrailAmounts) {
    struct Case {
        Record filters;
        std::chrono::microseconds pause;
    };
    // One service runs through the whole list, so each pause must come from the newest feed and
    // not linger from the row before.
    const Case cases[] = {
        {merged(COLOR, {{"motionBlur", 0.04}}), BLUR_PAUSE},
        {merged(COLOR, {{"motionBlur", 0.039}}), COLOR_PAUSE},
        {merged(COLOR, {{"sharpen", 0.05}}), SHARPEN_PAUSE},
        {merged(COLOR, {{"sharpen", 0.05}, {"motionBlur", 0.2}}), BLUR_PAUSE},
        {COLOR, COLOR_PAUSE},
        {{{"motionBlur", 0.5}}, BLUR_PAUSE},    // a blur alone is not neutral: shown
        {{{"motionBlur", 0.005}}, IDLE_PAUSE},  // within the neutral tolerance: hidden
    };
    rig.service.start();
    for (const Case& c : cases) {
        rig.feed(c.filters);
        rig.pass();
        EXPECT_EQ(rig.service.last_pause(), c.pause) << c.filters.dump();
    }
}

TEST_F(ServiceTest, AHeldHotkeyLatchesOnePress) {
    constexpr int F9 = 120;
    rig.service.start();
    rig.feed(Record::object(), true, NO_MONITOR, Record::object(), F9);
    rig.pass();
    EXPECT_FALSE(rig.service.consume_hotkey());

    rig.keyboard.set_key(F9, true);
    // Five passes see the key down, but only the change from up to down counts as a press.
    rig.pass(5);
    EXPECT_TRUE(rig.service.consume_hotkey());
    // Taking the press clears it, and a key that is still held does not set it again.
    rig.pass(5);
    EXPECT_FALSE(rig.service.consume_hotkey());

    rig.keyboard.set_key(F9, false);
    // The pass between the changes is needed: without it the engine would not see the key up, and
    // the next press would look like the same hold.
    rig.pass();
    rig.keyboard.set_key(F9, true);
    rig.pass();
    rig.keyboard.set_key(F9, false);
    rig.pass();
    rig.keyboard.set_key(F9, true);
    rig.pass();
    // Two presses before one poll still read as one.
    EXPECT_TRUE(rig.service.consume_hotkey());
    EXPECT_FALSE(rig.service.consume_hotkey());
}

// The toggle, next-look and previous-look keys, each held, released and pressed again while
// the others stay down: every key latches once per press, on its own.
TEST_F(ServiceTest, EachHotkeyLatchesItsOwnPressesAndAWaitTakesThemAll) {
    constexpr int F9 = 120, PAGE_UP = 33, PAGE_DOWN = 34;
    rig.service.start();
    EngineFeed feed = testing::engine_feed(neutral_filters(), DEFAULT_CROSSHAIR, true, F9);
    feed.next_look_code = PAGE_UP;
    feed.previous_look_code = PAGE_DOWN;
    rig.service.update(feed);
    rig.pass();

    rig.keyboard.set_key(PAGE_UP, true);
    rig.pass(4);
    // The press is already latched, so the wait returns at once. Without one it would block this
    // thread, which is also the one that runs the passes.
    auto presses = rig.service.wait_key_presses();
    ASSERT_TRUE(presses);
    EXPECT_FALSE(presses->toggle);
    EXPECT_TRUE(presses->next);
    EXPECT_FALSE(presses->previous);

    // Still held: nothing more. Previous and the toggle go down beside it.
    rig.keyboard.set_key(PAGE_DOWN, true);
    rig.keyboard.set_key(F9, true);
    rig.pass(3);
    presses = rig.service.wait_key_presses();
    ASSERT_TRUE(presses);
    EXPECT_TRUE(presses->toggle);
    EXPECT_FALSE(presses->next);
    EXPECT_TRUE(presses->previous);
    // A wait takes the toggle's press too, so the page's poll cannot take it twice.
    EXPECT_FALSE(rig.service.consume_hotkey());

    // Only this key is let go. The other two stay down, and they must not report a second press
    // when it is pressed again.
    rig.keyboard.set_key(PAGE_UP, false);
    rig.pass();
    rig.keyboard.set_key(PAGE_UP, true);
    rig.pass();
    presses = rig.service.wait_key_presses();
    ASSERT_TRUE(presses);
    EXPECT_TRUE(presses->next);
    EXPECT_FALSE(presses->toggle || presses->previous);
}

TEST_F(ServiceTest, AKeyWaitEndsWithoutAPressOnceWaitsAreEnded) {
    rig.service.start();
    EngineFeed feed = testing::engine_feed(neutral_filters(), DEFAULT_CROSSHAIR, true);
    feed.next_look_code = 33;
    rig.service.update(feed);
    rig.pass();
    // The outer optional tells whether the thread stored an answer at all, the inner one whether
    // that answer holds a press.
    std::optional<std::optional<KeyPresses>> got;
    std::thread waiter([&] { got = rig.service.wait_key_presses(); });
    // The end may come before or during the wait. Both must let the thread finish, since the end
    // is remembered.
    rig.service.end_key_waits();
    waiter.join();
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    // Ended for good: a press after the end is no longer handed out.
    rig.keyboard.set_key(33, true);
    rig.pass();
    EXPECT_FALSE(rig.service.wait_key_presses());
}

TEST_F(ServiceTest, HotkeyCodeZeroIsNeverPolled) {
    rig.service.start();
    // Key 0 is held down, so an engine that polled it would latch a press.
    rig.keyboard.set_key(0, true);
    // A stored code outside the virtual-key range names no key either.
    for (const long long vk : {0LL, -5LL, 0x10000LL}) {
        // 0x10000 is the telling case: cut to 16 bits it would become 0, and -5 would become a
        // large positive code.
        rig.feed(Record::object(), true, NO_MONITOR, Record::object(), vk);
        rig.pass(3);
    }
    EXPECT_FALSE(rig.service.consume_hotkey());
    EXPECT_EQ(rig.keyboard.reads(), 0u);
}

TEST_F(ServiceTest, EachUpdateSetsTheMonitorAndApplyWithGame) {
    rig.desktop.add_monitor(
        platform::sim::make_monitor("\\\\.\\DISPLAY2", 1920, 0, 2560, 1440, 60, false));
    rig.service.start();
    // Both settings travel in the feed, so the second feed below replaces the two together.
    rig.feed(COLOR, true, {"\\\\.\\DISPLAY2", true});
    rig.pass();
    EXPECT_EQ(rig.service.status(), "Waiting for a game");
    // The game fills the second monitor, whose left edge is at x = 1920, and this ends the wait.
    rig.front(1920, 0, 2560, 1440, "game.exe");
    rig.pass();
    EXPECT_EQ(rig.service.status(), "On Display 2");

    // An empty id chooses the primary monitor; no game wait.
    rig.feed(COLOR, true, NO_MONITOR);
    rig.desktop.set_foreground(0);
    rig.pass();
    EXPECT_EQ(rig.service.status(), "On Display 1");
}

TEST_F(ServiceTest, ALayerThatCannotOpenLeavesTheCrosshairWorking) {
    // Without the Magnification API there is no compatibility mode to fall back on either.
    rig.magnifier.set_available(false);
    // Refusing this window class makes the creation of the colour window fail. It is set before
    // the start, ahead of the engine's first attempt.
    rig.windows.refused_classes.insert("TintavoCompose");
    rig.service.start();
    rig.feed(COLOR, true, NO_MONITOR, CROSSHAIR_ON);
    rig.pass(3);
    EXPECT_EQ(rig.service.status(),
              "Color engine error: Could not create the color window; compatibility mode is "
              "unavailable too");
    EXPECT_FALSE(rig.color_shown());
    EXPECT_TRUE(rig.crosshair_shown());
    // A failed colour layer leaves nothing to keep up with, so the engine falls back to the idle
    // pause although the filters ask for colour.
    EXPECT_EQ(rig.service.last_pause(), IDLE_PAUSE);

    // The count is taken just before the change, so the new crosshair colour must cause exactly
    // one more push of the picture.
    const std::size_t pushes = rig.windows.count("UpdateLayeredWindow");
    rig.feed(COLOR, true, NO_MONITOR, {{"enabled", true}, {"color", "#ff0000"}});
    rig.pass();
    EXPECT_EQ(rig.windows.count("UpdateLayeredWindow"), pushes + 1);
}

TEST_F(ServiceTest, AnUnreadableCrosshairValueEndsTheLoop) {
    rig.service.start();
    // The update accepts the text; the error comes when the pass needs the size as a number.
    rig.feed(COLOR, true, NO_MONITOR, {{"enabled", true}, {"size", "large"}});
    rig.pass();
    const std::string status = rig.service.status();
    EXPECT_EQ(status.rfind("Color engine error: ", 0), 0u) << status;
    // The loop has ended: no further pass runs, and both windows are gone.
    EXPECT_EQ(rig.service.run_passes(5), rig.service.passes());
    EXPECT_EQ(rig.color_hwnd(), 0u);
    EXPECT_EQ(rig.service.crosshair_hwnd(), 0u);
    rig.feed(Record::object());
    // A later feed, though valid, neither restarts the loop nor clears the error.
    EXPECT_EQ(rig.service.status(), status);
}

#ifdef __linux__
TEST_F(ServiceTest, TheEngineThreadIsNamed) {
    rig.service.start();
    rig.pass();
    bool found = false;
    const auto files = platform::make_native_files();
    // Linux lists the threads of the process here, each with its name in "comm". Names are limited
    // to 15 bytes, and this one has 14. The content ends in a newline, so the start is compared
    // and not the whole text.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto comm = files->read_file(task.path() / "comm");
        if (comm && comm->rfind("TintavoOverlay", 0) == 0) found = true;
    }
    EXPECT_TRUE(found);
}
#endif

}  // namespace
}  // namespace tintavo::overlay
