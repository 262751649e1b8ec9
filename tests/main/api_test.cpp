/*
 * Drives the bridge on the simulated desktop, partly by calling Api directly and partly by name
 * through the method table, and checks what reaches the store, the engine and state.json. An edit
 * lands in the store at once, goes to the engine with a push, and reaches the disk later through a
 * delayed save. The engine is stepped, so a test has to run passes before it looks at the status
 * or the matrix. The delayed save runs in real time, so tests count writes and sleep to show that
 * no further one comes.
 */
#include "main/api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "color_math/color_math.hpp"
#include "compose/com.hpp"
#include "main/api_fixture.hpp"
#include "platform/sim/sim_overlay_state.hpp"
#include "store/defaults.hpp"
#include "store/settings_values.hpp"

namespace tintavo {
namespace {

using namespace std::chrono_literals;
using testing::ApiRig;

// Turns a refused call into an exception carrying its message, so a test can index into the result
// straight away.
Record call(ApiRig& rig, std::string_view method, std::string_view arguments) {
    const auto reply = rig.table.call(method, arguments);
    if (reply.kind != platform::Bridge::Reply::Kind::result)
        throw std::runtime_error(as_text(reply.value));
    return reply.value;
}

// The matrix on the simulated monitor now, after `passes` engine passes.
Record shown_matrix(ApiRig& rig, int passes = 1) {
    // Nothing reaches the simulated monitor until a pass runs. The matrix is null while the engine
    // shows none, as with a neutral set.
    rig.overlay.run_passes(passes);
    return platform::sim::color_layer_json(rig.windows, rig.winrt)["matrix"];
}

// Fills the keys not given from the neutral set, then uses the program's own matrix code. A
// comparison with it therefore checks that the right set arrived, not that the colour maths is
// right.
Record expected_matrix(const Record& filters) {
    Record out = Record::array();
    for (double v :
         compose::matrix_5x4(build_matrix(filter_set_from(merged(neutral_filters(), filters)))))
        out.push_back(v);
    return out;
}

// A null or a different length compares as unequal, so a missing colour layer fails the
// expectation instead of throwing. The tolerance holds for each element: 1.30005 matches 1.3,
// 1.3002 does not.
bool close_to(const Record& a, const Record& b) {
    if (!a.is_array() || !b.is_array() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i].get<double>() - b[i].get<double>()) > 1e-4) return false;
    return true;
}

// A filter's value in state.json on disk; 0 when there is none.
double saved_filter(ApiRig& rig, const char* key) {
    // A missing file is read as an empty object, so this can be asked before the first save. Tests
    // compare with values other than 0 to tell a saved filter from an absent one.
    const Record saved = Record::parse(rig.system.read_file(rig.store.state_path()).value_or("{}"));
    if (!saved.contains("filters") || !saved["filters"].contains(key)) return 0;
    return saved["filters"][key].get<double>();
}

// Each test gets its own rig, so write counts, the log and the dialog queue start fresh. The rig's
// destructor stops the engine.
class ApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.overlay.start();
        rig_.api.bind_window(rig_.window);
        rig_.api.push(true);
    }
    ApiRig rig_;
};

TEST_F(ApiTest, TheEngineFeedCarriesTheAppliedSetAndTheStoresSettings) {
    // The first flag is auto-apply, the second switches the engine. With auto-apply off, the 1.3
    // waits in the store while applied() stays at 1.0, until apply_now hands it over.
    rig_.api.set_options(false, true);
    rig_.api.set_filters(Record{{"contrast", 1.3}}, false);
    EXPECT_EQ(rig_.api.applied()["contrast"], 1.0);  // auto-apply off: the engine keeps the old
    EXPECT_TRUE(shown_matrix(rig_).is_null());
    rig_.api.apply_now();
    EXPECT_EQ(rig_.api.applied()["contrast"], 1.3);
    EXPECT_TRUE(close_to(shown_matrix(rig_, 2), expected_matrix(Record{{"contrast", 1.3}})));
    rig_.api.set_options(false, false);
    rig_.overlay.run_passes(2);
    EXPECT_EQ(rig_.overlay.status(), "Off");
}

