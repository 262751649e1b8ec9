/*
 * Checks how monitor layouts are captured, stored, matched to renamed devices and written back.
 * Each test gets a simulated desktop from SwitcherFixture, usually takes a snapshot, changes the
 * simulated state behind the code's back and then calls one operation of layouts(). Results are
 * read from the return value, from the simulated monitors and from the log of API calls, which is
 * cleared where earlier calls would blur the count.
 */
#include <gtest/gtest.h>

#include "platform/raw_bytes.hpp"
#include "platform/win_constants.hpp"
#include "resolution/switcher_fixture.hpp"

namespace tintavo::resolution {
namespace {

using platform::sim::make_signal;
using platform::sim::SimMonitor;
using platform::sim::SimState;
using tintavo::testing::D1;
using tintavo::testing::D2;
using tintavo::testing::SwitcherFixture;

// Leaves every other field at its default, so an item made this way has neither a position nor a
// scaling unless the test sets one.
LayoutItem item_of(const std::string& device, long long width, long long height) {
    LayoutItem item;
    item.device = device;
    item.width = width;
    item.height = height;
    return item;
}

// Returns the keys in the order in which the record iterates, so the comparison in the snapshot
// test fixes the order of the stored fields as well as their names.
std::vector<std::string> keys(const Record& r) {
    std::vector<std::string> out;
    for (auto it = r.begin(); it != r.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(Layouts, SnapshotTakesEveryAttachedMonitor) {
    SwitcherFixture f;
    // Detaching and attaching again must leave D2 as if nothing had happened: it is still second
    // and still at x 2560.
    ASSERT_TRUE(f.desktop->set_attached(D2, false));
    ASSERT_TRUE(f.desktop->set_attached(D2, true));
    f.desktop->add_monitor(platform::sim::make_monitor("\\\\.\\DISPLAY3", -800, 0, 800, 600, 60));
    ASSERT_TRUE(f.desktop->set_attached("\\\\.\\DISPLAY3", false));  // not on the desktop
    const Layout layout = f.layouts().snapshot_layout();
    // Stops the test before the indexes below could reach past the end.
    ASSERT_EQ(layout.size(), 2u);
    const LayoutItem& one = layout[0];
    EXPECT_EQ(keys(layout_item_record(one)),
              (std::vector<std::string>{"device", "x", "y", "width", "height", "hz", "bits",
                                        "orientation", "fixed", "scaling", "signal", "nvId",
                                        "nvDetail"}));
    EXPECT_EQ(one.device, D1);
    EXPECT_EQ(one.hz, 240);
    EXPECT_EQ(one.scaling, 1);
    EXPECT_EQ(one.signal, f.monitor(D1).signal);
    EXPECT_EQ(one.nv_id, 4096);
    ASSERT_TRUE(one.nv_detail);
    // The first four bytes hold the structure version with the size in the low half, 0x10080 for
    // version 1 and 128 bytes. Stored low byte first, that begins with 0x80.
    EXPECT_EQ((*one.nv_detail)[0], 0x80);  // version 1, 128 bytes
    EXPECT_EQ(layout[1].x, 2560);
    EXPECT_EQ(layout[1].nv_id, 8192);
}

TEST(Layouts, SnapshotDefaultsAndNoNvidiaFields) {
    SwitcherFixture f(R"({"monitors": [{"device": "\\\\.\\DISPLAY1", "width": 800,
                                        "height": 600, "primary": true, "scaling": 0}]})");
    // A rate that reads 0 (a signal without a denominator) is stored as 60.
    f.desktop->edit([](SimState& s) { platform::store_u32(s.monitors[0].signal.data() + 20, 0); });
    // Proves that the 60 expected below is put in by the snapshot, since the current mode itself
    // still reports 0.
    ASSERT_EQ(f.layouts().current_mode(D1)->hz, 0);
    const Layout layout = f.layouts().snapshot_layout();
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].hz, 60);
    EXPECT_EQ(layout[0].scaling, 1);  // 0 reads as 1
    EXPECT_FALSE(layout[0].nv_id);
    EXPECT_FALSE(layout[0].nv_detail);
    // Without nvapi64 nothing past the failed load is asked of the driver.
    EXPECT_EQ(f.desktop->count("nvapi_QueryInterface"), 0u);
}

