/*
 * Drives the crosshair window against a simulated desktop and a recorder of window calls, then
 * checks both the calls made and the window state left behind. A test puts a game window in front,
 * edits the filters or the crosshair settings, and calls update, which works out the aim point,
 * whether to show, and whether a new picture has to be pushed. The tests count pushes because an
 * update that changes nothing drawn or placed must cost no window call. Expected places are the
 * aim point less 90 on both axes, since the window is 180 pixels square.
 */
#include "overlay/crosshair_window.hpp"

#include <gtest/gtest.h>

#include "fakes/png_writer.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_seams.hpp"
#include "recording_windows.hpp"
#include "store/defaults.hpp"
#include "store/settings_values.hpp"

namespace tintavo::overlay {
namespace {

using platform::sim::SimDesktop;
using testing::RecordingWindows;

// Only the place in the z-order may change: without these flags the call would also move or resize
// the window, or take the focus from the game.
constexpr std::uint32_t RAISE =
    platform::POS_NOMOVE | platform::POS_NOSIZE | platform::POS_NOACTIVATE;

// Holds one crosshair and the inputs of its next update. The members are built in the order they
// are declared, so the desktop must come before the seam and the recorder that refer to it, and
// both of those before the crosshair that uses them.
class CrosshairTest : public ::testing::Test {
  protected:
    // The body runs after the members are built, so the crosshair window already exists when the
    // monitor is added. The monitor's centre, (960, 540), is the fallback aim in the tests below.
    CrosshairTest() {
        desktop.add_monitor(
            platform::sim::make_monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 60, true));
    }

    // A 600x400 game window whose centre is exactly (cx, cy).
    platform::Hwnd front_centred(int cx, int cy) { return front(cx - 300, cy - 200, 600, 400); }
    // The handle it returns lets a test treat the window as the panel, or make its rectangle
    // unreadable.
    platform::Hwnd front(int x, int y, int width, int height) {
        return desktop.bring_to_front(platform::sim::window_from_json({{"title", "Game"},
                                                                       {"process", "game.exe"},
                                                                       {"x", x},
                                                                       {"y", y},
                                                                       {"width", width},
                                                                       {"height", height}}));
    }
    // Converts the records afresh on each call, so an edit to a field has no effect until the next
    // update.
    void update() {
        crosshair.update(filter_set_from(filters), crosshair_from(settings), engine_enabled, panel,
                         held);
    }
    // Counts attempts since the last clear, refused ones included.
    std::size_t pushes() const { return windows.count("UpdateLayeredWindow"); }
    // Needs at least one push since the last clear, as it reads the back of the recorded list.
    platform::Bounds last_push() const { return windows.calls("UpdateLayeredWindow").back().place; }

    SimDesktop desktop;
    platform::sim::SimDesktopSeam desktop_seam{desktop};
    RecordingWindows windows{desktop};
    CrosshairWindow crosshair{windows, desktop_seam};
    Record filters = neutral_filters();
    // Switched on over the defaults, so a plain update has something to draw.
    Record settings = merged(DEFAULT_CROSSHAIR, {{"enabled", true}});
    bool engine_enabled = true;
    // Zero stands for no panel, so no window in front is ruled out as a target.
    platform::Hwnd panel = 0;
    bool held = false;
};

// The window exists at its full size, but hidden, before any update. Styles are compared as raw
// numbers, so a change in the value of a named constant would show here too.
TEST_F(CrosshairTest, CreatesOneHiddenClickThroughWindowOfTheHostClass) {
    ASSERT_NE(crosshair.hwnd(), 0u);
    const auto window = windows.window(crosshair.hwnd());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->spec.ex_style, 0x080800A8u);
    EXPECT_EQ(window->spec.class_name, "TintavoHost");
    EXPECT_EQ(window->spec.title, "TintavoReticle");
    EXPECT_EQ(window->spec.style, 0x80000000u);
    EXPECT_EQ(window->place, (platform::Bounds{0, 0, 180, 180}));
    EXPECT_FALSE(window->shown);

