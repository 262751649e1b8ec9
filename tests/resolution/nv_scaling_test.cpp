/*
 * Checks how the switcher reads NVIDIA scaling and writes it back, using a simulated desktop built
 * from JSON. A test may first alter the simulated state with edit, then calls nv_state,
 * nvidia_fullscreen or nvidia_lock_scale, or use_mode for the whole path. Results are judged from
 * two sides: the call log shows what was asked of the driver, and the snapshot shows what the
 * panels ended up with. The log grows for as long as its fixture lives, so a count includes
 * earlier calls unless clear_log came between.
 */
#include "resolution/nv_scaling.hpp"

#include <gtest/gtest.h>

#include "platform/raw_bytes.hpp"
#include "resolution/switcher_fixture.hpp"

namespace tintavo::resolution {
namespace {

using platform::sim::SimState;
using tintavo::testing::SwitcherFixture;

// A landscape panel and a portrait one (turned a quarter, 1080 wide on the desktop).
constexpr const char* TWO_PANELS = R"({"nvidia": true, "monitors": [
  {"device": "\\\\.\\DISPLAY1", "width": 1920, "height": 1080, "primary": true,
   "nvidia": {"id": 100}},
  {"device": "\\\\.\\DISPLAY2", "x": 1920, "width": 1080, "height": 1440, "orientation": 1,
   "modes": [[1440, 1080, [60]]], "nvidia": {"id": 200}}]})";

// The index is the monitor's position in the JSON, so 0 is DISPLAY1 and 1 is DISPLAY2. The monitor
// must have an "nvidia" entry, since the optional is dereferenced unchecked.
std::uint32_t nv_scaling(SwitcherFixture& f, std::size_t monitor) {
    return f.desktop->snapshot().monitors[monitor].nvidia->scaling;
}

TEST(NvScaling, StateReadsEveryPathThroughThreePasses) {
    SwitcherFixture f(TWO_PANELS);
    const std::vector<NvPanel> panels = f.switcher.nvidia().nv_state();
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0].id, 100u);
    EXPECT_EQ(panels[0].w, 1920u);
    EXPECT_EQ(panels[0].h, 1080u);
    EXPECT_EQ(panels[1].id, 200u);
    EXPECT_EQ(panels[1].x, 1920);
    EXPECT_EQ(panels[1].h, 1440u);
    // The detail is raw bytes: a 32-bit version comes first and the rotation follows at byte 4.
    // The portrait panel was given orientation 1, and the same 1 is read here.
    EXPECT_EQ(platform::load_u32(panels[1].detail.data()), NV_DETAIL_VERSION);
    EXPECT_EQ(platform::load_u32(panels[1].detail.data() + 4), 1u);  // rotation
    // One nv_state call accounts for all of these: three reads of the configuration after a single
    // initialize.
    EXPECT_EQ(f.desktop->count("NvAPI_DISP_GetDisplayConfig"), 3u);
    EXPECT_EQ(f.desktop->count("NvAPI_Initialize"), 1u);
}

TEST(NvScaling, RoomForEveryTargetOfAClonedPath) {
    SwitcherFixture f(R"({"nvidia": true, "monitors": [{"device": "\\\\.\\DISPLAY1",
        "width": 1920, "height": 1080, "nvidia": {"id": 100, "clones": [101, 102]}}]})");
    // The driver refuses a third pass that has no room for all three targets.
    const std::vector<NvPanel> panels = f.switcher.nvidia().nv_state();
    // The three targets share one path, so they give one panel and not three.
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].id, 100u);  // the first target
}