TEST(Layouts, PinningWhatAlreadyMatchesCallsNothing) {
    SwitcherFixture f;
    const Layout layout = f.layouts().snapshot_layout();
    // The snapshot made display queries of its own, which would spoil the exact count of one
    // below.
    f.desktop->clear_log();
    // True means that the layout is in place, not that something was written: one query is enough
    // to see that nothing differs.
    EXPECT_TRUE(f.layouts().pin_positions(layout));
    EXPECT_EQ(f.desktop->count("SetDisplayConfig"), 0u);
    EXPECT_EQ(f.desktop->count("QueryDisplayConfig"), 1u);

    EXPECT_FALSE(f.layouts().pin_positions(Layout{}));
    // Nothing to pin: no position and no scaling for any monitor.
    EXPECT_FALSE(f.layouts().pin_positions({item_of(D1, 10, 10)}));
    // The layout that was accepted above is now refused, because without the query there is
    // nothing to compare it with.
    f.desktop->edit([](SimState& s) { s.faults.query_fails = true; });
    EXPECT_FALSE(f.layouts().pin_positions(layout));
}

// A monitor plugged in or out between the size call and the query makes the query answer
// ERROR_INSUFFICIENT_BUFFER: the sizes are asked for again, a few times, and then the failure
// says what it was.
TEST(Layouts, TheDisplayQueryIsRetriedWhileTheConfigurationChangesUnderIt) {
    struct Case {
        int races;
        std::int32_t code;
        int attempts;
    };
    // Each race costs one attempt, so the attempts are the races plus one until the limit. One
    // race less than the limit still succeeds on the last attempt, while as many races as the
    // limit use up every attempt and the error is returned.
    const std::vector<Case> cases = {
        {0, platform::ERROR_SUCCESS, 1},
        {1, platform::ERROR_SUCCESS, 2},
        {DISPLAY_QUERY_ATTEMPTS - 1, platform::ERROR_SUCCESS, DISPLAY_QUERY_ATTEMPTS},
        {DISPLAY_QUERY_ATTEMPTS, platform::ERROR_INSUFFICIENT_BUFFER, DISPLAY_QUERY_ATTEMPTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("races " + std::to_string(c.races));
        SwitcherFixture f;
        // Makes the next queries, as many as races says, fail as if the configuration had just
        // changed.
        f.desktop->edit([&](SimState& s) { s.faults.query_races = c.races; });
        const DisplayQueryResult result = f.layouts().query_display();
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.attempts, c.attempts);
        EXPECT_EQ(result.query.has_value(), c.code == platform::ERROR_SUCCESS);
        if (result.query) {
            EXPECT_EQ(result.query->path_count, 2u);
        }
        // Every query follows a size call of its own.
        std::vector<std::string> expected;
        for (int i = 0; i < c.attempts; ++i) {
            expected.push_back("GetDisplayConfigBufferSizes");
            expected.push_back("QueryDisplayConfig");
        }
        // Keeps only the two calls in question, in their order. The log is not cleared first, so
        // the fixture must not query the display while it is being built.
        std::vector<std::string> seen;
        for (const auto& call : f.desktop->calls())
            if (call.name == "GetDisplayConfigBufferSizes" || call.name == "QueryDisplayConfig")
                seen.push_back(call.name);
        EXPECT_EQ(seen, expected);
    }

    // What the layouts read through the query: a passing race loses nothing, one that never
    // ends leaves the panel signals out and pins nothing.
    SwitcherFixture f;
    const Layout layout = f.layouts().snapshot_layout();
    f.desktop->edit([](SimState& s) { s.faults.query_races = 1; });
    EXPECT_EQ(f.layouts().snapshot_layout(), layout);
    f.desktop->edit([](SimState& s) { s.faults.query_races = DISPLAY_QUERY_ATTEMPTS; });
    // Both monitors are still listed, because only the signal depends on the display query.
    const Layout raced = f.layouts().snapshot_layout();
    ASSERT_EQ(raced.size(), layout.size());
    EXPECT_FALSE(raced[0].signal);
    // The snapshot above used up the races, one for each attempt, so they are set again for the
    // pinning.
    f.desktop->edit([](SimState& s) { s.faults.query_races = DISPLAY_QUERY_ATTEMPTS; });
    Layout moved = layout;
    // Gives pin_positions something to write. With an unchanged layout, the absence of
    // SetDisplayConfig would prove nothing.
    moved[0].x = 10;
    EXPECT_FALSE(f.layouts().pin_positions(moved));
    EXPECT_EQ(f.desktop->count("SetDisplayConfig"), 0u);
}