    // A second window reuses the class that is already registered.
    CrosshairWindow second(windows, desktop_seam);
    EXPECT_NE(second.hwnd(), 0u);
    // One entry after two windows: registering the class again would add a second.
    EXPECT_EQ(windows.registered(), std::vector<std::string>{"TintavoHost"});
}

// The handle is kept past the inner scope, because it can no longer be asked of the owner once
// that is gone.
TEST_F(CrosshairTest, IsDestroyedWithItsOwner) {
    platform::Hwnd hwnd = 0;
    {
        CrosshairWindow owned(windows, desktop_seam);
        hwnd = owned.hwnd();
    }
    EXPECT_FALSE(windows.window(hwnd));
}

// A window is aimed at only if it is wider than 500 and higher than 350. 501x351 passes and gives
// (501 / 2, 351 / 2) = (250, 175); one pixel less on either axis falls back to the primary centre.
TEST_F(CrosshairTest, AimsAtALargeForegroundWindowElseAtThePrimaryCentre) {
    struct Case {
        int x, y, width, height;
        AimPoint aim;
    };
    const Case cases[] = {
        {0, 0, 501, 351, {250, 175}},
        {0, 0, 500, 351, {960, 540}},
        {0, 0, 501, 350, {960, 540}},
        {100, 50, 1280, 720, {740, 410}},
        // floor division left of the primary monitor: (-1921 + 0) // 2 = -961
        {-1921, -3, 1921, 1000, {-961, 497}},
    };
    for (const Case& c : cases) {
        front(c.x, c.y, c.width, c.height);
        EXPECT_EQ(aim_point(windows, desktop_seam, 0), c.aim)
            << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }

    // Large enough to be a target at (500, 400), so the fallback below comes from its being passed
    // as the panel.
    const platform::Hwnd big = front(0, 0, 1000, 800);
    EXPECT_EQ(aim_point(windows, desktop_seam, big),
              (AimPoint{960, 540}));  // the panel is never aimed at
    // The same window is no longer passed as the panel here; now its unreadable rectangle alone
    // causes the fallback.
    desktop.edit([&](platform::sim::SimState& state) {
        for (auto& window : state.windows) window.rect_readable = window.hwnd != big;
    });
    EXPECT_EQ(aim_point(windows, desktop_seam, 0), (AimPoint{960, 540}));
    // With no foreground window there is no rectangle to ask for, and the primary centre is used
    // again.
    desktop.set_foreground(0);
    EXPECT_EQ(aim_point(windows, desktop_seam, 0), (AimPoint{960, 540}));
}

// The order matters: pushing first means the window already has its picture when it appears, and
// raising last puts it on top once it is visible.
TEST_F(CrosshairTest, FirstShowPushesThenShowsWithoutActivatingThenRaises) {
    front_centred(700, 400);
    update();
    const auto calls = windows.calls();
    std::vector<std::string> names;
    // Keeps only the three calls whose order is under test, leaving out others such as the
    // creation of the surface.
    for (const auto& call : calls) {
        if (call.name == "UpdateLayeredWindow" || call.name == "ShowWindow" ||
            call.name == "SetWindowPos") {
            names.push_back(call.name);
        }
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"UpdateLayeredWindow", "ShowWindow", "SetWindowPos"}));
    EXPECT_EQ(last_push(), (platform::Bounds{610, 310, 180, 180}));
    EXPECT_EQ(windows.calls("ShowWindow").back().command, platform::SHOW_NOACTIVATE);
    const auto raise = windows.calls("SetWindowPos").back();
    EXPECT_EQ(raise.insert_after, platform::INSERT_TOPMOST);
    EXPECT_EQ(raise.flags, RAISE);
    EXPECT_EQ(windows.calls("UpdateLayeredWindow").back().pixels,
              render_reticle(filter_set_from(filters).holo, crosshair_from(settings))->pixels);
    EXPECT_TRUE(crosshair.shown());

    // Nothing changed: nothing is asked of the window.
    windows.clear();
    update();
    EXPECT_EQ(pushes(), 0u);
    EXPECT_EQ(windows.count("ShowWindow"), 0u);
    EXPECT_EQ(windows.count("SetWindowPos"), 0u);
}