TEST_F(ApiTest, ABurstOfEditsEndsInOneSaveAndACancelledSaveNeverRuns) {
    const int before = rig_.saves();
    for (int i = 0; i < 5; ++i) rig_.api.set_filters(Record{{"hue", i}}, false);
    std::this_thread::sleep_for(250ms);
    // The save is still waiting after 250 ms; the 700 ms further down give any timer left over
    // from the burst time to fire.
    EXPECT_EQ(rig_.saves(), before);
    EXPECT_EQ(rig_.wait_for_saves(before + 1), before + 1);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(rig_.saves(), before + 1);           // the burst's timers were replaced, not added
    EXPECT_FALSE(rig_.api.cancel_pending_save());  // it has run

    rig_.api.set_crosshair(Record{{"size", 12}});
    // True means a waiting save was stopped; the false above means there was nothing left to stop.
    // The sleep after it would let a save that survived show up in the count.
    EXPECT_TRUE(rig_.api.cancel_pending_save());
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(rig_.saves(), before + 1);
}

TEST_F(ApiTest, AStreamOfEditsIsSavedWhileItLasts) {
    const int before = rig_.saves();
    int edits = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        // The value rises with each edit, to about 30 in three seconds, so the file shows how far
        // the stream had come when it was saved. The 100 ms gap is shorter than the save's delay,
        // which the burst test shows to be over 250 ms.
        rig_.api.set_filters(Record{{"stream", ++edits}}, false);
        std::this_thread::sleep_for(100ms);
    }
    // A wait that restarts with every edit would not have saved yet.
    EXPECT_GT(rig_.saves(), before);
    // More than 1 means the file holds a later edit than the first; an absent key would read as 0.
    EXPECT_GT(saved_filter(rig_, "stream"), 1);
}

TEST_F(ApiTest, AFailedDebouncedSaveIsLoggedOnceAndTriedAgain) {
    const int before = rig_.saves();
    rig_.system.failing_replaces = 6;  // every attempt of one save
    rig_.api.set_filters(Record{{"hue", 12}}, false);
    // The count includes failed attempts: 6 for the first save and 1 for the retry make 7.
    EXPECT_EQ(rig_.wait_for_saves(before + 7), before + 7);  // the retry, with no new edit
    EXPECT_EQ(saved_filter(rig_, "hue"), 12);
    const std::string log = rig_.system.read_file(rig_.store.log_path()).value_or("");
    // The whole log is compared, so a line for each of the six attempts would fail here.
    EXPECT_EQ(log, "save: state.json could not be written; trying again.\r\n");
}

TEST_F(ApiTest, ADebouncedSaveThatThrowsIsLoggedAndTriedAgain) {
    const int before = rig_.saves();
    std::atomic<int> throws{1};
    // The save's folder check throws once; the log's own check and the retry's pass.
    rig_.system.on_prepare_folder = [&] {
        // The first check sees 1 and throws; later ones see 0 or less and pass. The counter is
        // atomic because the delayed save does not run on the test's thread.
        if (throws-- > 0) throw std::runtime_error("the settings folder is gone");
    };
    rig_.api.set_filters(Record{{"hue", 13}}, false);
    // The save that threw stopped at the folder check and replaced no file, so the retry is the
    // first write counted: one more, not two.
    EXPECT_EQ(rig_.wait_for_saves(before + 1), before + 1);
    EXPECT_EQ(saved_filter(rig_, "hue"), 13);
    const std::string log = rig_.system.read_file(rig_.store.log_path()).value_or("");
    EXPECT_EQ(log, "save: the settings folder is gone; trying again.\r\n");
}