TEST(NvScaling, MissingOrRefusingDriverGivesNothing) {
    struct Case {
        const char* name;
        void (*arrange)(SimState&);
    };
    // Each row breaks one step on the way to a usable configuration. A missing set function counts
    // as well, even for nv_state, which only reads.
    const Case cases[] = {
        {"no library", [](SimState& s) { s.nvidia = false; }},
        {"no export", [](SimState& s) { s.faults.nv_export_missing = true; }},
        {"no initialize",
         [](SimState& s) { s.faults.nv_missing_ids.insert(platform::NVAPI_INITIALIZE_ID); }},
        {"no get",
         [](SimState& s) {
             s.faults.nv_missing_ids.insert(platform::NVAPI_DISP_GET_DISPLAY_CONFIG_ID);
         }},
        {"no set",
         [](SimState& s) {
             s.faults.nv_missing_ids.insert(platform::NVAPI_DISP_SET_DISPLAY_CONFIG_ID);
         }},
        {"initialize fails", [](SimState& s) { s.faults.nv_initialize_status = -3; }},
        {"first pass fails", [](SimState& s) { s.faults.nv_get_results = {-6}; }},
        {"second pass fails",
         [](SimState& s) {
             // Results are used up in pass order: the 0 lets the first pass through and the -1
             // stops the second.
             s.faults.nv_get_results = {0, -1};
         }},
        {"third pass fails",
         [](SimState& s) {
             s.faults.nv_get_results = {0, 0, -1};
         }},
        {"no paths (count 0)",
         [](SimState& s) {
             // With both monitors detached the driver itself works but has no path to report.
             s.monitors[0].attached = false;
             s.monitors[1].attached = false;
         }},
    };
    for (const Case& c : cases) {
        // Each entry point gets a fresh desktop, because the queued pass results would otherwise
        // be spent by whichever call came first.
        SwitcherFixture state(TWO_PANELS);
        state.desktop->edit(c.arrange);
        EXPECT_TRUE(state.switcher.nvidia().nv_state().empty()) << c.name;
        SwitcherFixture full(TWO_PANELS);
        full.desktop->edit(c.arrange);
        full.switcher.nvidia().nvidia_fullscreen(1920, 1080, 100, std::nullopt);
        SwitcherFixture lock(TWO_PANELS);
        lock.desktop->edit(c.arrange);
        lock.switcher.nvidia().nvidia_lock_scale({100, 200});
        // The counts cannot be negative, so a zero sum means that neither call wrote anything.
        EXPECT_EQ(full.desktop->count("NvAPI_DISP_SetDisplayConfig") +
                      lock.desktop->count("NvAPI_DISP_SetDisplayConfig"),
                  0u)
            << c.name;
        EXPECT_EQ(nv_scaling(full, 0) + nv_scaling(lock, 0) + nv_scaling(lock, 1), 0u) << c.name;
    }
}

TEST(NvScaling, FullscreenChangesOnlyTheFirstMatchingPath) {
    SwitcherFixture f(TWO_PANELS);
    // No saved display id: the path whose source is 1440x1080 either way round, the portrait one.
    f.switcher.nvidia().nvidia_fullscreen(1440, 1080, 0, std::nullopt);
    // DISPLAY1 is 1920x1080, which is not 1440x1080 in either order, so it is passed over.
    EXPECT_EQ(nv_scaling(f, 0), 0u);
    EXPECT_EQ(nv_scaling(f, 1), 2u);
    const auto sets = f.desktop->calls("NvAPI_DISP_SetDisplayConfig");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].args["flags"], 2);
    // Both paths are sent back although only one of them was changed.
    EXPECT_EQ(sets[0].args["count"], 2);
    // Its rotation kept the desktop portrait: the wanted size was written turned.
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY2").width, 1080u);
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY2").height, 1440u);

    // By display id, with a saved detail: its timing block is written back.
    NvDetail saved = f.switcher.nvidia().nv_state()[0].detail;
    const platform::TargetMode slow = platform::sim::make_signal(1920, 1080, 50);
    // The timing starts at byte 16 of the detail. The bytes before it, version and rotation
    // included, stay as they were read, so only the timing differs from the live state.
    std::copy(slow.begin(), slow.end(), saved.begin() + 16);
    f.switcher.nvidia().nvidia_fullscreen(1920, 1080, 100, saved);
    EXPECT_EQ(nv_scaling(f, 0), 2u);
    // The panel ran the timing from the JSON before, so 50 Hz can only have come from the saved
    // detail.
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY1").hz(), 50u);
}