// Shown means engine on, panel not in front, and either holo or the crosshair enabled. The first
// two cases have one of the drawn parts each, the third has neither, and the last two have both
// but are stopped by the engine or the panel.
TEST_F(CrosshairTest, ShowsOnlyWhileTheEngineIsOnThePanelBehindAndSomethingToDraw) {
    struct Case {
        bool engine;
        bool panel_in_front;
        bool holo;
        bool enabled;
        bool shown;
    };
    const Case cases[] = {
        {true, false, false, true, true},   {true, false, true, false, true},
        {true, false, false, false, false}, {false, false, true, true, false},
        {true, true, true, true, false},
    };
    const platform::Hwnd panel_window = front(10, 10, 940, 590);
    for (const Case& c : cases) {
        engine_enabled = c.engine;
        panel = panel_window;
        if (c.panel_in_front) {
            desktop.set_foreground(panel_window);
        } else {
            front_centred(800, 500);
        }
        filters["holo"] = c.holo;
        settings["enabled"] = c.enabled;
        update();
        EXPECT_EQ(crosshair.shown(), c.shown);
        // The crosshair's own flag and the real window state are checked separately, as they could
        // drift apart.
        EXPECT_EQ(windows.window(crosshair.hwnd())->shown, c.shown);
    }
}

// The stamp is what the last push was made for. Were it dropped on hiding, the show below would
// push the same picture again.
TEST_F(CrosshairTest, HidingKeepsTheStampSoAnUnchangedShowNeedsNoPush) {
    front_centred(700, 400);
    update();
    engine_enabled = false;
    update();
    EXPECT_EQ(windows.calls("ShowWindow").back().command, platform::SHOW_HIDE);
    windows.clear();
    engine_enabled = true;
    update();
    EXPECT_EQ(pushes(), 0u);
    EXPECT_EQ(windows.count("ShowWindow"), 1u);
    EXPECT_EQ(windows.calls("SetWindowPos").size(), 1u);  // raised again on every show
}

// The steps form a chain, each compared with the last push. 103, 100 and 96 all lie in cell 12 (96
// to 103), while 104 opens cell 13. Cells use floor division, so -1 and -8 share cell -1 and -9
// falls in -2; rounding toward zero would split -1 from -8.
TEST_F(CrosshairTest, FollowsTheAimPointInEightPixelCells) {
    struct Step {
        int x;
        int y;
        bool push;
    };
    const Step steps[] = {
        {103, 400, true}, {100, 400, false}, {96, 407, false}, {104, 400, true},
        {104, 408, true}, {-1, 408, true},   {-8, 408, false}, {-9, 408, true},
    };
    for (const Step& step : steps) {
        const std::size_t before = pushes();
        front_centred(step.x, step.y);
        update();
        EXPECT_EQ(pushes(), before + (step.push ? 1 : 0)) << step.x << "," << step.y;
        if (step.push) {
            // The cell only decides whether to push; the place comes from the exact point, not
            // from the cell's corner.
            EXPECT_EQ(last_push(), (platform::Bounds{step.x - 90, step.y - 90, 180, 180}));
        }
    }
    // Moving within a cell leaves the window where it was last placed.
    EXPECT_EQ(windows.window(crosshair.hwnd())->place, (platform::Bounds{-99, 318, 180, 180}));
}

TEST_F(CrosshairTest, AnyCrosshairKeyOrHoloChangePushesAtOnce) {
    front_centred(700, 400);
    update();
    // Returns how many pushes a single edit causes, so each expectation below stands apart from
    // the earlier ones.
    const auto change = [&](auto&& edit) {
        const std::size_t before = pushes();
        edit();
        update();
        return pushes() - before;
    };
    EXPECT_EQ(change([&] { settings["color"] = "#ff0000"; }), 1u);
    EXPECT_EQ(change([&] { settings["size"] = 12; }), 1u);
    // A key that is not drawn still counts, because the settings are compared whole rather than by
    // the keys the drawing uses.
    EXPECT_EQ(change([&] { settings["note"] = "not drawn"; }), 1u);
    EXPECT_EQ(change([&] { filters["holo"] = true; }), 1u);
    // Going back to an earlier state pushes again: only the last stamp is remembered.
    EXPECT_EQ(change([&] { filters["holo"] = false; }), 1u);
    EXPECT_EQ(change([] {}), 0u);
    EXPECT_EQ(last_push(), (platform::Bounds{610, 310, 180, 180}));
}

