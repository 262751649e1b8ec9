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

Record signal_list(const platform::TargetMode& signal) {
    Record out = Record::array();
    for (std::uint8_t b : signal) out.push_back(static_cast<int>(b));
    return out;
}

std::vector<std::string> keys(const Record& r) {
    std::vector<std::string> out;
    for (auto it = r.begin(); it != r.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(Layouts, SnapshotTakesEveryAttachedMonitor) {
    SwitcherFixture f;
    ASSERT_TRUE(f.desktop->set_attached(D2, false));
    ASSERT_TRUE(f.desktop->set_attached(D2, true));
    f.desktop->add_monitor(platform::sim::make_monitor("\\\\.\\DISPLAY3", -800, 0, 800, 600, 60));
    ASSERT_TRUE(f.desktop->set_attached("\\\\.\\DISPLAY3", false));  // not on the desktop
    const Record layout = f.layouts().snapshot_layout();
    ASSERT_EQ(layout.size(), 2u);
    const Record& one = layout[0];
    EXPECT_EQ(keys(one), (std::vector<std::string>{"device", "x", "y", "width", "height", "hz",
                                                   "bits", "orientation", "fixed", "scaling",
                                                   "signal", "nvId", "nvDetail"}));
    EXPECT_EQ(one["device"], D1);
    EXPECT_EQ(one["hz"], 240);
    EXPECT_EQ(one["scaling"], 1);
    EXPECT_EQ(one["signal"], signal_list(f.monitor(D1).signal));
    EXPECT_EQ(one["nvId"], 4096);
    ASSERT_EQ(one["nvDetail"].size(), 128u);
    EXPECT_EQ(one["nvDetail"][0], 0x80);  // version 1, 128 bytes
    EXPECT_EQ(layout[1]["x"], 2560);
    EXPECT_EQ(layout[1]["nvId"], 8192);
}

TEST(Layouts, SnapshotDefaultsAndNoNvidiaFields) {
    SwitcherFixture f(R"({"monitors": [{"device": "\\\\.\\DISPLAY1", "width": 800,
                                        "height": 600, "primary": true, "scaling": 0}]})");
    // A rate that reads 0 (a signal without a denominator) is stored as 60.
    f.desktop->edit([](SimState& s) { platform::store_u32(s.monitors[0].signal.data() + 20, 0); });
    ASSERT_EQ(f.layouts().current_mode(D1)->hz, 0);
    const Record layout = f.layouts().snapshot_layout();
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0]["hz"], 60);
    EXPECT_EQ(layout[0]["scaling"], 1);  // 0 reads as 1
    EXPECT_FALSE(layout[0].contains("nvId"));
    EXPECT_FALSE(layout[0].contains("nvDetail"));
    // Without nvapi64 nothing past the failed load is asked of the driver.
    EXPECT_EQ(f.desktop->count("nvapi_QueryInterface"), 0u);
}