// Plays the closing twice: once with 20 s to wait, so the held call finishes in time, and once
// with 50 ms, so the wait gives up first. In both, new calls are refused while the old one is
// still under way.
TEST(ApiClosing, WaitsForTheCallsUnderWayAndRefusesLaterOnes) {
    using Kind = platform::Bridge::Reply::Kind;
    for (const bool in_time : {true, false}) {
        ApiRig rig;
        rig.api.bind_window(rig.window);
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Signals that the call is inside its dialog, then blocks it there. A promise can be set
        // once, so each rig may open a single dialog while this hook is in place.
        rig.window.on_dialog = [&] {
            entered.set_value();
            released.wait();
        };
        // A call held inside its dialog while the program closes.
        auto held =
            std::async(std::launch::async, [&] { return rig.table.call("export_profiles", "[]"); });
        // Closing must not start before the call is under way, or there would be nothing to wait
        // for.
        entered.get_future().wait();
        auto stopped = std::async(
            std::launch::async, [&] { return rig.table.stop_taking_calls(in_time ? 20s : 50ms); });
        platform::Bridge::Reply refused;
        // The stop begins on another thread, so the first calls may still be accepted. The loop
        // repeats until one is refused, for about 10 s at most (2000 times 5 ms).
        for (int i = 0; i < 2000 && refused.kind != Kind::failed; ++i) {
            refused = rig.table.call("set_filters", R"([{"hue": 99}, true])");
            if (refused.kind != Kind::failed) std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(refused.kind, Kind::failed) << in_time;
        EXPECT_EQ(refused.value, "Tintavo is closing.") << in_time;
        // An earlier try may have stored 99 before the refusals began, so the check for an
        // unchanged store uses a value of its own.
        EXPECT_EQ(rig.table.call("set_filters", R"([{"hue": 123}, true])").kind, Kind::failed);
        EXPECT_NE(rig.store.state().filters["hue"], 123);  // a refused call changes nothing
        if (in_time)
            EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);  // still waiting
        else
            EXPECT_FALSE(stopped.get());
        // The dialog now returns an empty answer, which counts as cancelled. A cancelled export is
        // still a result, so the reply's kind depends only on whether the wait had given up.
        release.set_value();
        const auto reply = held.get();
        if (in_time) {
            EXPECT_TRUE(stopped.get());
            EXPECT_EQ(reply.kind, Kind::result);  // done before the final save
        } else {
            // Done after the closing handler stopped waiting: its change may miss the save.
            EXPECT_EQ(reply.kind, Kind::failed);
            EXPECT_EQ(reply.value, "Tintavo is closing.");
        }
        // `close` still runs: the shell's closing handler is what waits.
        EXPECT_EQ(rig.table.call("close", "[]").kind, Kind::result);
        EXPECT_EQ(rig.window.destroyed, 1);
        // The hook refers to the promise and the future, which are declared after the rig and so
        // are destroyed before it.
        rig.window.on_dialog = nullptr;
    }
}

TEST_F(ApiTest, PollOnlyReportsThePressesThatWereActedOn) {
    rig_.api.set_hotkey(120, "F9");
    rig_.overlay.run_passes(1);
    // The engine's passes see the key go down, yet poll() must still report no press: a press
    // counts once it is handed to take_key_presses, as below.
    rig_.keyboard.set_key(120, true);
    rig_.overlay.run_passes(2);
    // The page's poll no longer acts on the key: that is the program's own watch.
    const int before = rig_.saves();
    const Record polled = rig_.api.poll();
    EXPECT_EQ(polled["engineEnabled"], true);
    EXPECT_EQ(polled["hotkeyPresses"], 0);
    EXPECT_EQ(rig_.saves(), before);
    // The first flag is the hotkey. It flips engineEnabled from true to false and raises the count
    // to 1.
    rig_.api.take_key_presses(overlay::KeyPresses{true, false, false});
    const Record after = rig_.api.poll();
    EXPECT_EQ(after["engineEnabled"], false);
    EXPECT_EQ(after["hotkeyPresses"], 1);
}

TEST_F(ApiTest, ARunEntryThatCannotBeWrittenFailsTheCallAfterTheKeysBeforeIt) {
    // Changing startWithWindows writes to the registry, so this makes the second of the three keys
    // fail. The first is already in the store by then and stays there, although the call throws.
    rig_.registry.fail_writes(platform::REGISTRY_ACCESS_DENIED);
    const int before = rig_.saves();
    EXPECT_THROW(
        rig_.api.set_settings(Record{
            {"applyWithGame", true}, {"startWithWindows", false}, {"updateChannel", "beta"}}),
        std::runtime_error);
    const StoreState s = rig_.store.state();
    EXPECT_TRUE(s.apply_with_game);
    EXPECT_FALSE(s.start_with_windows);
    EXPECT_EQ(s.update_channel, "stable");         // handled after the failure: untouched
    // The change that was kept lives in memory only; no write follows from this call.
    EXPECT_FALSE(rig_.api.cancel_pending_save());  // no save scheduled by the failed call
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rig_.saves(), before);
}