TEST(Layouts, PinningWritesBackSavedScalingPositionAndTiming) {
    SwitcherFixture f;
    Layout layout = f.layouts().snapshot_layout();
    // A copy taken before the edit below, which overwrites the monitor's signal with a 60 Hz one.
    const platform::TargetMode saved = f.monitor(D1).signal;
    // As after a stretch: D1 is planned stretched and Windows has moved and rescaled things.
    layout[0].width = 1440;
    layout[0].height = 1080;
    layout[0].scaling = platform::DISPLAYCONFIG_SCALING_STRETCHED;
    f.desktop->edit([](SimState& s) {
        SimMonitor& one = s.monitors[0];
        one.width = 1440;
        one.height = 1080;
        one.scaling = platform::DISPLAYCONFIG_SCALING_ASPECTRATIOCENTEREDMAX;
        one.signal = make_signal(2560, 1440, 60);
        one.refresh = {60000, 1000};
        SimMonitor& two = s.monitors[1];
        two.x = 1440;
        two.scaling = platform::DISPLAYCONFIG_SCALING_CENTERED;
    });
    f.desktop->clear_log();
    EXPECT_TRUE(f.layouts().pin_positions(layout));
    // Both monitors need repair, and a single call has to carry all of the changes.
    EXPECT_EQ(f.desktop->count("SetDisplayConfig"), 1u);
    // The flags are compared as a whole, so adding or dropping one in the call breaks this check.
    EXPECT_EQ(f.desktop->calls("SetDisplayConfig")[0].args["flags"], 0x2A0);
    const SimMonitor& one = f.monitor(D1);
    EXPECT_EQ(one.scaling, platform::DISPLAYCONFIG_SCALING_STRETCHED);
    EXPECT_EQ(one.signal, saved);
    // The rate of the path must follow the restored signal: 240000 over 1000 is 240 Hz, where the
    // edit had left 60000 over 1000.
    EXPECT_EQ(one.refresh, (platform::Rational{240000, 1000}));
    const SimMonitor& two = f.monitor(D2);
    EXPECT_EQ(two.scaling, 1u);
    EXPECT_EQ(two.x, 2560);

    // Moving D2 away forces a new write, and the queued result makes that write fail, which
    // pin_positions has to report.
    f.desktop->edit([](SimState& s) {
        s.monitors[1].x = 0;
        s.faults.set_config_results.push_back(5);
    });
    EXPECT_FALSE(f.layouts().pin_positions(layout));
}

