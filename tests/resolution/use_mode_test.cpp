/*
 * Exercises use_mode and restore_saved from start to finish on a simulated desktop. A stretch
 * returns a pair, the record of the native state and the active id, and the caller must pass that
 * pair into the next call, which decides from it whether to keep, replace or drop the record.
 * Tests chain calls this way and place faults in the simulated state between them to make a probe,
 * a write or a commit fail. What matters after each step is the message, the returned pair and the
 * monitor's real state, and these three need not agree: a reported failure can still leave a
 * changed size.
 */
#include <gtest/gtest.h>

#include "displays/displays.hpp"
#include "platform/raw_bytes.hpp"
#include "platform/win_constants.hpp"
#include "resolution/switcher_fixture.hpp"

namespace tintavo::resolution {
namespace {

using platform::sim::SimMonitor;
using platform::sim::SimState;
using tintavo::testing::D1;
using tintavo::testing::D2;
using tintavo::testing::SwitcherFixture;

// Messages are compared whole, so a change of wording must be made here too. The first answers a
// restore of an absent monitor, the second an id that is malformed or not listed, the third a
// refused probe. The last two cover failed writes, on the way into a stretch and on the way back
// to the saved layout.
constexpr const char* NOT_AVAILABLE = "That monitor is not available.";
constexpr const char* NOT_YET = "That size is not on this monitor yet.";
constexpr const char* REJECTED = "This monitor rejected that size.";
constexpr const char* NOT_CHANGED = "Windows could not change the resolution.";
constexpr const char* NOT_RESTORED = "Windows could not restore the display layout.";

// Keeps the record's own order, so comparing the result with a list checks the order of the fields
// as well as their presence.
std::vector<std::string> keys(const Record& r) {
    std::vector<std::string> out;
    for (auto it = r.begin(); it != r.end(); ++it) out.push_back(it.key());
    return out;
}

// What a user could see of a monitor: place, size, timing, scaling, driver scaling.
void expect_same_monitor(const SimMonitor& a, const SimMonitor& b) {
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.x, b.x) << a.device;
    EXPECT_EQ(a.y, b.y) << a.device;
    EXPECT_EQ(a.width, b.width) << a.device;
    EXPECT_EQ(a.height, b.height) << a.device;
    // Compares the complete timing and not just the rate: two timings can share a rate and still
    // differ.
    EXPECT_EQ(a.signal, b.signal) << a.device;
    EXPECT_EQ(a.refresh, b.refresh) << a.device;
    EXPECT_EQ(a.scaling, b.scaling) << a.device;
    EXPECT_EQ(a.orientation, b.orientation) << a.device;
    EXPECT_EQ(a.fixed_output, b.fixed_output) << a.device;
    // Presence must agree before the values are read below. A fatal failure here returns from this
    // helper only, and the caller's loop goes on to the next monitor.
    ASSERT_EQ(a.nvidia.has_value(), b.nvidia.has_value());
    if (a.nvidia) {
        EXPECT_EQ(a.nvidia->scaling, b.nvidia->scaling) << a.device;
    }
}

TEST(UseMode, StretchKeepsRateNeighbourAndScalingThenNativeRestoresExactly) {
    SwitcherFixture f;
    // A copy taken before the first stretch, against which every monitor is compared at the end.
    const SimState before = f.desktop->snapshot();

    const SwitchResult first = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
    EXPECT_EQ(first.message, "");
    EXPECT_EQ(first.active, "1440x1080");
    ASSERT_TRUE(first.native);
    // Turned into its stored form, so that the field names and their order are checked along with
    // the values.
    const Record native = saved_mode_record(*first.native);
    EXPECT_EQ(keys(native),
              (std::vector<std::string>{"device", "width", "height", "hz", "bits", "layout"}));
    EXPECT_EQ(native["device"], D1);
    EXPECT_EQ(native["width"], 2560);
    // The record describes the monitor as it was before the stretch, although it is returned after
    // it.
    EXPECT_EQ(native["height"], 1440);
    EXPECT_EQ(native["hz"], 240);
    EXPECT_EQ(native["bits"], 32);
    ASSERT_EQ(native["layout"].size(), 2u);
    EXPECT_EQ(native["layout"][0]["signal"].size(), 48u);
    EXPECT_EQ(native["layout"][0]["nvId"], 4096);
    EXPECT_EQ(native["layout"][1]["device"], D2);

    // The monitor list reports the stretch; the neighbour kept its place.
    const auto monitors = displays::list_monitors(f.desk);
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].label,
              "Display 1 \xC2\xB7 1440\xC3\x97"
              "1080 \xC2\xB7 Primary");
    EXPECT_EQ(monitors[1].x, 2560);

    const SimMonitor& one = f.monitor(D1);
    EXPECT_EQ(one.hz(), 240u);  // the saved panel timing, not the 60 Hz preferred one
    // The refresh is an exact fraction, 240000/1000, and not a rounded 240.
    EXPECT_EQ(one.refresh, (platform::Rational{240000, 1000}));
    EXPECT_EQ(one.scaling, platform::DISPLAYCONFIG_SCALING_STRETCHED);
    EXPECT_EQ(one.nvidia->scaling, 2u);
    const SimMonitor& two = f.monitor(D2);
    EXPECT_EQ(two.scaling, 1u);
    EXPECT_EQ(two.hz(), 144u);
    EXPECT_EQ(two.nvidia->scaling, 0u);  // NVIDIA scaling on the stretched panel only

    // The probe asked for the new mode with CDS_TEST before anything was written.
    const auto changes = f.desktop->calls("ChangeDisplaySettingsExW");
    ASSERT_FALSE(changes.empty());
    // The first logged call must be the probe. Were a write to come first, a refused size would
    // already have touched the desktop.
    EXPECT_EQ(changes[0].args["flags"], platform::CDS_TEST);
    EXPECT_EQ(changes[0].args["width"], 1440);
    EXPECT_EQ(changes[0].args["hz"], 240);

    // A second stretch keeps the record of the first.
    const SwitchResult second = f.switcher.use_mode(D1, "1280x960", first.native, first.active);
    EXPECT_EQ(second.message, "");
    EXPECT_EQ(second.active, "1280x960");
    // The record still says 2560x1440. If the second stretch had recorded afresh, it would hold
    // 1440x1080 and "native" would lead back to the first stretch instead of the real size.
    EXPECT_EQ(second.native, first.native);
    EXPECT_EQ(f.monitor(D1).width, 1280u);
    EXPECT_EQ(f.monitor(D1).hz(), 240u);
    // The neighbour stays at 2560 although DISPLAY1 is now only 1280 wide, so the desktop is not
    // closed up around the narrower panel.
    EXPECT_EQ(f.monitor(D2).x, 2560);

    // "native" goes back to the saved layout exactly.
    const SwitchResult back = f.switcher.use_mode(D1, "native", second.native, second.active);
    EXPECT_EQ(back.message, "");
    EXPECT_EQ(back.active, "native");
    // With the layout back there is nothing left to undo, so the record is gone.
    EXPECT_FALSE(back.native);
    const SimState after = f.desktop->snapshot();
    // Sizes are matched first because the loop indexes both lists by the same position.
    ASSERT_EQ(after.monitors.size(), before.monitors.size());
    for (std::size_t i = 0; i < after.monitors.size(); ++i)
        expect_same_monitor(after.monitors[i], before.monitors[i]);
}

