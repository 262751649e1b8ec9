/*
 * Exercises the simulated desktop that stands in for the Windows display, window and NVIDIA calls.
 * A desktop is loaded from JSON, either through an environment variable and a fake file or
 * straight from text in the fixture, and is then changed and queried through Windows-like calls.
 * Two ways of changing the display are covered: device modes, which are stored first and applied
 * by a separate commit, and display paths, which are read, edited and set as a whole. The rest
 * covers windows and processes, screen metrics, replacing monitors, and the bounded call log.
 */
#include "platform/sim/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/raw_bytes.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim_fixture.hpp"
#include "platform/win_constants.hpp"
#include "support/json_text.hpp"

namespace tintavo::platform::sim {
namespace {

using tintavo::testing::SimFixture;

// Only the environment and file reads matter to the desktop loader.
class FakeSystem final : public Environment, public Files {
  public:
    // A name that is not in the map counts as unset, while an empty value counts as set. The
    // loader tests need both.
    std::map<std::string, std::string> env;
    // Keyed by the path's text exactly as the loader asks for it; a missing entry reads as a
    // missing file.
    std::map<std::string, std::string> files;

    std::optional<std::string> environment(std::string_view name) const override {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> read_file(const std::filesystem::path& path) const override {
        auto it = files.find(path.string());
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    // From here on the overrides exist to make the class concrete. They give fixed empty or
    // failing answers, so a loader that came to depend on one would notice.
    std::filesystem::path home_folder() const override { return {}; }
    std::filesystem::path temp_folder() const override { return {}; }
    std::filesystem::path executable_path() const override { return {}; }
    std::string program_file_name(std::string_view name) const override {
        return std::string(name);
    }
    std::vector<std::string> arguments(int, char**) const override { return {}; }
    bool error_stream_is_terminal() const override { return false; }

    bool create_folders(const std::filesystem::path&) override { return false; }
    bool is_file(const std::filesystem::path&) const override { return false; }
    bool exists(const std::filesystem::path&) const override { return false; }
    bool write_file(const std::filesystem::path&, std::string_view) override { return false; }
    bool copy_file_keeping_times(const std::filesystem::path&,
                                 const std::filesystem::path&) override {
        return false;
    }
    bool replace_file(const std::filesystem::path&, const std::filesystem::path&) override {
        return false;
    }
    bool append_file(const std::filesystem::path&, std::string_view) override { return false; }
    bool is_folder(const std::filesystem::path&) const override { return false; }
    bool rename_path(const std::filesystem::path&, const std::filesystem::path&) override {
        return false;
    }
    bool copy_folder(const std::filesystem::path&, const std::filesystem::path&) override {
        return false;
    }
    bool remove_all(const std::filesystem::path&) override { return false; }
    std::optional<std::uint64_t> free_space(const std::filesystem::path&) const override {
        return std::nullopt;
    }
    std::unique_ptr<platform::FileReader> open_reader(const std::filesystem::path&) const override {
        return nullptr;
    }
    std::unique_ptr<platform::FileWriter> create_writer(const std::filesystem::path&,
                                                        unsigned) override {
        return nullptr;
    }
    std::filesystem::path create_temp_file(std::string_view, std::string_view) override {
        return {};
    }
    std::filesystem::path private_temp_folder() override { return {}; }
    // Hands out a reference to the member, so the lock lives as long as this object.
    std::mutex& save_lock() override { return lock_; }

  private:
    std::mutex lock_;
};

// DISPLAY1 leaves out its position and starts at 0, and DISPLAY2 starts at 2560, so their edges
// touch. DISPLAY1 runs at 240 Hz but prefers 60, which lets a test tell the current timing from
// the preferred one. The sizes and rates listed under "modes" are those a mode change may ask for.
constexpr const char* TWO_MONITORS = R"({"monitors": [
  {"device": "\\\\.\\DISPLAY1", "width": 2560, "height": 1440, "hz": 240, "primary": true,
   "modes": [[2560, 1440, [60, 240]], [1440, 1080, [60, 240]]], "preferred": [2560, 1440, 60]},
  {"device": "\\\\.\\DISPLAY2", "x": 2560, "width": 1920, "height": 1080, "hz": 144,
   "modes": [[1920, 1080, [60, 144]]]}]})";

// EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a function
// that returns one. If the call fails, the caller gets whatever mode then holds.
DevMode current(SimDesktop& d, std::string_view device) {
    DevMode mode;
    EXPECT_TRUE(d.enum_display_settings(device, ENUM_CURRENT_SETTINGS, mode, 0));
    return mode;
}

TEST(SimDesktopFile, DefaultDesktopWithoutTheVariable) {
    FakeSystem system;
    // The cast gives both entries the same type, without which the list would not compile. The
    // first pass leaves the variable unset and the second sets it to empty; both must lead to the
    // default desktop.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value != nullptr) system.env["TINTAVO_SIM_DESKTOP"] = value;
        // One object is passed twice because it serves as both the environment and the files.
        auto d = load_desktop(system, system);
        const SimState s = d->snapshot();
        ASSERT_EQ(s.monitors.size(), 1u);
        const SimMonitor& m = s.monitors[0];
        EXPECT_EQ(m.device, "\\\\.\\DISPLAY1");
        EXPECT_TRUE(m.primary);
        EXPECT_EQ(m.width, 1920u);
        EXPECT_EQ(m.height, 1080u);
        EXPECT_EQ(m.hz(), 144u);
        EXPECT_FALSE(s.nvidia);
        EXPECT_TRUE(s.compositor);
        EXPECT_TRUE(s.capture_exclusion);
        EXPECT_EQ(s.foreground, 0u);
        // The default mode table has to offer a 4:3 size (1440 x 1080) and a 5:4 size (1280 x
        // 1024), wherever they stand in it.
        bool has_4_3 = false, has_5_4 = false;
        for (const SimModeSize& row : m.modes) {
            has_4_3 = has_4_3 || (row.width == 1440 && row.height == 1080);
            has_5_4 = has_5_4 || (row.width == 1280 && row.height == 1024);
        }
        EXPECT_TRUE(has_4_3 && has_5_4);
    }
}