TEST(Layouts, SignedSignalBytesAreMaskedAndUsed) {
    SwitcherFixture f;
    Layout layout = f.layouts().snapshot_layout();
    const platform::TargetMode saved = f.monitor(D1).signal;
    Record signed_signal = Record::array();
    // Turns each byte above 127 into its negative form, as a signed byte would be stored. 240000
    // is 0x3A980, whose lowest byte is 128 and becomes -128; keeping only the low eight bits on
    // reading gives 128 again.
    for (std::uint8_t b : saved) signed_signal.push_back(b > 127 ? int(b) - 256 : int(b));
    // Makes sure the input really holds a negative number, without which the test would pass
    // without trying the masking.
    ASSERT_LT(signed_signal[16].get<int>(), 0);  // 240000 has a byte above 127
    // As the state file may hold it.
    Record stored = layout_item_record(layout[0]);
    stored["signal"] = signed_signal;
    stored["scaling"] = platform::DISPLAYCONFIG_SCALING_STRETCHED;
    // Goes through the stored form on purpose, since reading the record is where the signed values
    // come in.
    layout[0] = read_layout_item(stored);
    // Puts the monitor at 60 Hz, so finding the saved signal afterwards shows that the converted
    // bytes were written.
    f.desktop->edit([](SimState& s) { s.monitors[0].signal = make_signal(2560, 1440, 60); });
    EXPECT_TRUE(f.layouts().pin_positions(layout));
    EXPECT_EQ(f.monitor(D1).signal, saved);
    EXPECT_EQ(f.monitor(D1).hz(), 240u);
}

struct Query {
    DisplayQuery q;
    std::size_t index;  // of the path of D1
};

// Runs a display query and finds the path whose source carries the given device name. The query
// must succeed, as its result is used unchecked, and the device must be attached, since index
// stays 0 when no path matches.
Query query_for(SwitcherFixture& f, const std::string& device) {
    Query out{*f.layouts().query_display().query, 0};
    for (std::size_t i = 0; i < out.q.path_count; ++i) {
        platform::SourceDeviceName name;
        name.adapter_id = out.q.paths[i].source_info.adapter_id;
        name.id = out.q.paths[i].source_info.id;
        if (f.config.get_source_name(name) == 0 && name.view_gdi_device_name == device)
            out.index = i;
    }
    return out;
}

TEST(Layouts, FillPanelSwapsTheSizeForQuarterTurns) {
    struct Case {
        std::uint32_t orientation;  // DMDO_*: rotation is one more
        std::uint32_t width, height;
    };
    // Orientations 1 and 3 are the quarter turns, so 1440x1080 is expected as 1080 wide and 1440
    // high there, while 0 and 2 keep the size as given.
    const Case cases[] = {{0, 1440, 1080}, {1, 1080, 1440}, {2, 1440, 1080}, {3, 1080, 1440}};
    for (const Case& c : cases) {
        SwitcherFixture f;
        f.desktop->edit([&](SimState& s) { s.monitors[0].orientation = c.orientation; });
        Query at = query_for(f, D1);
        const std::uint32_t mode_count = at.q.mode_count;
        // The return value says whether the arrays were changed, which is why the second call with
        // the same size must return false.
        EXPECT_TRUE(f.layouts().fill_panel(at.q.paths, at.q.modes, at.index, Size{1440, 1080},
                                           mode_count, std::nullopt, 0));
        const auto source =
            at.q.modes[at.q.paths[at.index].source_info.mode_info_idx].source_mode();
        EXPECT_EQ(source.width, c.width) << c.orientation;
        EXPECT_EQ(source.height, c.height) << c.orientation;
        // Written once, the same size changes nothing more.
        EXPECT_FALSE(f.layouts().fill_panel(at.q.paths, at.q.modes, at.index, Size{1440, 1080},
                                            mode_count, std::nullopt, 0));
    }
}

