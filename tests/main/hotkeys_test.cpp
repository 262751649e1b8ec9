// The program's own hotkeys: the toggle, next look and previous look act with no page polling,
// step through the looks as their cards do, save at once, and never share a key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "main/api_fixture.hpp"
#include "main/hotkey_watch.hpp"
#include "store/defaults.hpp"
#include "store/settings_values.hpp"

namespace tintavo {
namespace {

using testing::ApiRig;

constexpr int F9 = 120;
constexpr int PAGE_UP = 33;
constexpr int PAGE_DOWN = 34;

const overlay::KeyPresses NEXT{false, true, false};
const overlay::KeyPresses PREVIOUS{false, false, true};

Record saved_state(ApiRig& rig) {
    return Record::parse(rig.system.read_file(rig.store.state_path()).value_or("{}"));
}

// The saved value of `key` once it is `want` (the watch acts on its own thread), or its last
// value after 10 s.
Record saved_once(ApiRig& rig, const char* key, const Record& want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Record value = saved_state(rig).value(key, Record());
    while (value != want && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        value = saved_state(rig).value(key, Record());
    }
    return value;
}

class Hotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.overlay.start();
        rig_.api.bind_window(rig_.window);
        rig_.api.push(true);
    }

    // Two profiles after the five built-ins; the first keeps a crosshair unlike the current.
    void add_profiles() {
        rig_.api.remember_baseline("custom", Record{{"night", 0.5}});
        rig_.api.set_crosshair(Record{{"enabled", true}, {"size", 22}});
        first_ = rig_.api.create_profile("Dusk", "")["baselineId"].get<std::string>();
        rig_.api.set_crosshair(Record{{"enabled", false}, {"size", 10}});
        rig_.api.remember_baseline("custom", Record{{"hue", 40}});
        second_ = rig_.api.create_profile("Dawn", "")["baselineId"].get<std::string>();
        rig_.api.remember_baseline("custom", Record(neutral_filters()));
        rig_.api.cancel_pending_save();  // every save from here on is a step's
    }

    std::string baseline_id() {
        return rig_.store.edit([](StoreState& s) { return s.baseline_id; });
    }

    // Presses and releases a key across engine passes.
    void press(int vk) {
        rig_.keyboard.set_key(vk, true);
        rig_.overlay.run_passes(2);
        rig_.keyboard.set_key(vk, false);
        rig_.overlay.run_passes(2);
    }

    ApiRig rig_;
    std::string first_, second_;
};

TEST_F(Hotkeys, NextAndPreviousWalkTheBuiltInsThenTheProfilesAndGoRound) {
    add_profiles();
    std::vector<std::string> order;
    for (const Record& look : BUILTIN_PROFILES) order.push_back(look["id"].get<std::string>());
    order.push_back(first_);
    order.push_back(second_);
    // From Custom, forward all the way round and one more.
    for (std::size_t i = 1; i <= order.size(); ++i) {
        const int before = rig_.saves();
        EXPECT_EQ(rig_.api.step_look(1), order[i % order.size()]);
        EXPECT_EQ(rig_.saves(), before + 1);  // saved before the step returns
        EXPECT_EQ(saved_state(rig_)["baselineId"], order[i % order.size()]);
    }
    EXPECT_EQ(rig_.api.step_look(-1), second_);
    EXPECT_EQ(rig_.api.step_look(-1), first_);
    EXPECT_EQ(rig_.api.step_look(-1), "night");
}

TEST_F(Hotkeys, AStepChoosesTheLookAsItsCardDoes) {
    add_profiles();
    rig_.api.set_filters(Record{{"brightness", 0.3}}, false);
    rig_.store.edit([](StoreState& s) { s.baseline_id = "night"; });
    // Night Vision's successor is the first profile: its filters, and its crosshair.
    EXPECT_EQ(rig_.api.step_look(1), first_);
    const StoreState s = rig_.store.state();
    const Record& profile = s.user_profiles[0];
    EXPECT_EQ(s.baseline_id, first_);
    EXPECT_EQ(s.filters, merged(neutral_filters(), profile["filters"]));
    EXPECT_EQ(s.baseline, s.filters);
    EXPECT_EQ(s.crosshair["size"], 22);
    EXPECT_EQ(s.crosshair["enabled"], true);
    EXPECT_EQ(rig_.api.applied(), s.filters);  // auto-apply on: the engine has it
    // A built-in has no crosshair: the profile's stays.
    EXPECT_EQ(rig_.api.step_look(-1), "night");
    EXPECT_EQ(rig_.store.state().crosshair["size"], 22);
    EXPECT_EQ(rig_.store.state().filters, BUILTIN_PROFILES[4]["filters"]);
}

TEST_F(Hotkeys, WithAutoApplyOffAStepWaitsForApplyAsACardDoes) {
    rig_.api.set_options(false, true);
    const Record applied = rig_.api.applied();
    EXPECT_EQ(rig_.api.step_look(1), "summer");
    EXPECT_EQ(rig_.store.state().filters, BUILTIN_PROFILES[1]["filters"]);
    EXPECT_EQ(rig_.api.applied(), applied);
}

TEST_F(Hotkeys, FromALookThatIsGoneNextStartsAtTheFirstAndPreviousAtTheLast) {
    add_profiles();
    rig_.store.edit([](StoreState& s) { s.baseline_id = "deleted1"; });
    EXPECT_EQ(rig_.api.step_look(1), "custom");
    rig_.store.edit([](StoreState& s) { s.baseline_id = "deleted1"; });
    EXPECT_EQ(rig_.api.step_look(-1), second_);
}