TEST(SimDesktopFile, LoadsTheNamedFile) {
    FakeSystem system;
    system.env["TINTAVO_SIM_DESKTOP"] = "desk.json";
    system.files["desk.json"] = R"({"monitors": [
        {"device": "\\\\.\\DISPLAY1", "x": 0, "y": 0, "width": 1920, "height": 1080, "hz": 144,
         "bits": 32, "primary": true, "dpi": 120, "modes": [[1920, 1080, [60, 144]]],
         "preferred": [1920, 1080, 60], "orientation": 0, "scaling": 1, "nvidia": {"id": 4096}}],
      "compositor": false, "captureExclusion": false, "nvidia": true,
      "foreground": {"title": "Game", "process": "game.exe", "x": 0, "y": 0, "width": 1920,
                     "height": 1080}})";
    auto d = load_desktop(system, system);
    const SimState s = d->snapshot();
    ASSERT_EQ(s.monitors.size(), 1u);
    EXPECT_EQ(s.monitors[0].dpi, 120u);
    // The panel's own timing comes from "preferred", so it is 60 here although the monitor runs at
    // 144.
    EXPECT_EQ(s.monitors[0].panel.hz, 60u);
    ASSERT_TRUE(s.monitors[0].nvidia);
    EXPECT_EQ(s.monitors[0].nvidia->id, 4096u);
    EXPECT_TRUE(s.nvidia);
    EXPECT_FALSE(s.compositor);
    EXPECT_FALSE(s.capture_exclusion);
    // The "foreground" record has become a real window in the desktop, and its handle is used for
    // the queries below.
    ASSERT_NE(s.foreground, 0u);
    SimWindows windows(*d);
    EXPECT_EQ(windows.window_title(s.foreground), "Game");
    EXPECT_EQ(windows.process_image_path(s.foreground), "game.exe");
    EXPECT_EQ(windows.window_rect(s.foreground), (Rect{0, 0, 1920, 1080}));
}