TEST(Layouts, PreferredTimingOnlyWithinTwoHertz) {
    struct Case {
        std::uint32_t preferred_hz;
        long long item_hz;
        bool used;
    };
    // For 240 Hz the preferred 238 and 242 are just close enough and 237 is not. An item rate of 0
    // matches no timing.
    const Case cases[] = {{60, 240, false},  {238, 240, true}, {242, 240, true},
                          {237, 240, false}, {60, 0, false},   {60, 60, true}};
    for (const Case& c : cases) {
        SwitcherFixture f;
        f.desktop->edit([&](SimState& s) {
            s.monitors[0].panel.hz = c.preferred_hz;
            // A signal of 100 Hz differs from every preferred rate in the table, so taking the
            // preferred timing always shows as a change.
            s.monitors[0].signal = make_signal(2560, 1440, 100);
            s.monitors[0].refresh = {100000, 1000};
        });
        Query at = query_for(f, D1);
        // No size is passed, so only the timing can make this return true.
        const bool changed = f.layouts().fill_panel(at.q.paths, at.q.modes, at.index, std::nullopt,
                                                    at.q.mode_count, std::nullopt, c.item_hz);
        EXPECT_EQ(changed, c.used) << c.preferred_hz << " for " << c.item_hz;
        const auto& refresh = at.q.paths[at.index].target_info.refresh_rate;
        // Rates are in thousandths over a denominator of 1000: 238 Hz gives 238000, and an unused
        // preference leaves the 100000 set above.
        EXPECT_EQ(refresh.numerator, c.used ? c.preferred_hz * 1000 : 100000u);
        const auto& target = at.q.modes[at.q.paths[at.index].target_info.mode_info_idx].mode;
        EXPECT_EQ(target == make_signal(2560, 1440, c.preferred_hz), c.used);
    }
}

TEST(Layouts, RebindMatchesBySizePreferringThePlace) {
    struct Case {
        const char* name;
        std::vector<std::pair<long long, long long>> saved_places;
        std::vector<std::string> bound;
    };
    // In the last row neither saved place fits a monitor, so the first item takes the last
    // candidate, DISPLAY6. The second gets DISPLAY5, since a monitor is bound to one item only.
    const Case cases[] = {
        {"at their places", {{0, 0}, {1920, 0}}, {"\\\\.\\DISPLAY5", "\\\\.\\DISPLAY6"}},
        {"places swapped", {{1920, 0}, {0, 0}}, {"\\\\.\\DISPLAY6", "\\\\.\\DISPLAY5"}},
        {"unsaved places: the last candidate first",
         {{5000, 0}, {7000, 0}},
         {"\\\\.\\DISPLAY6", "\\\\.\\DISPLAY5"}},
    };
    for (const Case& c : cases) {
        // Two monitors of the same size make the place decide between them. The third has another
        // size and must not be bound to anything.
        SwitcherFixture f(R"({"monitors": [
            {"device": "\\\\.\\DISPLAY1", "width": 1920, "height": 1080, "primary": true},
            {"device": "\\\\.\\DISPLAY2", "x": 1920, "width": 1920, "height": 1080},
            {"device": "\\\\.\\DISPLAY3", "x": 3840, "width": 1280, "height": 1024}]})");
        Layout layout;
        for (std::size_t i = 0; i < 2; ++i) {
            LayoutItem item = item_of(i == 0 ? D1 : D2, 1920, 1080);
            item.x = c.saved_places[i].first;
            item.y = c.saved_places[i].second;
            layout.push_back(item);
        }
        layout.push_back(item_of("\\\\.\\DISPLAY9", 640, 480));
        // Renamed after the layout was filled in, so the first two items carry names that are no
        // longer on the desktop and only size and place can identify them.
        ASSERT_TRUE(f.desktop->rename_device(D1, "\\\\.\\DISPLAY5"));
        ASSERT_TRUE(f.desktop->rename_device(D2, "\\\\.\\DISPLAY6"));
        f.layouts().rebind_devices(layout);
        EXPECT_EQ(layout[0].device, c.bound[0]) << c.name;
        EXPECT_EQ(layout[1].device, c.bound[1]) << c.name;
        EXPECT_EQ(layout[2].device, "\\\\.\\DISPLAY9") << c.name;  // no candidate
    }
}