TEST_F(ApiTest, TheColorMethodIsTakenOnlyAsOneOfItsTwoTextsAndReachesTheEngine) {
    rig_.api.set_filters(Record{{"contrast", 1.3}}, true);
    Record state = rig_.api.set_settings(Record{{"colorMethod", "screen"}});
    EXPECT_EQ(state["colorMethod"], "screen");
    EXPECT_EQ(rig_.store.state().color_method, "screen");
    rig_.overlay.run_passes(2);
    EXPECT_EQ(rig_.overlay.status(), "On all displays (compatibility mode)");
    // Asked again because the state returned by set_settings was made before the passes, and the
    // method in use is what the engine runs.
    state = rig_.api.get_state();
    EXPECT_EQ(state["colorMethodInUse"], "screen");
    EXPECT_EQ(state["colorMethodNote"], "");

    // Wrong case, a number, null and an empty text: the comparison is exact and nothing falls back
    // to a default.
    for (const Record& bad : {Record("SCREEN"), Record(1), Record(nullptr), Record("")}) {
        SCOPED_TRACE(bad.dump());
        try {
            // applyWithGame is valid and comes first, yet it must not be kept: colorMethod is
            // checked before anything is stored, unlike a failing registry write, which leaves the
            // earlier keys changed.
            rig_.api.set_settings(Record{{"applyWithGame", true}, {"colorMethod", bad}});
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "colorMethod must be \"monitor\" or \"screen\".");
        }
        EXPECT_EQ(rig_.store.state().color_method, "screen");
        EXPECT_FALSE(rig_.store.state().apply_with_game);  // nothing of the call was kept
    }
    state = rig_.api.set_settings(Record{{"colorMethod", "monitor"}});
    EXPECT_EQ(state["colorMethod"], "monitor");
    rig_.overlay.run_passes(2);
    EXPECT_EQ(rig_.overlay.status(), "On Display 1");
    EXPECT_EQ(rig_.api.get_state()["colorMethodInUse"], "monitor");
}

TEST_F(ApiTest, FileOperationsNeedTheWindowAndCancelledDialogsWriteNothing) {
    // This rig has no bound window, so file operations answer with a message, and minimize and
    // close do nothing instead of throwing.
    ApiRig other;
    for (auto method : {&Api::export_profiles, &Api::import_profiles})
        EXPECT_EQ((other.api.*method)(),
                  (Record{{"ok", false}, {"message", "Window is not ready"}}));
    EXPECT_EQ(other.api.share_preset(nullptr),
              (Record{{"ok", false}, {"message", "Window is not ready"}}));
    other.api.minimize();  // no window: nothing
    other.api.close();

    // The queue of answers is empty, which the bridge takes as a cancelled dialog. The suggested
    // file name loses the colon and the question mark: "Warm: Day?" becomes "Warm Day.png".
    EXPECT_EQ(rig_.api.share_preset(Record{{"name", "Warm: Day?"}}),
              (Record{{"ok", false}, {"cancelled", true}}));
    EXPECT_EQ(rig_.window.asked.back(), "save Warm Day.png Tintavo preset (*.png)");
    EXPECT_EQ(rig_.api.export_profiles(), (Record{{"ok", false}, {"cancelled", true}}));
    EXPECT_EQ(rig_.window.asked.back(), "save glasmere-profiles.json JSON (*.json)");
    EXPECT_EQ(rig_.api.import_profiles(), (Record{{"ok", false}, {"cancelled", true}}));
    EXPECT_EQ(rig_.window.asked.back(), "open Tintavo preset (*.png;*.json)");
    rig_.api.minimize();
    rig_.api.close();
    EXPECT_EQ(rig_.window.minimized, 1);
    EXPECT_EQ(rig_.window.destroyed, 1);
}