TEST(SimDesktopFile, BadFilesAreNamedInTheError) {
    // The message is a part of the expected text, so a case can check the wording that matters
    // without the file name in front.
    struct Case {
        const char* content;  // nullptr: the file is missing
        const char* message;
    };
    // Monitors and modes are numbered from 1 in the messages, so the first entry of a list is
    // "monitor 1". The cases go from the file itself to the outer JSON and then to single fields.
    const Case cases[] = {
        {nullptr, "The simulated desktop file d.json cannot be read."},
        {"{", "The simulated desktop file d.json is not valid: "},
        {"[]", "is not valid: the simulated desktop: must be a JSON object"},
        {R"({"monitors": {}})", "monitors: must be a list"},
        {R"({"monitors": [{"width": 10}]})", "monitor 1 \"device\": must name the display device"},
        {R"({"monitors": [{"device": "A", "width": 0}]})",
         "monitor 1 \"width\": must be from 1 to"},
        {R"({"monitors": [{"device": "A", "hz": 59.5}]})", "monitor 1 \"hz\": must be a whole"},
        {R"({"monitors": [{"device": "A", "primary": 1}]})",
         "monitor 1 \"primary\": must be true or false"},
        {R"({"monitors": [{"device": "A", "modes": [[640, 480]]}]})",
         "monitor 1 \"modes\" 1: must be [width, height, [rates]]"},
        {R"({"monitors": [{"device": "A"}, {"device": "A"}]})", "monitor 2: repeats the device A"},
        {R"({"foreground": {"width": "wide"}})", "window \"width\": must be a whole number"},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        system.env["TINTAVO_SIM_DESKTOP"] = "d.json";
        // Without this entry the variable names a file that does not exist. That is an error,
        // unlike an unset variable, which gives the default desktop.
        if (c.content != nullptr) system.files["d.json"] = c.content;
        try {
            (void)load_desktop(system, system);
            // Reached only when the loader accepted the content, since a refusal jumps to the
            // handler.
            ADD_FAILURE() << "accepted " << (c.content ? c.content : "(missing)");
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what() << " lacks " << c.message;
        }
    }
}