TEST(NvScaling, NothingWrittenWhenThePanelIsAlreadySet) {
    SwitcherFixture f(TWO_PANELS);
    f.desktop->edit([](SimState& s) { s.monitors[0].nvidia->scaling = 2; });
    // Read after the scaling was set to 2, so that this detail agrees with the live panel and asks
    // for no change.
    const NvDetail live = f.switcher.nvidia().nv_state()[0].detail;
    // Drops the calls made by nv_state above, leaving only those of nvidia_fullscreen to count.
    f.desktop->clear_log();
    f.switcher.nvidia().nvidia_fullscreen(1920, 1080, 100, live);
    f.switcher.nvidia().nvidia_fullscreen(1920, 1080, 100, std::nullopt);  // timing not compared
    EXPECT_EQ(f.desktop->count("NvAPI_DISP_SetDisplayConfig"), 0u);
    // Another timing block needs a write.
    NvDetail other = live;
    // A single flipped bit is enough to make the detail differ from the live one.
    other[12] ^= 1;
    f.switcher.nvidia().nvidia_fullscreen(1920, 1080, 100, other);
    EXPECT_EQ(f.desktop->count("NvAPI_DISP_SetDisplayConfig"), 1u);
}

TEST(NvScaling, AGivenDetailDecidesTheRotation) {
    SwitcherFixture f(TWO_PANELS);
    NvDetail turned = f.switcher.nvidia().nv_state()[0].detail;
    // The live panel is landscape, so the swap must come from this detail: the wanted 1920x1080 is
    // written as 1080x1920.
    platform::store_u32(turned.data() + 4, 3);  // any non-zero rotation swaps
    f.switcher.nvidia().nvidia_fullscreen(1920, 1080, 100, turned);
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY1").width, 1080u);
    EXPECT_EQ(f.monitor("\\\\.\\DISPLAY1").height, 1920u);
}

TEST(NvScaling, LockScale) {
    SwitcherFixture f(TWO_PANELS);
    f.switcher.nvidia().nvidia_lock_scale({0, 0});
    EXPECT_EQ(f.desktop->count("LoadLibraryExW"), 0u);  // only zeros: the library is not loaded
    f.switcher.nvidia().nvidia_lock_scale({999});
    EXPECT_EQ(f.desktop->count("NvAPI_DISP_SetDisplayConfig"), 0u);  // no path matched
    // The zero is skipped and does not stop the 200 after it. The log was not cleared, so the
    // count of 1 below also confirms that the earlier two calls wrote nothing.
    f.switcher.nvidia().nvidia_lock_scale({0, 200});
    EXPECT_EQ(f.desktop->count("NvAPI_DISP_SetDisplayConfig"), 1u);
    EXPECT_EQ(nv_scaling(f, 0), 0u);
    EXPECT_EQ(nv_scaling(f, 1), 2u);
}

TEST(NvScaling, StretchWithoutTheLibraryMakesNoDriverCall) {
    SwitcherFixture f;
    // Only the driver is taken away. The stretch itself must still succeed, and its saved layout
    // simply carries no NVIDIA id or detail.
    f.desktop->edit([](SimState& s) { s.nvidia = false; });
    const SwitchResult r =
        f.switcher.use_mode(tintavo::testing::D1, "1440x1080", std::nullopt, "native");
    EXPECT_EQ(r.message, "");
    ASSERT_TRUE(r.native && r.native->layout);
    EXPECT_FALSE((*r.native->layout)[0].nv_id);
    EXPECT_FALSE((*r.native->layout)[0].nv_detail);
    EXPECT_EQ(f.desktop->count("nvapi_QueryInterface"), 0u);
    EXPECT_EQ(f.desktop->count("NvAPI_DISP_SetDisplayConfig"), 0u);
}

}  // namespace
}  // namespace tintavo::resolution