TEST(Layouts, DriverUpdateDuringAStretchIsRepairedBySecondPinning) {
    SwitcherFixture f;
    // The rename takes effect in the middle of the switch, so a layout captured beforehand names a
    // monitor that has meanwhile changed its name.
    f.desktop->rename_at_next_commit(D2, "\\\\.\\DISPLAY7");
    const SwitchResult r = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY7").x, 2560);  // pinned under its new name
    EXPECT_EQ(f.monitor(D1).hz(), 240u);
    // The saved layout keeps the names from before the update: the restore writes to a name
    // that is gone, so it reports failure, though the batch (its own write) went through.
    const SwitchResult back = f.switcher.use_mode(D1, "native", r.native, r.active);
    EXPECT_EQ(back.message, "Windows could not restore the display layout.");
    EXPECT_EQ(f.monitor(D1).width, 2560u);  // its own write went through
}

TEST(Layouts, RememberPanelRefreshesOnlyMonitorsAtTheirSavedSize) {
    SwitcherFixture f;
    Layout layout = f.layouts().snapshot_layout();
    SavedMode home;
    home.device = D1;
    home.width = 2560;
    home.height = 1440;
    // A rate that no signal here has, so finding 144 later proves that the record was updated.
    home.hz = 1;
    f.desktop->edit([](SimState& s) {
        s.monitors[0].signal = make_signal(2560, 1440, 144);  // still at its size, now 144 Hz
        // The width no longer equals the saved 1920, so the 60 Hz signal set below must not
        // replace what was saved for D2.
        s.monitors[1].width = 1440;                           // already stretched
        s.monitors[1].signal = make_signal(1920, 1080, 60);
    });
    const LayoutItem saved_two = layout[1];
    f.layouts().remember_panel(layout, &home, "\\\\.\\display1");  // names match ignoring case
    EXPECT_EQ(layout[0].hz, 144);
    EXPECT_EQ(layout[0].signal, make_signal(2560, 1440, 144));
    EXPECT_EQ(home.hz, 144);
    EXPECT_EQ(layout[1], saved_two);

    Layout empty;
    // Drops the queries made so far, so the zero below shows that an empty layout returns before
    // asking for anything.
    f.desktop->clear_log();
    f.layouts().remember_panel(empty, &home, D1);
    EXPECT_EQ(f.desktop->count("QueryDisplayConfig"), 0u);
}

TEST(Layouts, ApplyLayoutNeedsItems) {
    SwitcherFixture f;
    Layout empty;
    // An empty layout counts as a failure and not as trivially done, and no mode change is
    // attempted.
    EXPECT_FALSE(f.layouts().apply_layout(empty));
    EXPECT_EQ(f.desktop->count("ChangeDisplaySettingsExW"), 0u);
}

TEST(Layouts, UnreadableStoredValuesCountAsAbsent) {
    SwitcherFixture f;
    Record stored = Record::array();
    for (const LayoutItem& item : f.layouts().snapshot_layout())
        stored.push_back(layout_item_record(item));
    stored[1]["x"] = "far right";  // no position written for it
    // The braces build a JSON array, a type that cannot be read as a number.
    stored[1]["nvId"] = {1, 2};    // no display id
    stored[0]["hz"] = "lots";      // 60 Hz written
    Layout layout;
    for (const Record& item : stored) layout.push_back(read_layout_item(item));
    // The unreadable fields do not reject the layout: it is applied with what remains, and D2
    // keeps its x of 2560 because no position was written for it.
    EXPECT_TRUE(f.layouts().apply_layout(layout));
    EXPECT_EQ(f.monitor(D2).x, 2560);
    // Looks through all the mode changes, because D1 may be written more than once and one write
    // at 60 Hz is enough.
    bool wrote_60 = false;
    for (const auto& call : f.desktop->calls("ChangeDisplaySettingsExW"))
        wrote_60 = wrote_60 || (call.args["device"] == D1 && call.args["hz"] == 60);
    EXPECT_TRUE(wrote_60);
}

}  // namespace
}  // namespace tintavo::resolution