TEST(SimDesktopSettings, StoredModesWaitForTheCommitWhichClosesGaps) {
    SimFixture f(TWO_MONITORS);
    DevMode mode = current(*f.desktop, "\\\\.\\DISPLAY1");
    mode.width = 1440;
    mode.height = 1080;
    mode.fixed_output = DMDFO_STRETCH;
    mode.frequency = 240;
    // These two flags together store the mode without applying it, so that several monitors can be
    // changed in one step.
    EXPECT_EQ(f.desktop->change_display_settings("\\\\.\\DISPLAY1", mode,
                                                 CDS_UPDATEREGISTRY | CDS_NORESET),
              DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(current(*f.desktop, "\\\\.\\DISPLAY1").width, 2560u);  // not yet applied

    // The commit applies what was stored. DISPLAY1 shrinks from 2560 to 1440 wide, which would
    // leave a gap of 1120 before DISPLAY2, so DISPLAY2 moves from 2560 to 1440.
    EXPECT_EQ(f.desktop->commit_display_settings(), DISP_CHANGE_SUCCESSFUL);
    const SimMonitor& one = f.monitor("\\\\.\\DISPLAY1");
    EXPECT_EQ(one.width, 1440u);
    // A smaller desktop: the panel drops to its preferred timing, scaled as fixed output asks.
    EXPECT_EQ(one.hz(), 60u);
    // The stretch asked for in the device mode shows up as the scaling of the display path, so
    // both views of the monitor agree.
    EXPECT_EQ(one.scaling, DISPLAYCONFIG_SCALING_STRETCHED);
    // Windows moved the neighbour to touch the shrunken monitor.
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY2").x, 1440);
}

TEST(SimDesktopSettings, RefusedModesAndFaults) {
    SimFixture f(TWO_MONITORS);
    DevMode mode = current(*f.desktop, "\\\\.\\DISPLAY1");
    mode.width = 1280;
    mode.height = 960;
    // 1280 x 960 is not in DISPLAY1's table. CDS_TEST asks for the verdict without changing
    // anything.
    EXPECT_EQ(f.desktop->change_display_settings("\\\\.\\DISPLAY1", mode, CDS_TEST),
              DISP_CHANGE_BADMODE);
    mode.width = 1440;
    mode.height = 1080;
    // 1440 x 1080 is listed with 60 and 240 Hz. The size alone is not enough; the rate has to
    // belong to it.
    mode.frequency = 144;  // not a rate of that size
    EXPECT_EQ(f.desktop->change_display_settings("\\\\.\\DISPLAY1", mode, CDS_TEST),
              DISP_CHANGE_BADMODE);
    mode.frequency = 240;
    EXPECT_EQ(f.desktop->change_display_settings("\\\\.\\DISPLAY1", mode, CDS_TEST),
              DISP_CHANGE_SUCCESSFUL);
    // The mode is good by now, so the refusal comes from the unknown device name.
    EXPECT_EQ(f.desktop->change_display_settings("\\\\.\\DISPLAY9", mode, CDS_TEST),
              DISP_CHANGE_BADPARAM);
    // Holding back the reset makes sense only for a stored mode, so the flag is refused without
    // CDS_UPDATEREGISTRY.
    EXPECT_EQ(f.desktop->change_display_settings("\\\\.\\DISPLAY1", mode, CDS_NORESET),
              DISP_CHANGE_BADFLAGS);

    // Queues one result for the next commit. It is used up by that commit, so the one after it
    // runs normally.
    f.desktop->edit([](SimState& s) { s.faults.commit_results.push_back(DISP_CHANGE_FAILED); });
    // Storing still succeeds; the planted fault strikes at the commit.
    EXPECT_EQ(f.desktop->change_display_settings("\\\\.\\DISPLAY1", mode,
                                                 CDS_UPDATEREGISTRY | CDS_NORESET),
              0);
    EXPECT_EQ(f.desktop->commit_display_settings(), DISP_CHANGE_FAILED);
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY1").width, 2560u);  // a failed commit applies nothing
    // This commit succeeds but has nothing left to apply. Had the batch survived the failure, the
    // width would now be 1440.
    EXPECT_EQ(f.desktop->commit_display_settings(), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY1").width, 2560u);  // and forgets the batch
}

TEST(SimDesktopPaths, QueryAndSetFollowEachOther) {
    SimFixture f(TWO_MONITORS);
    std::uint32_t paths = 0, modes = 0;
    ASSERT_EQ(f.desktop->get_display_config_buffer_sizes(QDC_ONLY_ACTIVE_PATHS, paths, modes), 0);
    ASSERT_EQ(paths, 2u);
    // Each active path brings two mode entries, one for its source and one for its target, so two
    // paths need four.
    ASSERT_EQ(modes, 4u);
    std::vector<PathInfo> p(paths);
    std::vector<ModeInfo> m(modes);
    // A separate variable, because the count is passed by reference and paths is still needed with
    // its value of 2.
    std::uint32_t small = 1;
    EXPECT_EQ(
        f.desktop->query_display_config(QDC_ONLY_ACTIVE_PATHS, small, p.data(), modes, m.data()),
        ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(
        f.desktop->query_display_config(QDC_ONLY_ACTIVE_PATHS, paths, p.data(), modes, m.data()),
        0);
    SourceDeviceName name;
    // The name is looked up by adapter and source id, so both have to be copied from the path
    // before the call.
    name.adapter_id = p[1].source_info.adapter_id;
    name.id = p[1].source_info.id;
    ASSERT_EQ(f.desktop->get_source_name(name), 0);
    EXPECT_EQ(name.view_gdi_device_name, "\\\\.\\DISPLAY2");
    // Modes are reached through the index stored in the path, not by their place in the array.
    const ModeInfo& target = m[p[0].target_info.mode_info_idx];
    EXPECT_EQ(target.info_type, DISPLAYCONFIG_MODE_INFO_TYPE_TARGET);
    // The rate sits in the raw mode bytes as a fraction: 240000 / 1000 = 240 Hz. The path repeats
    // it in refresh_rate, and the two have to agree.
    EXPECT_EQ(load_u32(target.mode.data() + 16), 240000u);
    EXPECT_EQ(load_u32(target.mode.data() + 20), 1000u);
    EXPECT_EQ(p[0].target_info.refresh_rate, (Rational{240000, 1000}));

    TargetPreferredMode preferred;
    preferred.adapter_id = p[0].target_info.adapter_id;
    preferred.id = p[0].target_info.id;
    ASSERT_EQ(f.desktop->get_target_preferred_mode(preferred), 0);
    EXPECT_EQ(preferred.width, 2560u);
    // Read at the same offset as above: 60000 stands for the preferred 60 Hz, not the current 240.
    EXPECT_EQ(load_u32(preferred.target_mode.data() + 16), 60000u);

    // Positions and the signal are taken as supplied.
    SourceMode source = m[p[1].source_info.mode_info_idx].source_mode();
    source.x = 3000;
    // source is a local copy, so the new position counts only after it is written back into the
    // array.
    m[p[1].source_info.mode_info_idx].set_source_mode(source);
    // Swapping in the preferred signal is what takes DISPLAY1 from 240 to 60 Hz below.
    m[p[0].target_info.mode_info_idx].mode = preferred.target_mode;
    EXPECT_EQ(f.desktop->set_display_config(paths, p.data(), modes, m.data(), 0x2A0), 0);
    // DISPLAY1 ends at 2560, so a gap of 440 remains. Unlike the commit of stored modes, this call
    // does not close it.
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY2").x, 3000);
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY1").hz(), 60u);
    // SDC_APPLY by itself is refused, with the same arrays that were accepted a moment ago.
    EXPECT_EQ(f.desktop->set_display_config(paths, p.data(), modes, m.data(), SDC_APPLY),
              ERROR_INVALID_PARAMETER);

    const auto sets = f.desktop->calls("SetDisplayConfig");
    // The refused call is logged as well, so there are two entries, and the first holds the flags
    // of the accepted one.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].args["flags"], 0x2A0);
    EXPECT_EQ(f.desktop->count("SetDisplayConfig"), 2u);
    f.desktop->clear_log();
    EXPECT_EQ(f.desktop->count("SetDisplayConfig"), 0u);
}

TEST(SimDesktopWindows, ProcessPathsAndRectangles) {
    SimDesktop d;
    SimWindow game;
    game.process = "C:\\Games\\game.exe";
    game.rect = {0, 0, 800, 600};
    // Bringing a window to the front also gives it the foreground. The two windows opened after it
    // do not take that away.
    const Hwnd g = d.bring_to_front(game);
    // Left without a process path, which the simulation treats as a process that cannot be opened.
    SimWindow elevated;
    const Hwnd e = d.open_window(elevated);
    SimWindow long_path;
    // 3 + 300 + 4 = 307 characters, more than the 260 that the name query has room for.
    long_path.process = "C:\\" + std::string(300, 'a') + ".exe";
    long_path.rect_readable = false;
    const Hwnd l = d.open_window(long_path);

    SimWindows w(d);
    EXPECT_EQ(w.foreground_window(), g);
    EXPECT_EQ(w.process_image_path(g), "C:\\Games\\game.exe");
    EXPECT_EQ(w.process_image_path(e), std::nullopt);   // cannot be opened
    // An empty string means the process opened but its name did not fit, whereas nullopt means it
    // could not be opened.
    EXPECT_EQ(w.process_image_path(l), std::string());  // path too long for 260
    EXPECT_EQ(w.window_rect(l), std::nullopt);
    EXPECT_EQ(w.process_image_path(0x1234), std::nullopt);  // no such window
    // All four lookups try to open the process, but the name is asked for only where that worked:
    // the game and the long path.
    EXPECT_EQ(w.log().count("OpenProcess"), 4u);
    EXPECT_EQ(w.log().count("QueryFullProcessImageNameW"), 2u);

    d.set_foreground(e);
    EXPECT_EQ(d.snapshot().windows.front().hwnd, e);  // the window in front is on top
}

TEST(SimDesktopMetrics, FollowThePrimaryAndTheVirtualScreen) {
    SimFixture f(TWO_MONITORS);
    EXPECT_EQ(f.desktop->system_metrics(SM_CXSCREEN), 2560);
    EXPECT_EQ(f.desktop->system_metrics(SM_CYSCREEN), 1440);
    // The virtual screen spans both monitors: 2560 + 1920 = 4480.
    EXPECT_EQ(f.desktop->system_metrics(SM_CXVIRTUALSCREEN), 4480);
    EXPECT_EQ(f.desktop->system_metrics(SM_CMONITORS), 2);
    // An unknown index gives 0 and no error.
    EXPECT_EQ(f.desktop->system_metrics(9999), 0);
    // A detached monitor drops out of the metrics and of the JSON list alike.
    ASSERT_TRUE(f.desktop->set_attached("\\\\.\\DISPLAY2", false));
    EXPECT_EQ(f.desktop->system_metrics(SM_CMONITORS), 1);
    EXPECT_EQ(f.desktop->monitors_json().size(), 1u);
}

TEST(SimDesktopMonitors, ReplacedFromTheDesktopFileForm) {
    SimFixture f(TWO_MONITORS);
    // The position may be negative, even for the primary monitor. The fields left out here, such
    // as "y" and "modes", get defaults.
    f.desktop->replace_monitors(parse_json(R"([{"device": "\\\\.\\DISPLAY3", "x": -1280,
        "width": 1280, "height": 1024, "hz": 75, "primary": true}])"));
    EXPECT_EQ(dump_compact(f.desktop->monitors_json()),
              R"([{"device":"\\\\.\\DISPLAY3","x":-1280,"y":0,"width":1280,"height":1024,)"
              R"("hz":75,"primary":true}])");
    // The path view is derived from the same monitor: 75 Hz becomes 75000 / 1000, and the source
    // size equals the monitor's size.
    EXPECT_EQ(dump_compact(f.desktop->paths_json()),
              R"([{"device":"\\\\.\\DISPLAY3","x":-1280,"y":0,"sourceWidth":1280,)"
              R"("sourceHeight":1024,"scaling":1,"refreshNumerator":75000,)"
              R"("refreshDenominator":1000}])");
    // A malformed list changes nothing.
    EXPECT_THROW(f.desktop->replace_monitors(parse_json(R"([{"x": 1}])")), ValueError);
    EXPECT_EQ(f.desktop->monitors_json().size(), 1u);
    DevMode mode;
    EXPECT_TRUE(f.desktop->enum_display_settings("\\\\.\\DISPLAY3", 0, mode, 0));
    EXPECT_EQ(mode.width, 1280u);  // the current mode joined the mode table
    // Index 0 was the single mode in the table, so index 1 ends the enumeration with false.
    EXPECT_FALSE(f.desktop->enum_display_settings("\\\\.\\DISPLAY3", 1, mode, 0));
}

TEST(SimDesktopNvidia, ChecksTheRecordVersions) {
    SimFixture f(R"({"nvidia": true, "monitors": [
        {"device": "A", "width": 800, "height": 600, "nvidia": {"id": 7}}]})");
    // Entry points are found in two steps, as with the real library: the export gives the query
    // function, and that gives the function for an id. Zero means not found.
    const NvProc query = f.nv.load_export("nvapi64", "nvapi_QueryInterface");
    ASSERT_NE(query, 0u);
    const NvProc get = f.nv.query_interface(query, NVAPI_DISP_GET_DISPLAY_CONFIG_ID);
    std::uint32_t count = 0;
    // With no record to fill, the call only reports how many paths there are.
    ASSERT_EQ(f.nv.get_display_config(get, &count, nullptr), 0);
    ASSERT_EQ(count, 1u);
    // The bytes start at zero, so the first call below finds no version at the start of the record
    // and is refused.
    std::vector<std::uint8_t> path(48, 0);
    EXPECT_NE(f.nv.get_display_config(get, &count, path.data()), 0);  // no version word
    // The version word goes into the first four bytes; the same buffer is accepted once it is
    // there.
    store_u32(path.data(), 0x00020030);
    EXPECT_EQ(f.nv.get_display_config(get, &count, path.data()), 0);
    EXPECT_EQ(load_u32(path.data() + 8), 1u);  // one target
    // The module name has to match exactly; "nvapi" without the 64 gives no export.
    EXPECT_EQ(f.nv.load_export("nvapi", "nvapi_QueryInterface"), 0u);
}

