/*
 * Checks the engine's decision functions by direct calls, with no window, thread or desktop behind
 * them. They take a list of monitors or a feed and answer which monitor is meant, what the status
 * says, how long a pass pauses and whether the colour is wanted. Two helpers build the input from
 * a short description, so that a test spells out just what its rule depends on. The values sit on
 * both sides of a limit or set two rules against each other, which pins the order of the rules
 * too.
 */
#include "overlay/engine_rules.hpp"

#include <gtest/gtest.h>

#include "store/defaults.hpp"
#include "store/settings_values.hpp"

namespace tintavo::overlay {
namespace {

using displays::Monitor;

// The label takes its number from the last character of the id, so an id ending in DISPLAY2 gives
// "Display 2 · 1920×1080". The id must not be empty, because size() - 1 would wrap round and
// substr would throw.
Monitor monitor(std::string id, bool primary, int x = 0) {
    Monitor m;
    m.id = id;
    m.primary = primary;
    m.x = x;
    m.width = 1920;
    m.height = 1080;
    const std::string number = id.substr(id.size() - 1);
    m.label = "Display " + number + " \u00b7 1920\u00d71080" + (primary ? " \u00b7 Primary" : "");
    return m;
}

// The neutral set with the changes, read as the engine reads its feed.
FilterSet filters_with(const Record& changes) {
    return filter_set_from(merged(neutral_filters(), changes));
}

TEST(FindMonitor, ChosenThenLastPrimaryThenNone) {
    // Two monitors are marked primary, so the fallback can tell the last one from the first.
    const std::vector<Monitor> monitors = {monitor("\\\\.\\DISPLAY1", true),
                                           monitor("\\\\.\\DISPLAY2", false, 1920),
                                           monitor("\\\\.\\DISPLAY3", true, 3840)};
    EXPECT_EQ(find_monitor(monitors, "\\\\.\\DISPLAY2")->id, "\\\\.\\DISPLAY2");
    // A device that is gone falls back to the last monitor marked primary.
    EXPECT_EQ(find_monitor(monitors, "\\\\.\\DISPLAY9")->id, "\\\\.\\DISPLAY3");
    // With no match and no primary the answer is empty; the one monitor present is not taken
    // instead.
    EXPECT_FALSE(find_monitor({monitor("\\\\.\\DISPLAY2", false)}, "\\\\.\\DISPLAY9"));
    EXPECT_FALSE(find_monitor({}, "\\\\.\\DISPLAY1"));
}

TEST(MonitorStatus, NamesTheMonitorByTheLabelsFirstPart) {
    const std::vector<Monitor> monitors = {monitor("\\\\.\\DISPLAY1", true),
                                           monitor("\\\\.\\DISPLAY2", false, 1920)};
    // The label is cut at its first separator: "Display 2 · 1920×1080" becomes "On Display 2".
    EXPECT_EQ(monitor_status(monitors, "\\\\.\\DISPLAY2"), "On Display 2");
    EXPECT_EQ(monitor_status(monitors, "\\\\.\\DISPLAY1"), "On Display 1");
    EXPECT_EQ(monitor_status(monitors, "\\\\.\\GONE"), "On Display 1");
    // Neither the id nor a primary mark finds a monitor here, so the status names none.
    EXPECT_EQ(monitor_status({monitor("\\\\.\\DISPLAY2", false)}, "\\\\.\\GONE"), "On screen");

    // A label without a separator is used whole.
    Monitor plain = monitor("\\\\.\\DISPLAY4", true);
    plain.label = "Plain label";
    EXPECT_EQ(monitor_status({plain}, plain.id), "On Plain label");
}

TEST(ShowPause, FollowsTheTrailThresholds) {
    struct Case {
        double blur;
        double sharpen;
        std::chrono::microseconds pause;
    };
    // The thresholds include their own value: 0.04 counts as a trail and 0.039 does not. Blur is
    // decided before sharpen, so 0.5 of both gives the blur pause, the shorter of the two.
    const Case cases[] = {
        {0.04, 0.0, BLUR_PAUSE},   {0.039, 0.0, COLOR_PAUSE}, {0.0, 0.05, SHARPEN_PAUSE},
        {0.0, 0.039, COLOR_PAUSE}, {0.5, 0.5, BLUR_PAUSE},    {0.0, 0.04, SHARPEN_PAUSE},
        {0.0, 0.0, COLOR_PAUSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show_pause(c.blur, c.sharpen), c.pause) << c.blur << " " << c.sharpen;
    }
    // The counts are in microseconds: 1, 20, 50 and 250 ms.
    EXPECT_EQ(BLUR_PAUSE.count(), 1000);
    EXPECT_EQ(SHARPEN_PAUSE.count(), 20000);
    EXPECT_EQ(COLOR_PAUSE.count(), 50000);
    EXPECT_EQ(IDLE_PAUSE.count(), 250000);
}

TEST(WantsColor, NeedsEveryTermInOrder) {
    Feed feed;
    feed.filters = filters_with({{"contrast", 1.35}});
    feed.engine_enabled = true;
    EXPECT_TRUE(wants_color(feed, "D", false, false));  // the game only matters with the setting
    // An empty device refuses the colour even with both flags set.
    EXPECT_FALSE(wants_color(feed, "", true, true));

    feed.apply_with_game = true;
    // Once the setting is on, one of the two flags must be true, and either is enough.
    EXPECT_FALSE(wants_color(feed, "D", false, false));
    EXPECT_TRUE(wants_color(feed, "D", true, false));
    EXPECT_TRUE(wants_color(feed, "D", false, true));

    // A neutral set has nothing to show, so both flags together do not bring the colour.
    feed.filters = filters_with(Record::object());
    EXPECT_FALSE(wants_color(feed, "D", true, true));

    // With the engine off the filter set is never read, so a bad value cannot fail the pass.
    feed.engine_enabled = false;
    feed.filters = filters_with({{"contrast", "bad"}});
    EXPECT_FALSE(wants_color(feed, "D", true, true));
    feed.engine_enabled = true;
    // Building the set from "bad" does not throw; the ValueError comes when wants_color reads the
    // value, which it does once the engine is on.
    EXPECT_THROW(static_cast<void>(wants_color(feed, "D", true, true)), ValueError);
}

TEST(HiddenStatus, WaitingOffOrIdle) {
    struct Case {
        bool engine;
        bool apply;
        bool neutral;
        const char* status;
    };
    // The engine switch is decided first, so "Off" wins over waiting. Waiting needs both the
    // setting and a set that is not neutral, since a neutral one would show nothing even with a
    // game.
    const Case cases[] = {
        {true, true, false, "Waiting for a game"},
        {true, true, true, "Idle"},
        {true, false, false, "Idle"},
        {false, true, false, "Off"},
        {false, false, true, "Off"},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.engine_enabled = c.engine;
        feed.apply_with_game = c.apply;
        feed.filters = filters_with(c.neutral ? Record::object() : Record{{"brightness", 0.08}});
        EXPECT_EQ(hidden_status(feed), c.status) << c.engine << c.apply << c.neutral;
    }
}

}  // namespace
}  // namespace tintavo::overlay