// A failed attempt still leaves its stamp, so the second update in each pair does not retry. This
// keeps a lasting failure from costing a render on every pass.
TEST_F(CrosshairTest, AFailedPushWaitsForTheNextChange) {
    front_centred(700, 400);
    windows.refuse_layered_update = true;
    update();
    update();
    EXPECT_EQ(pushes(), 1u);
    // Shown follows the decision to show, not the success of the push.
    EXPECT_TRUE(crosshair.shown());

    windows.refuse_surfaces = true;
    settings["color"] = "#00ff00";
    update();
    update();
    // One surface for the refused push and one refused for the new colour; the repeated updates
    // ask for none.
    EXPECT_EQ(windows.count("CreateDIBSection"), 2u);
    EXPECT_EQ(pushes(), 1u);  // no surface, so nothing reaches the window

    windows.refuse_surfaces = false;
    windows.refuse_layered_update = false;
    // Lifting the refusals would not cause a push by itself. The move from 700 to 720 does, going
    // from cell 87 to cell 90.
    front_centred(720, 400);
    update();
    EXPECT_EQ(pushes(), 2u);
    EXPECT_EQ(windows.window(crosshair.hwnd())->place, (platform::Bounds{630, 310, 180, 180}));
}

TEST_F(CrosshairTest, NoWindowMeansNothingIsDone) {
    windows.refuse_windows = true;
    CrosshairWindow missing(windows, desktop_seam);
    EXPECT_EQ(missing.hwnd(), 0u);
    // Drops what the constructors recorded, so the empty list below speaks for the update alone.
    windows.clear();
    missing.update(filter_set_from(filters), crosshair_from(settings), true, 0);
    EXPECT_TRUE(windows.calls().empty());
}

// Uses no fixture, so no crosshair adds calls of its own. 42 belongs to no window here; only the
// recorded requests are checked.
TEST(TopmostBand, RaiseAndDropSkipAZeroHandle) {
    SimDesktop desktop;
    RecordingWindows windows{desktop};
    raise_topmost(windows, 0);
    drop_topmost(windows, 0);
    EXPECT_TRUE(windows.calls().empty());
    raise_topmost(windows, 42);
    drop_topmost(windows, 42);
    const auto calls = windows.calls("SetWindowPos");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].insert_after, platform::INSERT_TOPMOST);
    EXPECT_EQ(calls[1].insert_after, platform::INSERT_NOTOPMOST);
    EXPECT_EQ(calls[0].flags, RAISE);
    EXPECT_EQ(calls[1].flags, RAISE);
}