TEST(SimCallLog, KeepsTheNewestEntriesAndCountsEveryCallSinceTheLastClear) {
    // Room for three entries. Five are added, so the oldest two, "SetWindowPos 1" and "ShowWindow
    // 1 5", are dropped.
    SimLog log(3);
    for (const char* entry : {"SetWindowPos 1", "ShowWindow 1 5", "SetWindowPos 2",
                              "SetWindowPos 3", "DestroyWindow 1"})
        log.add(entry);
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"SetWindowPos 2", "SetWindowPos 3", "DestroyWindow 1"}));
    EXPECT_EQ(log.dropped(), 2u);
    // Counts include dropped entries: three SetWindowPos calls were made, although calls() below
    // can return only the two still kept.
    EXPECT_EQ(log.count("SetWindowPos"), 3u);
    EXPECT_EQ(log.count("ShowWindow"), 1u);
    // The whole call name has to match; the beginning of one is not enough.
    EXPECT_EQ(log.count("SetWindow"), 0u);
    EXPECT_EQ(log.calls("SetWindowPos"),
              (std::vector<std::string>{"SetWindowPos 2", "SetWindowPos 3"}));
    // Clearing resets the counts and the number dropped along with the entries, so the log starts
    // afresh.
    log.clear();
    log.add("ShowWindow 2 0");
    EXPECT_EQ(log.count("SetWindowPos"), 0u);
    EXPECT_EQ(log.dropped(), 0u);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"ShowWindow 2 0"});
}

}  // namespace
}  // namespace tintavo::platform::sim