TEST_F(ApiTest, TheTableRefusesUnknownNamesAndBadArgumentsBeforeAnythingRuns) {
    using Kind = platform::Bridge::Reply::Kind;
    // Pins the size of the table, so adding or removing a method means changing this number as
    // well.
    EXPECT_EQ(MethodTable::names().size(), 27u);
    struct Case {
        const char* method;
        const char* arguments;
        Kind kind;
        const char* message;
    };
    // The kinds follow the stages of a call: an unknown name, then arguments that are not a JSON
    // array, then a wrong count or type, which is a plain failure with a message for the page.
    const Case cases[] = {
        {"nope", "[]", Kind::unknown_method, "Unknown method: nope"},
        {"get_state", "{}", Kind::bad_arguments, "The arguments must be a JSON array."},
        {"get_state", "[", Kind::bad_arguments, "The arguments must be a JSON array."},
        {"set_filters", "[{}]", Kind::failed, "set_filters takes 2 arguments, not 1."},
        {"set_filters", "[[], true]", Kind::failed, "filters must be an object or null."},
        {"set_filters", R"([{"night": "x"}, true])", Kind::failed,
         "The value of night must be a number."},
        {"set_hotkey", R"(["x", "F9"])", Kind::failed, "vk must be a whole number."},
        {"note_identity", "[[1]]", Kind::failed, "profile_id must be text."},
        {"create_profile", R"(["a", "b", "c"])", Kind::failed,
         "create_profile takes 1 to 2 arguments, not 3."},
    };
    const StoreState before = rig_.store.state();
    for (const Case& c : cases) {
        const auto reply = rig_.table.call(c.method, c.arguments);
        EXPECT_EQ(reply.kind, c.kind) << c.method << " " << c.arguments;
        EXPECT_EQ(reply.value, c.message) << c.method << " " << c.arguments;
    }
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_EQ(rig_.table.call("get_state", deep).kind, Kind::bad_arguments);
    EXPECT_EQ(rig_.store.state().filters, before.filters);
    // One argument is enough here, the lower end of the 1 to 2 that the refusal above names.
    EXPECT_EQ(call(rig_, "create_profile", R"(["Mine"])")["userProfiles"][0]["name"], "Mine");
}

// Eight threads make 60 edits each while the engine runs passes. Each thread owns one key, so an
// edit lost to another thread's older copy would leave that key short of its last value.
TEST_F(ApiTest, OverlappingCallsLoseNoPushAndLeaveOnePendingSave) {
    static constexpr std::string_view keys[] = {
        "brightness", "contrast",   "saturation", "hue",
        "night",      "shadowLift", "colorPop",   "visibilitySaturation"};
    constexpr int rounds = 60;
    std::atomic<bool> engine_running{true};
    std::thread engine([&] {
        while (engine_running) rig_.overlay.run_passes(1);
    });
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < std::size(keys); ++t) {
        callers.emplace_back([&, t] {
            for (int i = 1; i <= rounds; ++i) {
                // Differs by round and by thread: the thread with index 3 ends at 60 * 0.01 +
                // 0.003 = 0.603.
                const double value = i * 0.01 + static_cast<double>(t) * 0.001;
                rig_.api.set_filters(Record{{std::string(keys[t]), value}}, i % 3 == 0);
                // Mixes readers, another writer and the preview between the edits, so that
                // different calls overlap.
                switch (i % 4) {
                    case 0:
                        (void)rig_.api.get_state();
                        break;
                    case 1:
                        (void)rig_.api.poll();
                        break;
                    case 2:
                        rig_.api.set_crosshair(Record{{"size", 10 + static_cast<int>(t)}});
                        break;
                    default:
                        (void)rig_.api.preview_matrix(Record{{"hue", i}});
                        break;
                }
            }
        });
    }
    for (auto& c : callers) c.join();
    // Saves may already have run during the burst, so the count starts here, after the last edit;
    // exactly one more is due.
    const int saves_after_burst = rig_.saves();
    const Record filters = rig_.store.state().filters;
    for (std::size_t t = 0; t < std::size(keys); ++t)
        EXPECT_DOUBLE_EQ(filters[std::string(keys[t])].get<double>(),
                         rounds * 0.01 + static_cast<double>(t) * 0.001)
            << keys[t];
    EXPECT_EQ(rig_.api.applied(), filters);  // the last push carried every edit
    EXPECT_EQ(rig_.wait_for_saves(saves_after_burst + 1), saves_after_burst + 1);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(rig_.saves(), saves_after_burst + 1);  // one pending timer, one save
    // The engine thread has to end before shown_matrix runs passes from this thread, and a thread
    // must be joined before it is destroyed.
    engine_running = false;
    engine.join();
    EXPECT_TRUE(close_to(shown_matrix(rig_, 2), expected_matrix(filters)));
}

}  // namespace
}  // namespace tintavo