TEST_F(Hotkeys, TheWatchActsOnEachPressWithNoPageAndAHeldKeyStepsOnce) {
    HotkeyWatch watch(rig_.overlay, rig_.api, rig_.app_log);
    rig_.api.set_hotkey(F9, "F9");
    rig_.api.set_look_hotkey("next", PAGE_UP, "Page Up");
    rig_.api.set_look_hotkey("previous", PAGE_DOWN, "Page Down");
    rig_.api.cancel_pending_save();
    rig_.overlay.run_passes(1);

    press(F9);
    EXPECT_EQ(saved_once(rig_, "engineEnabled", false), false);
    press(F9);
    // Every press flips: two presses with no poll between them leave the engine on.
    EXPECT_EQ(saved_once(rig_, "engineEnabled", true), true);

    // Held across many passes: one step, to Summer, and not on to Winter.
    rig_.keyboard.set_key(PAGE_UP, true);
    rig_.overlay.run_passes(12);
    rig_.keyboard.set_key(PAGE_UP, false);
    rig_.overlay.run_passes(2);
    EXPECT_EQ(saved_once(rig_, "baselineId", "summer"), "summer");
    press(PAGE_DOWN);
    EXPECT_EQ(saved_once(rig_, "baselineId", "custom"), "custom");
    watch.stop();  // waits for a press being acted on
    EXPECT_EQ(rig_.api.poll()["hotkeyPresses"], 4);
    EXPECT_EQ(baseline_id(), "custom");

    // Once the watch has stopped, a press changes nothing, and a poll does not act on it.
    press(F9);
    EXPECT_EQ(rig_.api.poll()["engineEnabled"], true);
}

TEST_F(Hotkeys, NoKeyServesTwoActionsAndARefusalChangesNothing) {
    rig_.api.set_hotkey(F9, "F9");
    rig_.api.set_look_hotkey("next", PAGE_UP, "Page Up");
    rig_.api.cancel_pending_save();
    struct Case {
        const char* method;
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"set_look_hotkey", R"(["next", 120, "F9"])",
         "That key already turns the color engine on and off; choose another one."},
        {"set_look_hotkey", R"(["previous", 120.6, "F9"])",
         "That key already turns the color engine on and off; choose another one."},
        {"set_look_hotkey", R"(["previous", 33, "Page Up"])",
         "That key already picks the next look; choose another one."},
        {"set_hotkey", R"([33, "Page Up"])",
         "That key already picks the next look; choose another one."},
        {"set_look_hotkey", R"(["back", 34, "Page Down"])",
         "Choose \"next\" or \"previous\" for a look hotkey."},
        {"set_look_hotkey", R"(["next", 34])", "set_look_hotkey takes 3 arguments, not 2."},
        {"set_look_hotkey", R"(["next", "Page Down", "Page Down"])", "vk must be a whole number."},
    };
    const StoreState before = rig_.store.state();
    const int saves = rig_.saves();
    for (const Case& c : cases) {
        const auto reply = rig_.table.call(c.method, c.arguments);
        EXPECT_EQ(reply.kind, platform::Bridge::Reply::Kind::failed) << c.arguments;
        EXPECT_EQ(reply.value, c.message) << c.arguments;
    }
    const StoreState after = rig_.store.state();
    EXPECT_EQ(after.hotkey.vk, before.hotkey.vk);
    EXPECT_EQ(after.look_hotkeys.next.vk, PAGE_UP);
    EXPECT_EQ(after.look_hotkeys.previous.vk, 0);
    EXPECT_EQ(rig_.saves(), saves);

    // A key may be given again to the action that has it, moved once freed, and any number of
    // actions may be off.
    rig_.api.set_look_hotkey("next", PAGE_UP, "PgUp");
    rig_.api.set_look_hotkey("next", 0, "");
    const Record state = rig_.api.set_look_hotkey("previous", PAGE_UP, "Page Up");
    rig_.api.set_hotkey(0, "");
    EXPECT_EQ(state["lookHotkeys"],
              (Record{{"next", {{"vk", 0}, {"label", ""}}},
                      {"previous", {{"vk", PAGE_UP}, {"label", "Page Up"}}}}));
    EXPECT_EQ(rig_.api.set_look_hotkey("next", 0, "")["lookHotkeys"]["next"]["vk"], 0);
}

TEST_F(Hotkeys, TheEngineWatchesTheLookKeysItIsGiven) {
    HotkeyWatch watch(rig_.overlay, rig_.api, rig_.app_log);
    rig_.api.set_look_hotkey("next", PAGE_UP, "Page Up");
    rig_.overlay.run_passes(1);
    rig_.api.set_look_hotkey("next", PAGE_DOWN, "Page Down");
    rig_.api.cancel_pending_save();
    rig_.overlay.run_passes(1);
    // The old key does nothing any more; the new one steps.
    press(PAGE_UP);
    press(PAGE_DOWN);
    EXPECT_EQ(saved_once(rig_, "baselineId", "summer"), "summer");
    watch.stop();
    EXPECT_EQ(rig_.api.poll()["hotkeyPresses"], 1);
}

}  // namespace
}  // namespace tintavo