TEST(UseMode, RestoreWithTheMonitorUnpluggedKeepsThePairForLater) {
    SwitcherFixture f;
    const SwitchResult stretched = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
    ASSERT_EQ(stretched.message, "");
    ASSERT_TRUE(f.desktop->set_attached(D1, false));
    // Forgets the writes of the stretch, so the count below covers only the restore.
    f.desktop->clear_log();

    const RestoreResult kept = f.switcher.restore_saved(stretched.native, stretched.active);
    // An absent monitor is no reason to forget the record: the pair comes back unchanged and
    // nothing is written.
    EXPECT_EQ(kept.native, stretched.native);
    EXPECT_EQ(kept.active, "1440x1080");
    EXPECT_EQ(f.desktop->count("ChangeDisplaySettingsExW"), 0u);
    // The same situation through use_mode does report a message, but it keeps the record just the
    // same.
    const SwitchResult refused = f.switcher.use_mode(D1, "native", stretched.native, "1440x1080");
    EXPECT_EQ(refused.message, NOT_AVAILABLE);
    EXPECT_EQ(refused.native, stretched.native);

    ASSERT_TRUE(f.desktop->set_attached(D1, true));
    // The kept pair is all that is needed once the monitor is attached again.
    const RestoreResult restored = f.switcher.restore_saved(kept.native, kept.active);
    EXPECT_FALSE(restored.native);
    EXPECT_EQ(restored.active, "native");
    EXPECT_EQ(f.monitor(D1).width, 2560u);
    EXPECT_EQ(f.monitor(D1).hz(), 240u);
}

