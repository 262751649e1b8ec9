// The notification-area icon's menu, status and choices: the portable model every platform's
// icon draws, and what the choices do through the Api.
#include <gtest/gtest.h>

#include <atomic>

#include "api_fixture.hpp"
#include "main/tray_controller.hpp"
#include "main/tray_menu.hpp"
#include "store/defaults.hpp"

namespace tintavo {
namespace {

using platform::TrayItem;
using testing::ApiRig;

// Flattens one level to its labels so that order and content are compared at once; submenus are
// not entered.
std::vector<std::string> labels(const std::vector<TrayItem>& items) {
    std::vector<std::string> out;
    for (const TrayItem& item : items) out.push_back(item.label);
    return out;
}

TEST(TrayMenu, ShowsTheControlsInOrderWithTheirChecksFromTheUiState) {
    ApiRig rig;
    (void)rig.store.add_profile("Evening");
    // The engine is off and the crosshair on, so swapped check marks would be noticed.
    rig.store.edit([](StoreState& s) {
        s.engine_enabled = false;
        s.crosshair["enabled"] = true;
    });
    const std::vector<TrayItem> menu = tray_menu(rig.api.get_state());
    ASSERT_EQ(labels(menu), (std::vector<std::string>{"Open Tintavo", "Color engine", "Crosshair",
                                                      "Looks", "Quit Tintavo"}));
    EXPECT_EQ(menu[0].id, TRAY_OPEN);
    EXPECT_FALSE(menu[0].checkable);
    EXPECT_TRUE(menu[1].checkable);
    EXPECT_FALSE(menu[1].checked);
    EXPECT_TRUE(menu[2].checkable);
    EXPECT_TRUE(menu[2].checked);
    EXPECT_EQ(menu[4].id, TRAY_QUIT);

    // Built-ins, then the user's looks; the new profile is the current look.
    std::vector<std::string> names;
    for (const Record& look : BUILTIN_PROFILES) names.push_back(as_text(look["name"]));
    names.push_back("Evening");
    const std::vector<TrayItem>& looks = menu[3].items;
    EXPECT_EQ(labels(looks), names);
    int marked = 0;
    for (const TrayItem& look : looks) {
        EXPECT_TRUE(look.radio);
        // A bool adds 0 or 1, so the sum counts the checked looks; radio items need exactly one
        // here.
        marked += look.checked;
    }
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(looks.back().checked);
    // The menu id is read back through read_tray_choice, which proves that drawing and parsing
    // agree on its form. The edit call changes nothing and just returns the stored id.
    EXPECT_EQ(read_tray_choice(looks.back().id).look_id,
              rig.store.edit([](StoreState& s) { return s.baseline_id; }));
}

TEST(TrayMenu, LeavesOutLooksWithoutAnIdOrANameAndAnEmptyLooksMenu) {
    // Each list mixes good and bad entries: one without an id, a bare number and one with an empty
    // name are dropped, which leaves "A" and "C & D". The numeric 0 for the crosshair reads as
    // off.
    const Record state = Record::parse(R"({
        "engineEnabled": true, "crosshair": {"enabled": 0}, "baselineId": "b",
        "builtins": [{"id": "a", "name": "A"}, {"name": "no id"}, 7],
        "userProfiles": [{"id": "b", "name": ""}, {"id": "c", "name": "C & D"}]})");
    const std::vector<TrayItem> menu = tray_menu(state);
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_TRUE(menu[1].checked);
    EXPECT_FALSE(menu[2].checked);
    EXPECT_EQ(labels(menu[3].items), (std::vector<std::string>{"A", "C & D"}));
    EXPECT_FALSE(menu[3].items[0].checked);  // "b" names no look shown
    EXPECT_EQ(
        labels(tray_menu(Record::object())),
        (std::vector<std::string>{"Open Tintavo", "Color engine", "Crosshair", "Quit Tintavo"}));
}

TEST(TrayMenu, TheTooltipNamesTheProgramAndTheStatusAndTheIconDimsWhenOff) {
    struct Case {
        const char* status;
        bool enabled;
        const char* tooltip;
        bool dimmed;
    };
    // An empty status drops the separator too, leaving the bare program name.
    const Case cases[] = {{"On Display 1", true, "Tintavo \u00b7 On Display 1", false},
                          {"Off", false, "Tintavo \u00b7 Off", true},
                          {"", true, "Tintavo", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const platform::TrayStatus status = tray_status(c.status, c.enabled);
        EXPECT_EQ(status.tooltip, c.tooltip);
        EXPECT_EQ(status.dimmed, c.dimmed);
    }
}

TEST(TrayMenu, ReadsEveryChoiceAndNothingElse) {
    using Kind = TrayChoice::Kind;
    EXPECT_EQ(read_tray_choice("open").kind, Kind::open);
    EXPECT_EQ(read_tray_choice("engine").kind, Kind::engine);
    EXPECT_EQ(read_tray_choice("crosshair").kind, Kind::crosshair);
    EXPECT_EQ(read_tray_choice("quit").kind, Kind::quit);
    // Only the leading "look:" is cut, so an id may itself hold a colon: "look:neon:2" gives
    // "neon:2".
    const TrayChoice look = read_tray_choice("look:neon:2");
    EXPECT_EQ(look.kind, Kind::look);
    EXPECT_EQ(look.look_id, "neon:2");
    // Matching is exact in letter case and spaces, and "look:" with no id after it is not a look.
    for (const char* other : {"", "look:", "Quit", "open "})
        EXPECT_EQ(read_tray_choice(other).kind, Kind::unknown) << other;
}

class TrayChoices : public ::testing::Test {
  protected:
    // The overlay must run for the status checks and a window must be bound for the close checks,
    // so each test starts with both.
    void SetUp() override {
        rig_.overlay.start();
        rig_.api.bind_window(rig_.window);
        rig_.api.push(true);
    }
    // Reads the state file and not the store in memory, so a change that was never written fails
    // the test.
    [[nodiscard]] Record saved() const {
        return Record::parse(rig_.system.read_file(rig_.store.state_path()).value_or("{}"));
    }
    ApiRig rig_;
};

TEST_F(TrayChoices, TheEngineFlipIsSavedBeforeItReturnsAndCountedForThePage) {
    const long long before = rig_.api.poll()["trayChanges"].get<long long>();
    rig_.api.toggle_engine_and_save();
    // There is no wait between the toggle and this read, so the save must be finished when the
    // toggle returns.
    EXPECT_EQ(saved()["engineEnabled"], false);
    // The status text follows only after the engine has made a pass with the new state.
    rig_.overlay.run_passes(1);
    EXPECT_EQ(rig_.overlay.status(), "Off");
    EXPECT_EQ(rig_.api.poll()["trayChanges"], before + 1);
    rig_.api.toggle_crosshair_and_save();
    EXPECT_EQ(saved()["crosshair"]["enabled"], true);
    EXPECT_EQ(rig_.api.poll()["trayChanges"], before + 2);
}

TEST_F(TrayChoices, ALookIsAppliedAsItsCardIsAndAnUnknownIdChangesNothing) {
    const Record& look = BUILTIN_PROFILES[1];
    ASSERT_TRUE(rig_.api.apply_look_and_save(as_text(look["id"])));
    const Record state = saved();
    EXPECT_EQ(state["baselineId"], look["id"]);
    // The look is laid over neutral filters, so a filter it does not name goes back to neutral and
    // is not carried over from the look before.
    EXPECT_EQ(state["filters"], merged(neutral_filters(), look["filters"]));
    EXPECT_EQ(rig_.api.applied(), state["filters"]);  // auto-apply is on: the engine has it

    // The raw file text is compared, so even a rewrite with other content would show.
    const std::string before = rig_.system.read_file(rig_.store.state_path()).value_or("");
    EXPECT_FALSE(rig_.api.apply_look_and_save("no-such-look"));
    EXPECT_EQ(rig_.system.read_file(rig_.store.state_path()).value_or(""), before);
}

TEST_F(TrayChoices, CloseHidesWithTheSettingAndQuitAlwaysCloses) {
    int put_away = 0;
    rig_.api.set_put_panel_away([&] { ++put_away; });
    rig_.api.close();
    // Each pair is hides, then window closes. Without the setting close() destroys the window (0,
    // 1), with it the panel is put away (1, 1), and quit destroys in spite of the setting (1, 2).
    EXPECT_EQ((std::pair{put_away, rig_.window.destroyed}), (std::pair{0, 1}));
    rig_.api.set_settings(Record{{"closeToTray", true}});
    EXPECT_EQ(rig_.api.get_state()["closeToTray"], true);
    rig_.api.close();
    EXPECT_EQ((std::pair{put_away, rig_.window.destroyed}), (std::pair{1, 1}));
    EXPECT_EQ(rig_.table.call("quit", "[]").kind, platform::Bridge::Reply::Kind::result);
    EXPECT_EQ((std::pair{put_away, rig_.window.destroyed}), (std::pair{1, 2}));
}

// A tray that records what the controller asks of it.
class RecordingTray final : public platform::Tray {
  public:
    bool show(const std::filesystem::path&, const platform::TrayStatus& status,
              platform::TrayEvents& given) override {
        std::lock_guard guard(lock);
        events = &given;
        // show stores the first status, so statuses.back() is valid once the controller has
        // started.
        statuses.push_back(status);
        return true;
    }
    bool shown() const override { return true; }
    void update(const platform::TrayStatus& status) override {
        std::lock_guard guard(lock);
        statuses.push_back(status);
    }
    void menu_changed() override { ++menu_changes; }
    void remove() override {
        std::lock_guard guard(lock);
        events = nullptr;
        ++removed;
    }
    // Guards events, statuses and removed, since updates can arrive while the test thread reads;
    // menu_changes is atomic because menu_changed takes no lock.
    std::mutex lock;
    platform::TrayEvents* events = nullptr;
    std::vector<platform::TrayStatus> statuses;
    std::atomic<int> menu_changes{0};
    int removed = 0;
};

TEST_F(TrayChoices, TheControllerFollowsTheStatusAndStopsTakingChoicesWhenClosing) {
    RecordingTray tray;
    std::atomic<int> opened{0};
    TrayController controller(
        {rig_.api, rig_.store, rig_.overlay, tray, rig_.app_log, [&] { ++opened; }});
    ASSERT_TRUE(controller.start(rig_.folder.path() / "logo.ico"));
    controller.activated();
    controller.chosen("engine");
    controller.chosen("bogus");
    // The choices are not carried out by the time chosen returns, so the save is waited for. The
    // unknown "bogus" must add no second one.
    EXPECT_EQ(rig_.wait_for_saves(1), 1);
    EXPECT_EQ(saved()["engineEnabled"], false);
    // Waits at most 200 x 10 ms = 2 seconds, and leaves as soon as the callback has run.
    for (int i = 0; i < 200 && opened == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(opened, 1);
    rig_.overlay.run_passes(1);
    // The dimmed icon and "Off" arrive with the next look at the status, as does the menu.
    bool off = false;
    // Needs both the dimmed status and a menu change, for up to 3 seconds. The lock is taken after
    // the sleep and freed at the end of each turn, so the controller can deliver updates
    // meanwhile.
    for (int i = 0; i < 300 && !(off && tray.menu_changes > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard guard(tray.lock);
        off = tray.statuses.back() == platform::TrayStatus{"Tintavo \u00b7 Off", true};
    }
    EXPECT_TRUE(off);
    EXPECT_GE(tray.menu_changes, 1);
    controller.stop();
    EXPECT_EQ(tray.removed, 1);
    const int saves = rig_.saves();
    controller.chosen("engine");
    // Something that must not happen cannot be waited for, so a fixed pause gives a late save time
    // to appear. A second flip would also turn the engine back on in the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig_.saves(), saves);
    EXPECT_EQ(saved()["engineEnabled"], false);
}

}  // namespace
}  // namespace tintavo