// Offsets are limited to 500 either way: 9000 gives 700 + 500 - 90 = 1110, and -9000 gives 400 -
// 500 - 90 = -190. An axis left out of the record keeps its default, as in the last case, where y
// stays at 497 - 90 = 407.
TEST_F(CrosshairTest, AnOffsetMovesTheAimPointBeforeItsCellIsTaken) {
    const struct {
        int centre_x, centre_y;
        Record offset;
        platform::Bounds place;
    } cases[] = {
        {700, 400, {{"offsetX", 0}, {"offsetY", 0}}, {610, 310, 180, 180}},
        {700, 400, {{"offsetX", 3}, {"offsetY", -5}}, {613, 305, 180, 180}},
        {700, 400, {{"offsetX", -500}, {"offsetY", 500}}, {110, 810, 180, 180}},
        // Beyond the limits (a hand-edited file): drawn at the limit.
        {700, 400, {{"offsetX", 9000}, {"offsetY", -9000}}, {1110, -190, 180, 180}},
        {-961, 497, {{"offsetX", -40}}, {-1091, 407, 180, 180}},
    };
    for (const auto& c : cases) {
        settings = merged(merged(DEFAULT_CROSSHAIR, {{"enabled", true}}), c.offset);
        front_centred(c.centre_x, c.centre_y);
        update();
        EXPECT_EQ(last_push(), c.place) << c.offset.dump();
    }

    // The cell rule holds for the moved point: 703 // 8 = 87 = 696 // 8, 704 // 8 = 88.
    settings = merged(merged(DEFAULT_CROSSHAIR, {{"enabled", true}}), {{"offsetX", 3}});
    front_centred(700, 400);
    update();
    EXPECT_EQ(last_push(), (platform::Bounds{613, 310, 180, 180}));
    windows.clear();
    front_centred(693, 400);  // 696: the same cell
    update();
    EXPECT_EQ(pushes(), 0u);
    front_centred(701, 400);  // 704: the next cell, placed at the exact point
    update();
    // Must stop the test on failure, since the list was cleared and last_push would read an empty
    // one.
    ASSERT_EQ(pushes(), 1u);
    EXPECT_EQ(last_push(), (platform::Bounds{614, 310, 180, 180}));
}

// The state of the key is handed to update as held; no keyboard is involved in this test.
TEST_F(CrosshairTest, IsHiddenWhileTheHoldKeyIsDownAndBackWithoutAPushOnRelease) {
    settings = merged(settings, {{"hideWhileHeld", {{"vk", 2}, {"label", "Right button"}}}});
    front_centred(700, 400);
    update();
    ASSERT_TRUE(crosshair.shown());
    windows.clear();

    held = true;
    update();
    EXPECT_FALSE(crosshair.shown());
    EXPECT_EQ(windows.calls("ShowWindow").back().command, platform::SHOW_HIDE);
    update();
    EXPECT_EQ(windows.count("ShowWindow"), 1u) << "hidden once";

    held = false;
    update();
    EXPECT_TRUE(crosshair.shown());
    EXPECT_EQ(windows.calls("ShowWindow").back().command, platform::SHOW_NOACTIVATE);
    EXPECT_EQ(pushes(), 0u) << "nothing changed while it was hidden";

    // Holo rings hide with it: the whole window goes.
    settings = merged(settings, {{"enabled", false}});
    filters = merged(neutral_filters(), {{"holo", true}});
    // The crosshair is visible at this point, so being hidden afterwards is the work of this
    // update.
    held = true;
    update();
    EXPECT_FALSE(crosshair.shown());
}

// The picture is part of the compared settings, so replacing it pushes once and leaving it alone
// pushes nothing.
TEST_F(CrosshairTest, APictureIsDecodedOnceAndDrawnUntilItChanges) {
    // Alpha rises with x, up to 19 * 12 = 228, while the second picture is blue and rises with y,
    // up to 9 * 25 = 225. The two therefore cannot be mistaken for each other once drawn.
    const std::string first =
        tintavo::testing::png_url(tintavo::testing::rgba_png(20, 10, [](int x, int) {
            return std::array<unsigned, 4>{255u, 0u, 0u, x * 12u};
        }));
    const std::string second =
        tintavo::testing::png_url(tintavo::testing::rgba_png(20, 10, [](int, int y) {
            return std::array<unsigned, 4>{0u, 0u, 255u, y * 25u};
        }));
    settings = merged(settings, {{"style", "image"}, {"image", first}});
    front_centred(700, 400);
    update();
    const auto drawn = windows.calls("UpdateLayeredWindow").back().pixels;
    EXPECT_EQ(drawn, render_reticle(false, crosshair_from(settings))->pixels);
    EXPECT_NE(drawn,
              render_reticle(false, crosshair_from(merged(settings, {{"image", ""}})))->pixels);
    update();
    EXPECT_EQ(pushes(), 1u);
    settings["image"] = second;
    update();
    ASSERT_EQ(pushes(), 2u);
    EXPECT_EQ(windows.calls("UpdateLayeredWindow").back().pixels,
              render_reticle(false, crosshair_from(settings))->pixels);
}

}  // namespace
}  // namespace tintavo::overlay