TEST(UseMode, NothingToDo) {
    SwitcherFixture f;
    // No record for this monitor: nothing changes.
    SwitchResult r = f.switcher.use_mode(D1, "native", std::nullopt, "");
    EXPECT_FALSE(r.native);
    EXPECT_EQ(r.active, "native");
    EXPECT_EQ(r.message, "");
    // A record of another monitor is dropped.
    const auto other = read_saved_mode({{"device", D2}, {"width", 1920}, {"height", 1080}});
    r = f.switcher.use_mode(D1, "native", other, "1440x1080");
    EXPECT_FALSE(r.native);
    EXPECT_EQ(r.active, "native");
    // Covers both calls above, since this fixture's log was never cleared.
    EXPECT_EQ(f.desktop->count("ChangeDisplaySettingsExW"), 0u);

    // The size the monitor already has: a record, the id, and nothing written.
    SwitcherFixture square(R"({"monitors": [{"device": "\\\\.\\DISPLAY1", "primary": true,
        "width": 1280, "height": 1024, "hz": 75, "modes": [[1280, 1024, [60, 75]]]}]})");
    r = square.switcher.use_mode(D1, "1280x1024", std::nullopt, "native");
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.active, "1280x1024");
    ASSERT_TRUE(r.native);
    // Even without a switch the current state is recorded, here 1280x1024 at 75 Hz, so "native"
    // has something to return to later.
    EXPECT_EQ(r.native->width, 1280);
    EXPECT_EQ(r.native->hz, 75);
    EXPECT_EQ(square.desktop->count("ChangeDisplaySettingsExW"), 0u);

    // restore_saved with nothing stretched returns its inputs.
    const RestoreResult same = f.switcher.restore_saved(other, "");
    EXPECT_EQ(same.native, other);
    EXPECT_EQ(same.active, "native");
    // The id claims a stretch, but the monitor is already at the recorded 2560x1440. The pair is
    // out of date and is cleared.
    const RestoreResult at_size = f.switcher.restore_saved(
        read_saved_mode({{"device", D1}, {"width", 2560}, {"height", 1440}}), "1440x1080");
    EXPECT_FALSE(at_size.native);
    EXPECT_EQ(at_size.active, "native");
}

TEST(UseMode, IdsThatDoNotParse) {
    // Most of these are malformed, but "1600x1200" is well formed and fails because the monitor
    // does not list it. The last shows that the separator must be a small x.
    const char* ids[] = {"1440x",      "x1080",      "1440",      "",
                         "abc",        "1440x1080x", "14a0x1080", "-1440x1080",
                         "1440 x1080", "1600x1200",  "1440X1080"};
    for (const char* id : ids) {
        SwitcherFixture f;
        const SwitchResult fresh = f.switcher.use_mode(D1, id, std::nullopt, "native");
        EXPECT_EQ(fresh.message, NOT_YET) << id;
        EXPECT_FALSE(fresh.native) << id;
        EXPECT_EQ(fresh.active, "native") << id;

        const SwitchResult stretched = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
        ASSERT_EQ(stretched.message, "");
        // With a stretch in force, a bad id must not cost the user the way back: both halves of
        // the pair survive.
        const SwitchResult again = f.switcher.use_mode(D1, id, stretched.native, stretched.active);
        EXPECT_EQ(again.message, NOT_YET) << id;
        EXPECT_EQ(again.native, stretched.native) << id;
        EXPECT_EQ(again.active, "1440x1080") << id;
    }
}