TEST(Layouts, PinningWhatAlreadyMatchesCallsNothing) {
    SwitcherFixture f;
    const Record layout = f.layouts().snapshot_layout();
    f.desktop->clear_log();
    EXPECT_TRUE(f.layouts().pin_positions(layout));
    EXPECT_EQ(f.desktop->count("SetDisplayConfig"), 0u);
    EXPECT_EQ(f.desktop->count("QueryDisplayConfig"), 1u);

    EXPECT_FALSE(f.layouts().pin_positions(Record::array()));
    EXPECT_FALSE(f.layouts().pin_positions(nullptr));
    // Nothing to pin: no position and no scaling for any monitor.
    EXPECT_FALSE(f.layouts().pin_positions({{{"device", D1}, {"width", 10}, {"height", 10}}}));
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
    const std::vector<Case> cases = {
        {0, platform::ERROR_SUCCESS, 1},
        {1, platform::ERROR_SUCCESS, 2},
        {DISPLAY_QUERY_ATTEMPTS - 1, platform::ERROR_SUCCESS, DISPLAY_QUERY_ATTEMPTS},
        {DISPLAY_QUERY_ATTEMPTS, platform::ERROR_INSUFFICIENT_BUFFER, DISPLAY_QUERY_ATTEMPTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("races " + std::to_string(c.races));
        SwitcherFixture f;
        f.desktop->edit([&](SimState& s) { s.faults.query_races = c.races; });
        const DisplayQueryResult result = f.layouts()._query_display();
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
        std::vector<std::string> seen;
        for (const auto& call : f.desktop->calls())
            if (call.name == "GetDisplayConfigBufferSizes" || call.name == "QueryDisplayConfig")
                seen.push_back(call.name);
        EXPECT_EQ(seen, expected);
    }

    // What the layouts read through the query: a passing race loses nothing, one that never
    // ends leaves the panel signals out and pins nothing.
    SwitcherFixture f;
    const Record layout = f.layouts().snapshot_layout();
    f.desktop->edit([](SimState& s) { s.faults.query_races = 1; });
    EXPECT_EQ(f.layouts().snapshot_layout(), layout);
    f.desktop->edit([](SimState& s) { s.faults.query_races = DISPLAY_QUERY_ATTEMPTS; });
    const Record raced = f.layouts().snapshot_layout();
    ASSERT_EQ(raced.size(), layout.size());
    EXPECT_FALSE(raced[0].contains("signal"));
    f.desktop->edit([](SimState& s) { s.faults.query_races = DISPLAY_QUERY_ATTEMPTS; });
    Record moved = layout;
    moved[0]["x"] = 10;
    EXPECT_FALSE(f.layouts().pin_positions(moved));
    EXPECT_EQ(f.desktop->count("SetDisplayConfig"), 0u);
}

TEST(Layouts, PinningWritesBackSavedScalingPositionAndTiming) {
    SwitcherFixture f;
    Record layout = f.layouts().snapshot_layout();
    const platform::TargetMode saved = f.monitor(D1).signal;
    // As after a stretch: D1 is planned stretched and Windows has moved and rescaled things.
    layout[0]["width"] = 1440;
    layout[0]["height"] = 1080;
    layout[0]["scaling"] = platform::DISPLAYCONFIG_SCALING_STRETCHED;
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
    EXPECT_EQ(f.desktop->count("SetDisplayConfig"), 1u);
    EXPECT_EQ(f.desktop->calls("SetDisplayConfig")[0].args["flags"], 0x2A0);
    const SimMonitor& one = f.monitor(D1);
    EXPECT_EQ(one.scaling, platform::DISPLAYCONFIG_SCALING_STRETCHED);
    EXPECT_EQ(one.signal, saved);
    EXPECT_EQ(one.refresh, (platform::Rational{240000, 1000}));
    const SimMonitor& two = f.monitor(D2);
    EXPECT_EQ(two.scaling, 1u);
    EXPECT_EQ(two.x, 2560);

    f.desktop->edit([](SimState& s) {
        s.monitors[1].x = 0;
        s.faults.set_config_results.push_back(5);
    });
    EXPECT_FALSE(f.layouts().pin_positions(layout));
}

TEST(Layouts, SignedSignalBytesAreMaskedAndUsed) {
    SwitcherFixture f;
    Record layout = f.layouts().snapshot_layout();
    const platform::TargetMode saved = f.monitor(D1).signal;
    Record signed_signal = Record::array();
    for (std::uint8_t b : saved) signed_signal.push_back(b > 127 ? int(b) - 256 : int(b));
    ASSERT_LT(signed_signal[16].get<int>(), 0);  // 240000 has a byte above 127
    layout[0]["signal"] = signed_signal;
    layout[0]["scaling"] = platform::DISPLAYCONFIG_SCALING_STRETCHED;
    f.desktop->edit([](SimState& s) { s.monitors[0].signal = make_signal(2560, 1440, 60); });
    EXPECT_TRUE(f.layouts().pin_positions(layout));
    EXPECT_EQ(f.monitor(D1).signal, saved);
    EXPECT_EQ(f.monitor(D1).hz(), 240u);
}

TEST(Layouts, AsBytes) {
    struct Case {
        const char* name;
        Record raw;
        std::size_t size;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const Case cases[] = {
        {"numbers", {1, 2, 255}, 3, std::vector<std::uint8_t>{1, 2, 255}},
        {"signed and wide", {-1, -128, 256, 511}, 4, std::vector<std::uint8_t>{255, 128, 0, 255}},
        {"texts, fractions and flags", {"7", 1.9, true}, 3, std::vector<std::uint8_t>{7, 1, 1}},
        {"byte string", Record::binary({9, 8}), 2, std::vector<std::uint8_t>{9, 8}},
        {"too short", {1, 2}, 3, std::nullopt},
        {"too long", {1, 2, 3, 4}, 3, std::nullopt},
        {"not a number", {1, "x", 3}, 3, std::nullopt},
        {"null inside", {1, nullptr, 3}, 3, std::nullopt},
        {"not a list", "abc", 3, std::nullopt},
        {"byte string of the wrong length", Record::binary({1}), 2, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(_as_bytes(c.raw, c.size), c.bytes) << c.name;
}

struct Query {
    DisplayQuery q;
    std::size_t index;  // of the path of D1
};

Query query_for(SwitcherFixture& f, const std::string& device) {
    Query out{*f.layouts()._query_display().query, 0};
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
    const Case cases[] = {{0, 1440, 1080}, {1, 1080, 1440}, {2, 1440, 1080}, {3, 1080, 1440}};
    for (const Case& c : cases) {
        SwitcherFixture f;
        f.desktop->edit([&](SimState& s) { s.monitors[0].orientation = c.orientation; });
        Query at = query_for(f, D1);
        const std::uint32_t mode_count = at.q.mode_count;
        EXPECT_TRUE(f.layouts()._fill_panel(at.q.paths, at.q.modes, at.index, Size{1440, 1080},
                                            mode_count, std::nullopt, 0));
        const auto source =
            at.q.modes[at.q.paths[at.index].source_info.mode_info_idx].source_mode();
        EXPECT_EQ(source.width, c.width) << c.orientation;
        EXPECT_EQ(source.height, c.height) << c.orientation;
        // Written once, the same size changes nothing more.
        EXPECT_FALSE(f.layouts()._fill_panel(at.q.paths, at.q.modes, at.index, Size{1440, 1080},
                                             mode_count, std::nullopt, 0));
    }
}

TEST(Layouts, PreferredTimingOnlyWithinTwoHertz) {
    struct Case {
        std::uint32_t preferred_hz;
        long long item_hz;
        bool used;
    };
    const Case cases[] = {{60, 240, false},  {238, 240, true}, {242, 240, true},
                          {237, 240, false}, {60, 0, false},   {60, 60, true}};
    for (const Case& c : cases) {
        SwitcherFixture f;
        f.desktop->edit([&](SimState& s) {
            s.monitors[0].panel.hz = c.preferred_hz;
            s.monitors[0].signal = make_signal(2560, 1440, 100);
            s.monitors[0].refresh = {100000, 1000};
        });
        Query at = query_for(f, D1);
        const bool changed = f.layouts()._fill_panel(at.q.paths, at.q.modes, at.index, std::nullopt,
                                                     at.q.mode_count, std::nullopt, c.item_hz);
        EXPECT_EQ(changed, c.used) << c.preferred_hz << " for " << c.item_hz;
        const auto& refresh = at.q.paths[at.index].target_info.refresh_rate;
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
    const Case cases[] = {
        {"at their places", {{0, 0}, {1920, 0}}, {"\\\\.\\DISPLAY5", "\\\\.\\DISPLAY6"}},
        {"places swapped", {{1920, 0}, {0, 0}}, {"\\\\.\\DISPLAY6", "\\\\.\\DISPLAY5"}},
        {"unsaved places: the last candidate first",
         {{5000, 0}, {7000, 0}},
         {"\\\\.\\DISPLAY6", "\\\\.\\DISPLAY5"}},
    };
    for (const Case& c : cases) {
        SwitcherFixture f(R"({"monitors": [
            {"device": "\\\\.\\DISPLAY1", "width": 1920, "height": 1080, "primary": true},
            {"device": "\\\\.\\DISPLAY2", "x": 1920, "width": 1920, "height": 1080},
            {"device": "\\\\.\\DISPLAY3", "x": 3840, "width": 1280, "height": 1024}]})");
        Record layout = Record::array();
        for (std::size_t i = 0; i < 2; ++i)
            layout.push_back({{"device", i == 0 ? D1 : D2},
                              {"x", c.saved_places[i].first},
                              {"y", c.saved_places[i].second},
                              {"width", 1920},
                              {"height", 1080}});
        layout.push_back({{"device", "\\\\.\\DISPLAY9"}, {"width", 640}, {"height", 480}});
        ASSERT_TRUE(f.desktop->rename_device(D1, "\\\\.\\DISPLAY5"));
        ASSERT_TRUE(f.desktop->rename_device(D2, "\\\\.\\DISPLAY6"));
        f.layouts()._rebind_devices(layout);
        EXPECT_EQ(layout[0]["device"], c.bound[0]) << c.name;
        EXPECT_EQ(layout[1]["device"], c.bound[1]) << c.name;
        EXPECT_EQ(layout[2]["device"], "\\\\.\\DISPLAY9") << c.name;  // no candidate
    }
}

TEST(Layouts, DriverUpdateDuringAStretchIsRepairedBySecondPinning) {
    SwitcherFixture f;
    f.desktop->rename_at_next_commit(D2, "\\\\.\\DISPLAY7");
    const SwitchResult r = f.switcher.use_mode(D1, "1440x1080", nullptr, "native");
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
    Record layout = f.layouts().snapshot_layout();
    Record home = {{"device", D1}, {"width", 2560}, {"height", 1440}, {"hz", 1}};
    f.desktop->edit([](SimState& s) {
        s.monitors[0].signal = make_signal(2560, 1440, 144);  // still at its size, now 144 Hz
        s.monitors[1].width = 1440;                           // already stretched
        s.monitors[1].signal = make_signal(1920, 1080, 60);
    });
    const Record saved_two = layout[1];
    f.layouts()._remember_panel(layout, &home, "\\\\.\\display1");  // names match ignoring case
    EXPECT_EQ(layout[0]["hz"], 144);
    EXPECT_EQ(layout[0]["signal"], signal_list(make_signal(2560, 1440, 144)));
    EXPECT_EQ(home["hz"], 144);
    EXPECT_EQ(layout[1], saved_two);

    Record empty = Record::array();
    f.desktop->clear_log();
    f.layouts()._remember_panel(empty, &home, D1);
    EXPECT_EQ(f.desktop->count("QueryDisplayConfig"), 0u);
}

TEST(Layouts, ApplyLayoutNeedsItems) {
    SwitcherFixture f;
    Record empty = Record::array();
    EXPECT_FALSE(f.layouts().apply_layout(empty));
    Record null;
    EXPECT_FALSE(f.layouts().apply_layout(null));
    EXPECT_EQ(f.desktop->count("ChangeDisplaySettingsExW"), 0u);
}

TEST(Layouts, UnreadableStoredValuesCountAsAbsent) {
    SwitcherFixture f;
    Record layout = f.layouts().snapshot_layout();
    layout[1]["x"] = "far right";  // no position written for it
    layout[1]["nvId"] = {1, 2};    // no display id
    layout[0]["hz"] = "lots";      // 60 Hz written
    EXPECT_TRUE(f.layouts().apply_layout(layout));
    EXPECT_EQ(f.monitor(D2).x, 2560);
    bool wrote_60 = false;
    for (const auto& call : f.desktop->calls("ChangeDisplaySettingsExW"))
        wrote_60 = wrote_60 || (call.args["device"] == D1 && call.args["hz"] == 60);
    EXPECT_TRUE(wrote_60);
}

}  // namespace
}  // namespace tintavo::resolution