TEST(UseMode, RefusalsAndFailedWritesWithTheirMessages) {
    struct Case {
        const char* name;
        void (*arrange)(SimState&);
        const char* message;
        unsigned width_after;  // of DISPLAY1: a failure report does not mean nothing changed
    };
    // The width shows how far each attempt got. A refused probe, a failed write of the monitor
    // itself or a failed commit leaves 2560. A failed write of the neighbour does not hold back
    // the batch, and pinning comes after the mode change, so both leave 1440 behind a failure
    // message.
    const Case cases[] = {
        {"probe refused",
         [](SimState& s) { s.faults.test_results[D1] = platform::DISP_CHANGE_BADMODE; }, REJECTED,
         2560},
        {"neighbour's write failed",
         [](SimState& s) { s.faults.write_results[D2] = platform::DISP_CHANGE_FAILED; },
         NOT_CHANGED, 1440},
        {"own write failed",
         [](SimState& s) { s.faults.write_results[D1] = platform::DISP_CHANGE_NOTUPDATED; },
         NOT_CHANGED, 2560},
        {"commit failed",
         [](SimState& s) { s.faults.commit_results.push_back(platform::DISP_CHANGE_FAILED); },
         NOT_CHANGED, 2560},
        {"first pinning failed",
         [](SimState& s) { s.faults.set_config_results.push_back(platform::ERROR_GEN_FAILURE); },
         NOT_CHANGED, 1440},
        {"restart asked for counts as success",
         [](SimState& s) { s.faults.test_results[D1] = platform::DISP_CHANGE_RESTART; }, "", 1440},
    };
    for (const Case& c : cases) {
        // From the native state: the record is dropped, the active id stays.
        SwitcherFixture f;
        f.desktop->edit(c.arrange);
        const SwitchResult r = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "");
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(f.monitor(D1).width, c.width_after) << c.name;
        // The restart case succeeds and so keeps its record, which the checks below would reject.
        if (*c.message == '\0') continue;
        EXPECT_FALSE(r.native) << c.name;
        // The empty id passed in comes back as "native".
        EXPECT_EQ(r.active, "native") << c.name;

        // While stretched: the record of the first stretch and the active id stay.
        SwitcherFixture g;
        const SwitchResult stretched = g.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
        ASSERT_EQ(stretched.message, "");
        // Arranged only now, because the first stretch has to succeed and would otherwise run into
        // the fault itself.
        g.desktop->edit(c.arrange);
        const SwitchResult again =
            g.switcher.use_mode(D1, "1280x960", stretched.native, stretched.active);
        EXPECT_EQ(again.message, c.message) << c.name;
        // Dropping the record here would lose the native state while the monitor is still
        // stretched.
        EXPECT_EQ(again.native, stretched.native) << c.name;
        EXPECT_EQ(again.active, "1440x1080") << c.name;
    }
}

TEST(UseMode, FailedRestoresKeepTheRecord) {
    SwitcherFixture f;
    const SwitchResult stretched = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
    ASSERT_EQ(stretched.message, "");

    // The monitor's own write fails: it stays stretched and the pair stays for a later try.
    f.desktop->edit([](SimState& s) { s.faults.write_results[D1] = platform::DISP_CHANGE_FAILED; });
    SwitchResult r = f.switcher.use_mode(D1, "native", stretched.native, stretched.active);
    EXPECT_EQ(r.message, NOT_RESTORED);
    EXPECT_EQ(r.native, stretched.native);
    EXPECT_EQ(r.active, "1440x1080");
    // restore_saved tries the same write, fails on the same fault and also returns the pair for
    // another try.
    const RestoreResult kept = f.switcher.restore_saved(stretched.native, stretched.active);
    EXPECT_EQ(kept.native, stretched.native);
    EXPECT_EQ(kept.active, "1440x1080");
    EXPECT_EQ(f.monitor(D1).width, 1440u);

    // Only the neighbour's write fails: the batch is committed all the same, so the monitor is
    // back at its size although the restore reports failure, and nothing is left to restore.
    f.desktop->edit([](SimState& s) {
        // The fault on D1 has to go first, or the monitor's own write would fail again and hide
        // what the neighbour's failure does.
        s.faults.write_results.clear();
        s.faults.write_results[D2] = platform::DISP_CHANGE_FAILED;
    });
    r = f.switcher.use_mode(D1, "native", stretched.native, stretched.active);
    EXPECT_EQ(r.message, NOT_RESTORED);
    EXPECT_EQ(f.monitor(D1).width, 2560u);
    // D2's fault is still set, yet this clears the pair: D1 is already at its recorded size, so no
    // write is needed.
    const RestoreResult done = f.switcher.restore_saved(r.native, r.active);
    EXPECT_FALSE(done.native);
    EXPECT_EQ(done.active, "native");
    const SwitchResult again = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
    ASSERT_EQ(again.message, NOT_CHANGED);  // D2's write still fails
    ASSERT_EQ(f.monitor(D1).width, 1440u);
    f.desktop->edit([](SimState& s) { s.faults.write_results.clear(); });
}

TEST(UseMode, RecordWithoutLayoutSwitchesTheOneMonitor) {
    SwitcherFixture f;
    const SwitchResult stretched = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
    ASSERT_EQ(stretched.message, "");
    std::optional<SavedMode> bare = stretched.native;
    // Only the layout is removed, and only from this copy. Device, size and rate remain, which is
    // enough to switch the one monitor back.
    bare->layout.reset();
    // Without a layout the way back runs through the same probe as a stretch, so refusing the
    // probe is what makes it fail.
    f.desktop->edit([](SimState& s) { s.faults.test_results[D1] = platform::DISP_CHANGE_BADMODE; });
    SwitchResult r = f.switcher.use_mode(D1, "native", bare, "1440x1080");
    EXPECT_EQ(r.message, REJECTED);  // apply's own message
    EXPECT_EQ(r.native, bare);
    EXPECT_EQ(r.active, "1440x1080");
    // The refused probe stops restore_saved as well, and the record is kept.
    EXPECT_TRUE(f.switcher.restore_saved(bare, "1440x1080").native);

    f.desktop->edit([](SimState& s) { s.faults.test_results.clear(); });
    r = f.switcher.use_mode(D1, "native", bare, "1440x1080");
    EXPECT_EQ(r.message, "");
    EXPECT_FALSE(r.native);
    EXPECT_EQ(f.monitor(D1).width, 2560u);
    // The rate comes from the record: 2560x1440 is listed at 60, 144 and 240 Hz, and 240 is the
    // one chosen.
    EXPECT_EQ(f.monitor(D1).hz(), 240u);
    EXPECT_EQ(f.monitor(D2).x, 2560);

    // A stretch from a record without a layout gives it a fresh one.
    const SwitchResult again = f.switcher.use_mode(D1, "1280x960", bare, "native");
    EXPECT_EQ(again.message, "");
    ASSERT_TRUE(again.native && again.native->layout);
    // The monitor is back at its native size by now, so the fresh layout captures 2560 and not a
    // stretched width.
    EXPECT_EQ((*again.native->layout)[0].width, 2560);
}

TEST(UseMode, RecordOfAnotherMonitorIsReplaced) {
    SwitcherFixture f;
    const SwitchResult one = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
    ASSERT_EQ(one.message, "");
    // The user picked the other monitor without restoring: its record starts afresh.
    const SwitchResult two = f.switcher.use_mode(D2, "1440x1080", one.native, one.active);
    EXPECT_EQ(two.message, "");
    ASSERT_TRUE(two.native && two.native->layout);
    EXPECT_EQ(two.native->device, D2);
    EXPECT_EQ(two.native->width, 1920);
    EXPECT_EQ(two.native->hz, 144);
    EXPECT_EQ((*two.native->layout)[0].width, 1440);  // the first monitor as it is now
    EXPECT_EQ(f.monitor(D2).width, 1440u);
    // 1440x1080 is listed at 60 Hz only; the panel still runs its own saved 144 Hz timing.
    EXPECT_EQ((*two.native->layout)[1].hz, 144);
    EXPECT_EQ(f.monitor(D2).hz(), 144u);
    // The log also holds the calls of the first stretch, so the whole of it is searched for D2 at
    // 1440 wide. The mode is asked for at 60 Hz, the only rate listed for that size, while the
    // panel ends at 144 Hz.
    bool asked_60 = false;
    for (const auto& call : f.desktop->calls("ChangeDisplaySettingsExW"))
        asked_60 = asked_60 || (call.args["device"] == D2 && call.args["width"] == 1440 &&
                                call.args["hz"] == 60);
    EXPECT_TRUE(asked_60);
}

}  // namespace
}  // namespace tintavo::resolution
