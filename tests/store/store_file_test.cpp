/*
 * Runs the settings store on files in a temporary folder and checks what reaches state.json and
 * what a new store reads from it. Tests put text in the file or edit a store, then look at the
 * file or at the state of a store made afterwards. One TestSystem serves as the first three
 * constructor arguments of Store, and its switches and counters make copies and replaces fail and
 * count the tries. An edit changes memory alone, while save and add_profile write the file. The
 * threaded tests check that no edit is lost and that no half-written text is seen.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#endif

#include "store/saved_mode_record.hpp"
#include "store/store.hpp"
#include "support/json_text.hpp"
#include "test_system.hpp"

namespace tintavo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder tree, with separate branches for the roaming and the home folder,
// so a test can tell which of the two the store chose.
class StoreFile : public ::testing::Test {
  protected:
    StoreFile() : system(temp.path() / "home") {
        // Must be set before a test makes its Store, since the store's folder is derived from it.
        system.env["APPDATA"] = (temp.path() / "roaming").string();
    }

    fs::path folder() const { return temp.path() / "roaming" / "Tintavo"; }
    fs::path state_file() const { return folder() / "state.json"; }

    // The folder is created here because no store may exist yet. Binary mode keeps the bytes as
    // given, and the stream is a temporary that closes at the end of its statement, so the text is
    // on disk before a store looks for it.
    void write_state(const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(state_file(), std::ios::binary) << text;
    }
    // A missing file becomes a text that no state file holds, so a comparison fails with a clear
    // message instead of throwing.
    std::string read_state() const { return system.read_file(state_file()).value_or("<none>"); }

    // Has to stay above system: members are built in the order of their declaration, and the
    // constructor passes temp.path() to system.
    testing::TempFolder temp;
    testing::TestSystem system;
};

TEST_F(StoreFile, SavesTheExactUserFileForm) {
    // The first id asked for is 00c0ffee and later ones are 0000beef, so a second id taken for the
    // same profile would show in the saved text.
    int next = 0;
    Store store(system, system, system,
                [&] { return std::string(next++ ? "0000beef" : "00c0ffee"); });
    store.edit([](StoreState& s) {
        s.filters["brightness"] = 0.2;
        s.filters["hue"] = -14;
        s.monitor_id = "\\\\.\\DISPLAY2";
        s.hotkey = {120, "F9"};
        // Empty text stands for no mode in use and is expected in the file as "native".
        s.quickres_active = "";
        s.look_hotkeys = {{33, "Page Up"}, {34, "Page Down"}};
    });
    // Adding the profile is what writes the file, as no save follows. It also makes the new
    // profile the baseline: the expected text has its id as baselineId and the edited filters as
    // baseline. The name loses its outer spaces.
    store.add_profile("  \xC3\x89t\xC3\xA9 \xF0\x9F\x8C\x9E  ");
    // The two edited filters keep their places among the neutral keys, and -14 stays an integer
    // next to fractions such as 1.0. The closing brace is indented for a key at the top level of
    // the file.
    const std::string filters =
        "{\r\n"
        "    \"brightness\": 0.2,\r\n"
        "    \"contrast\": 1.0,\r\n"
        "    \"saturation\": 1.0,\r\n"
        "    \"hue\": -14,\r\n"
        "    \"night\": 0.0,\r\n"
        "    \"visibilitySaturation\": 1.0,\r\n"
        "    \"holo\": false,\r\n"
        "    \"motionBlur\": 0.0,\r\n"
        "    \"shadowLift\": 0.0,\r\n"
        "    \"sharpen\": 0.0,\r\n"
        "    \"colorPop\": 0.0\r\n"
        "  }";
    // Inside a profile the same filters sit four spaces deeper.
    std::string nested = filters;
    // Each step jumps over the six characters just written, the line break and its four spaces.
    // Without that, the search would find the same break again and never end.
    for (std::size_t at = 0; (at = nested.find("\r\n", at)) != std::string::npos; at += 6)
        nested.replace(at, 2, "\r\n    ");
    const std::string expected =
        "{\r\n"
        "  \"version\": 1,\r\n"
        "  \"filters\": " +
        filters +
        ",\r\n"
        "  \"baseline\": " +
        filters +
        ",\r\n"
        "  \"baselineId\": \"00c0ffee\",\r\n"
        "  \"userProfiles\": [\r\n"
        "    {\r\n"
        "      \"id\": \"00c0ffee\",\r\n"
        "      \"name\": \"\\u00c9t\\u00e9 \\ud83c\\udf1e\",\r\n"
        "      \"thumbnail\": \"\",\r\n"
        "      \"filters\": " +
        nested +
        ",\r\n"
        "      \"crosshair\": {\r\n"
        "        \"enabled\": false,\r\n"
        "        \"style\": \"cross\",\r\n"
        "        \"color\": \"#d7ff57\",\r\n"
        "        \"size\": 10,\r\n"
        "        \"thickness\": 2,\r\n"
        "        \"gap\": 4,\r\n"
        "        \"opacity\": 0.95,\r\n"
        "        \"centerDot\": true\r\n"
        "      }\r\n"
        "    }\r\n"
        "  ],\r\n"
        "  \"crosshair\": {\r\n"
        "    \"enabled\": false,\r\n"
        "    \"style\": \"cross\",\r\n"
        "    \"color\": \"#d7ff57\",\r\n"
        "    \"size\": 10,\r\n"
        "    \"thickness\": 2,\r\n"
        "    \"gap\": 4,\r\n"
        "    \"opacity\": 0.95,\r\n"
        "    \"centerDot\": true\r\n"
        "  },\r\n"
        "  \"autoApply\": true,\r\n"
        "  \"engineEnabled\": true,\r\n"
        "  \"hotkey\": {\r\n"
        "    \"vk\": 120,\r\n"
        "    \"label\": \"F9\"\r\n"
        "  },\r\n"
        "  \"monitorId\": \"\\\\\\\\.\\\\DISPLAY2\",\r\n"
        "  \"quickresNative\": null,\r\n"
        "  \"quickresActive\": \"native\",\r\n"
        "  \"updateChannel\": \"stable\",\r\n"
        "  \"startWithWindows\": true,\r\n"
        "  \"applyWithGame\": false,\r\n"
        "  \"window\": {\r\n"
        "    \"x\": null,\r\n"
        "    \"y\": null,\r\n"
        "    \"width\": 900,\r\n"
        "    \"height\": 600\r\n"
        "  },\r\n"
        "  \"colorMethod\": \"monitor\",\r\n"
        "  \"colorProbeDone\": false,\r\n"
        "  \"lookHotkeys\": {\r\n"
        "    \"next\": {\r\n"
        "      \"vk\": 33,\r\n"
        "      \"label\": \"Page Up\"\r\n"
        "    },\r\n"
        "    \"previous\": {\r\n"
        "      \"vk\": 34,\r\n"
        "      \"label\": \"Page Down\"\r\n"
        "    }\r\n"
        "  },\r\n"
        "  \"closeToTray\": false,\r\n"
        "  \"games\": []\r\n"
        "}";
    EXPECT_EQ(read_state(), expected);
    // The temporary file was moved over the state file, not left beside it.
    EXPECT_FALSE(
        fs::exists(folder() / ("state.json." + std::to_string(system.process_id()) + ".tmp")));
}

struct LoadCase {
    const char* name;
    std::string stored;  // state.json text
    // A std::function lets rows with captures, such as those that use neutral, share one array
    // with rows that have none.
    std::function<void(const StoreState&)> check;
};

TEST_F(StoreFile, LoadsByTheLoadTable) {
    const Record neutral = neutral_filters();
    // Shared by the rows that have nothing usable to load: broken JSON, a list, invalid UTF-8 and
    // an empty object must all give the same state, without an exception leaving the store.
    auto defaults = [&](const StoreState& s) {
        EXPECT_EQ(s.filters, neutral);
        EXPECT_EQ(s.baseline_id, "custom");
        EXPECT_TRUE(s.user_profiles.empty());
        EXPECT_TRUE(s.auto_apply);
        EXPECT_TRUE(s.start_with_windows);
        EXPECT_FALSE(s.apply_with_game);
        EXPECT_EQ(s.quickres_active, "native");
        // No stored corner is kept as an empty value and not as 0, which would be a real position
        // on the screen.
        EXPECT_FALSE(s.window_bounds.place.x);
        EXPECT_EQ(s.window_bounds.width, 900);
        EXPECT_EQ(s.color_method, "monitor");
        EXPECT_FALSE(s.color_probe_done);
        EXPECT_FALSE(s.close_to_tray);
    };
    const LoadCase cases[] = {
        {"not json", "{oops", defaults},
        {"not an object", "[1, 2]", defaults},
        {"bad utf-8", "{\"monitorId\": \"\xC3\"}", defaults},
        {"empty object", "{}", defaults},
        {"autoApply null is off", R"({"autoApply": null})",
         [](const StoreState& s) { EXPECT_FALSE(s.auto_apply); }},
        {"engine and start flags by truthiness",
         R"({"engineEnabled": 0, "startWithWindows": "", "applyWithGame": [1]})",
         [](const StoreState& s) {
             // 0 and empty text count as off, while a list with one element counts as on.
             EXPECT_FALSE(s.engine_enabled);
             EXPECT_FALSE(s.start_with_windows);
             EXPECT_TRUE(s.apply_with_game);
         }},
        {"channel must be exactly beta", R"({"updateChannel": "BETA"})",
         [](const StoreState& s) { EXPECT_EQ(s.update_channel, "stable"); }},
        {"beta channel", R"({"updateChannel": "beta"})",
         [](const StoreState& s) { EXPECT_EQ(s.update_channel, "beta"); }},
        {"native record without width", R"({"quickresNative": {"width": 0, "height": 1080}})",
         [](const StoreState& s) { EXPECT_FALSE(s.quickres_native); }},
        {"native record kept whole",
         R"({"quickresNative": {"width": 2560, "height": 1440, "extra": [1]}})",
         [](const StoreState& s) {
             ASSERT_TRUE(s.quickres_native);
             // The mode is written out again to show that extra, which is no field of a mode,
             // survives the load.
             EXPECT_EQ(dump_compact(saved_mode_record(*s.quickres_native)),
                       R"({"width":2560,"height":1440,"extra":[1]})");
         }},
        {"partial filters merge over neutral, extra key kept last",
         R"({"filters": {"zeta": 1, "contrast": 1.2}})",
         [&](const StoreState& s) {
             Record want = neutral;
             want["contrast"] = 1.2;
             want["zeta"] = 1;
             // Dumps are compared so that the order of keys counts too: contrast is replaced where
             // it stands, and zeta goes behind the neutral keys.
             EXPECT_EQ(s.filters.dump(), want.dump());
         }},
        {"filters not an object", R"({"filters": [1], "baseline": "x"})",
         [&](const StoreState& s) {
             EXPECT_EQ(s.filters, neutral);
             EXPECT_EQ(s.baseline, neutral);
         }},
        {"unreadable numbers fall back, the key stays",
         R"({"filters": {"hue": "warm", "night": null, "brightness": "0.3"}, "crosshair": {"size": "big", "gap": true, "color": 5}})",
         [&](const StoreState& s) {
             // Only what cannot be read is replaced. "warm" and null give way to the neutral 0.0,
             // while "0.3" can be read as a number and stays the text it was.
             EXPECT_EQ(s.filters["hue"], 0.0);
             EXPECT_EQ(s.filters["night"], 0.0);
             EXPECT_EQ(s.filters["brightness"], "0.3");
             // The fallback for a crosshair number is the default crosshair's value, here 10. true
             // passes as a gap and 5 as a colour, and both keep their stored kind.
             EXPECT_EQ(s.crosshair["size"], 10);
             EXPECT_EQ(s.crosshair["gap"], true);
             EXPECT_EQ(s.crosshair["color"], 5);
         }},
        {"profiles without names dropped, others kept as stored",
         R"({"userProfiles": [{"name": ""}, {"id": "a"}, 7, {"id": "b", "name": "B", "filters": 3, "x": 1}, {"id": "c", "name": "C", "filters": {"hue": 5, "sharpen": "lots"}}]})",
         [&](const StoreState& s) {
             ASSERT_EQ(s.user_profiles.size(), 2u);
             // Filters that are not a record stay as stored, so the 3 and the unknown key x come
             // back unchanged.
             EXPECT_EQ(s.user_profiles[0].dump(), R"({"id":"b","name":"B","filters":3,"x":1})");
             Record want = neutral;
             want["hue"] = 5;
             // Filters that are a record are filled up from the neutral set, and "lots" falls back
             // like an unreadable number in the main filters.
             EXPECT_EQ(s.user_profiles[1]["filters"], want);
         }},
        {"hotkey fraction is cut", R"({"hotkey": {"vk": 112.9, "label": "F1"}})",
         [](const StoreState& s) {
             EXPECT_EQ(s.hotkey.vk, 112);
             EXPECT_EQ(s.hotkey.label, "F1");
         }},
        {"hotkey odd values", R"({"hotkey": {"vk": "F1", "label": 0}})",
         [](const StoreState& s) {
             EXPECT_EQ(s.hotkey.vk, 0);
             // A label of 0 is a false value and becomes empty text, while the number 5 in a later
             // row becomes "5".
             EXPECT_EQ(s.hotkey.label, "");
         }},
        {"look hotkeys absent are off", R"({"hotkey": {"vk": 120}})",
         [](const StoreState& s) {
             // Switching between looks has no default key: a file that lacks these entries gets
             // the code 0, which means off.
             EXPECT_EQ(s.look_hotkeys.next.vk, 0);
             EXPECT_EQ(s.look_hotkeys.next.label, "");
             EXPECT_EQ(s.look_hotkeys.previous.vk, 0);
         }},
        {"look hotkeys read as the toggle's",
         R"({"lookHotkeys": {"next": {"vk": 33.7, "label": "Page Up"}, "previous": {"vk": "x", "label": 5}}})",
         [](const StoreState& s) {
             EXPECT_EQ(s.look_hotkeys.next.vk, 33);
             EXPECT_EQ(s.look_hotkeys.next.label, "Page Up");
             // A code that cannot be read turns the key off but does not drop its label.
             EXPECT_EQ(s.look_hotkeys.previous.vk, 0);
             EXPECT_EQ(s.look_hotkeys.previous.label, "5");
         }},
        {"look hotkeys of the wrong kind are off",
         R"({"lookHotkeys": {"next": [33], "previous": null}})",
         [](const StoreState& s) {
             EXPECT_EQ(s.look_hotkeys.next.vk, 0);
             EXPECT_EQ(s.look_hotkeys.previous.vk, 0);
         }},
        {"look hotkeys not an object", R"({"lookHotkeys": "Page Up"})",
         [](const StoreState& s) {
             EXPECT_EQ(s.look_hotkeys.next.vk, 0);
             EXPECT_EQ(s.look_hotkeys.previous.vk, 0);
         }},
        {"one key for two actions: the toggle keeps it, then next",
         R"({"hotkey": {"vk": 120, "label": "F9"}, "lookHotkeys": {"next": {"vk": 120, "label": "F9"}, "previous": {"vk": 120.5, "label": "F9"}}})",
         [](const StoreState& s) {
             EXPECT_EQ(s.hotkey.vk, 120);
             // The clash is looked for after the codes are cut to integers: 120.5 becomes 120 and
             // so matches the toggle as well. The loser gives up its label along with its code.
             EXPECT_EQ(s.look_hotkeys.next.vk, 0);
             EXPECT_EQ(s.look_hotkeys.next.label, "");
             EXPECT_EQ(s.look_hotkeys.previous.vk, 0);
         }},
        {"next and previous on one key: next keeps it",
         R"({"lookHotkeys": {"next": {"vk": 33, "label": "A"}, "previous": {"vk": 33, "label": "B"}}})",
         [](const StoreState& s) {
             // With no toggle key stored, the two look keys are still compared with each other.
             EXPECT_EQ(s.look_hotkeys.next.vk, 33);
             EXPECT_EQ(s.look_hotkeys.previous.vk, 0);
         }},
        {"keys outside the virtual-key range never clash",
         R"({"hotkey": {"vk": 70000}, "lookHotkeys": {"next": {"vk": 70000}, "previous": {"vk": 4464}}})",
         [](const StoreState& s) {
             // 4464 is what remains of 70000 in 16 bits, as 70000 - 65536 = 4464. Comparing
             // shortened codes would report a clash here and clear a key. Equal codes outside the
             // range are left alone too.
             EXPECT_EQ(s.look_hotkeys.next.vk, 70000);
             EXPECT_EQ(s.look_hotkeys.previous.vk, 4464);
         }},
        {"window with only x", R"({"window": {"x": 10}})",
         [](const StoreState& s) {
             // The two halves of the corner are read separately, so a missing y does not discard
             // the stored x.
             EXPECT_EQ(s.window_bounds.place.x, 10);
             EXPECT_FALSE(s.window_bounds.place.y);
             EXPECT_EQ(s.window_bounds.width, 900);
             EXPECT_EQ(s.window_bounds.height, 600);
         }},
        {"window corner as text", R"({"window": {"x": -3000, "y": "100"}})",
         [](const StoreState& s) {
             EXPECT_EQ(s.window_bounds.place, (WindowPlace{-3000, 100}));
         }},
        {"window corner that is no integer centres",
         R"({"window": {"x": "left", "y": 20, "width": "wide", "height": 700.9}})",
         [](const StoreState& s) {
             // Text that is no number empties x alone. The stored 20 stays, the width "wide" takes
             // its default of 900, and 700.9 is cut to 700.
             EXPECT_FALSE(s.window_bounds.place.x);
             EXPECT_EQ(s.window_bounds.place.y, 20);
             EXPECT_EQ(s.window_bounds.width, 900);
             EXPECT_EQ(s.window_bounds.height, 700);
         }},
        // A size below one pixel would save as 0, which the next start reads as no size.
        {"window size that reads as 0 takes the default",
         R"({"window": {"width": 1e-300, "height": -0.5}})",
         [](const StoreState& s) {
             // Both stored sizes are other than zero and become 0 only when cut to an integer, so
             // the test for no size has to come after the cut.
             EXPECT_EQ(s.window_bounds.width, 900);
             EXPECT_EQ(s.window_bounds.height, 600);
         }},
        {"colour method: only the two texts, else monitor",
         R"({"colorMethod": "screen", "colorProbeDone": 1})",
         [](const StoreState& s) {
             EXPECT_EQ(s.color_method, "screen");
             EXPECT_TRUE(s.color_probe_done);
         }},
        {"colour method of another kind or case", R"({"colorMethod": "SCREEN"})",
         [](const StoreState& s) {
             // The match is exact, so a difference in case alone gives the default.
             EXPECT_EQ(s.color_method, "monitor");
             EXPECT_FALSE(s.color_probe_done);
         }},
        {"colour method not text", R"({"colorMethod": ["screen"], "colorProbeDone": ""})",
         [](const StoreState& s) {
             EXPECT_EQ(s.color_method, "monitor");
             EXPECT_FALSE(s.color_probe_done);
         }},
        {"close to tray by truthiness", R"({"closeToTray": 1})",
         [](const StoreState& s) { EXPECT_TRUE(s.close_to_tray); }},
        {"close to tray null is off", R"({"closeToTray": null})",
         [](const StoreState& s) { EXPECT_FALSE(s.close_to_tray); }},
        {"texts from other kinds", R"({"monitorId": 2, "quickresActive": "", "baselineId": null})",
         [](const StoreState& s) {
             // A number is turned into its text, while empty text and null take the fallback of
             // their own key.
             EXPECT_EQ(s.monitor_id, "2");
             EXPECT_EQ(s.quickres_active, "native");
             EXPECT_EQ(s.baseline_id, "custom");
         }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The text has to be in place before the store is made, and each row gets a new store, so
        // no state carries over from the row before.
        write_state(c.stored);
        Store store(system, system, system);
        c.check(store.state());
    }
}

TEST_F(StoreFile, UnknownKeysAreDroppedAndFirstSaveHasDefaults) {
    write_state(R"({"legacy": true, "version": 9})");
    Store store(system, system, system);
    store.save();
    const Record saved = parse_json(read_state());
    EXPECT_FALSE(saved.contains("legacy"));
    // A file with a version of 9 is still loaded, and the save puts back the store's own number
    // instead of the one it read.
    EXPECT_EQ(saved["version"], 1);
    // An absent corner is saved as null and not left out, so the window entry has the same four
    // keys from the first save.
    EXPECT_EQ(saved["window"].dump(), R"({"x":null,"y":null,"width":900,"height":600})");
}

TEST_F(StoreFile, RoundTripsThroughTheFile) {
    {
        Store store(system, system, system);
        store.edit([](StoreState& s) {
            s.crosshair["color"] = "#ff0000";
            s.window_bounds.place = {-1200, 40};
            // The mode is made by the same reader that the load uses, so it carries its stored
            // form just as one from a file does.
            s.quickres_native = read_saved_mode({{"width", 2560}, {"height", 1440}, {"hz", 240}});
            s.quickres_active = "1440x1080";
            s.update_channel = "beta";
            s.color_method = COLOR_METHOD_SCREEN;
            s.color_probe_done = true;
            // The two codes differ on purpose: equal ones would lose the second key when the file
            // is loaded.
            s.look_hotkeys = {{0x6B, "Num +"}, {0x6D, "Num -"}};
        });
        // This also brings the edits above to the disk, as the whole state is written and not the
        // profile alone.
        store.add_profile("Mine");
    }
    // The first store is gone by now, so what follows can only come from the file.
    Store again(system, system, system);
    const StoreState s = again.state();
    EXPECT_EQ(s.crosshair["color"], "#ff0000");
    EXPECT_EQ(s.window_bounds.place.x, -1200);
    ASSERT_TRUE(s.quickres_native);
    EXPECT_EQ(s.quickres_native->hz, 240);
    EXPECT_EQ(s.quickres_active, "1440x1080");
    EXPECT_EQ(s.update_channel, "beta");
    EXPECT_EQ(s.color_method, "screen");
    EXPECT_TRUE(s.color_probe_done);
    ASSERT_EQ(s.user_profiles.size(), 1u);
    EXPECT_EQ(s.user_profiles[0]["name"], "Mine");
    EXPECT_EQ(s.look_hotkeys.next.vk, 0x6B);
    EXPECT_EQ(s.look_hotkeys.next.label, "Num +");
    EXPECT_EQ(s.look_hotkeys.previous.vk, 0x6D);
    EXPECT_EQ(s.look_hotkeys.previous.label, "Num -");
}

TEST_F(StoreFile, CopiesTheEarlierFolderOnceKeepingTimeStamps) {
    const fs::path earlier = temp.path() / "roaming" / "Glasmere" / "state.json";
    fs::create_directories(earlier.parent_path());
    std::ofstream(earlier, std::ios::binary) << R"({"monitorId": "\\\\.\\DISPLAY3"})";
    // Three days back is far enough that a copy stamped with the present time could not pass for
    // the earlier file.
    fs::last_write_time(earlier, fs::file_time_type::clock::now() - std::chrono::hours(72));
    // Read back: MinGW's library sets whole seconds only.
    const auto stamp = fs::last_write_time(earlier);

    Store first(system, system, system);
    // The state already comes from the earlier folder at this first start, not just from the next
    // one on.
    EXPECT_EQ(first.state().monitor_id, "\\\\.\\DISPLAY3");
    ASSERT_TRUE(fs::exists(state_file()));
    EXPECT_EQ(fs::last_write_time(state_file()), stamp);

    // Once the new file exists the earlier one is never copied again, and is left alone.
    write_state(R"({"monitorId": "\\\\.\\DISPLAY1"})");
    // The earlier file now names a third monitor. A repeated copy would bring DISPLAY9 into the
    // second store, while the expected DISPLAY1 can only come from the new file.
    std::ofstream(earlier, std::ios::binary) << R"({"monitorId": "\\\\.\\DISPLAY9"})";
    Store second(system, system, system);
    EXPECT_EQ(second.state().monitor_id, "\\\\.\\DISPLAY1");
    // The earlier file must still hold its own text, which shows that nothing is written back to
    // it.
    EXPECT_EQ(system.read_file(earlier).value(), R"({"monitorId": "\\\\.\\DISPLAY9"})");
}

TEST_F(StoreFile, AnEarlierFileCopyCutShortIsCopiedAgainAtTheNextStart) {
    const fs::path earlier = temp.path() / "roaming" / "Glasmere" / "state.json";
    fs::create_directories(earlier.parent_path());
    const std::string text = R"({"monitorId": "\\\\.\\DISPLAY3", "hotkey": {"vk": 120}})";
    std::ofstream(earlier, std::ios::binary) << text;

    // The first start dies part way through the copy: half the bytes reach the target.
    system.cut_copies = true;
    {
        Store first(system, system, system);
        // Half of the text must not be loaded either, so this start runs on the default, an empty
        // monitor id.
        EXPECT_EQ(first.state().monitor_id, "");
    }
    // A half copy under the final name would count as an existing state file, and the next start
    // would then never copy the earlier one.
    EXPECT_FALSE(fs::exists(state_file()));

    system.cut_copies = false;
    Store second(system, system, system);
    EXPECT_EQ(second.state().monitor_id, "\\\\.\\DISPLAY3");
    EXPECT_EQ(second.state().hotkey.vk, 120);
    // The whole text is compared, because the monitor id alone could also be right in a file that
    // lost its end.
    EXPECT_EQ(read_state(), text);
}

TEST_F(StoreFile, HomeFolderWhenAppDataIsEmpty) {
    // An empty variable is treated like one that is not set; taken literally, it would give a path
    // relative to the working folder.
    system.env["APPDATA"] = "";
    Store store(system, system, system);
    EXPECT_EQ(store.state_path(), temp.path() / "home" / "Tintavo" / "state.json");
    EXPECT_EQ(store.log_path(), temp.path() / "home" / "Tintavo" / "log.txt");
    // The folder exists although nothing has been saved yet.
    EXPECT_TRUE(fs::is_directory(temp.path() / "home" / "Tintavo"));
}

TEST_F(StoreFile, SaveRetriesThenGivesUpQuietly) {
    write_state("{\"monitorId\": \"old\"}");
    Store store(system, system, system);
    store.edit([](StoreState& s) { s.monitor_id = "new"; });

    // Far more failures than a save has tries, so no attempt can succeed.
    system.failing_replaces = 100;
    EXPECT_NO_THROW(store.save());
    // A save makes six tries with a pause between them and none after the last, hence five sleeps.
    EXPECT_EQ(system.replace_calls, 6);
    EXPECT_EQ(system.sleeps, 5);
    // The failed save leaves the old file whole and the new value in memory, so a later save can
    // still bring it to the disk.
    EXPECT_EQ(read_state(), "{\"monitorId\": \"old\"}");
    EXPECT_EQ(store.state().monitor_id, "new");

    // A writer that lets go after a few tries: the save lands on a later attempt.
    system.failing_replaces = 3;
    // The counter has run on from the save above and must start again at zero. With three failures
    // left, the fourth try succeeds and no fifth is made.
    system.replace_calls = 0;
    store.save();
    EXPECT_EQ(system.replace_calls, 4);
    EXPECT_EQ(parse_json(read_state())["monitorId"], "new");
}

TEST_F(StoreFile, AnOlderTextNeverReplacesANewerOne) {
    Store store(system, system, system);
    // Save A builds its text, then stalls until save B (built later) has written its own.
    std::promise<void> b_written;
    // The hook waits on a shared future, which may be waited on more than once; a plain future
    // gives its result a single time.
    std::shared_future<void> b_done = b_written.get_future().share();
    // The thread's id is known only once it runs, so the hook gets a place to look it up. The
    // thread fills it in before it touches the store.
    const auto a_thread = std::make_shared<std::thread::id>();
    // Both saves pass through this hook, but only the one on thread A waits. If B waited too,
    // b_written would never be set and the test would hang.
    system.on_prepare_folder = [&] {
        if (std::this_thread::get_id() == *a_thread) b_done.wait();
    };
    std::thread a([&] {
        *a_thread = std::this_thread::get_id();
        store.edit([](StoreState& s) { s.monitor_id = "first"; });
        store.save();
    });
    while (store.state().monitor_id != "first") std::this_thread::yield();
    // The loop above has seen "first", so this edit is certain to come after A's and "second" is
    // the newer value.
    store.edit([](StoreState& s) { s.monitor_id = "second"; });
    store.save();
    // Has to come before the join, as A may be waiting for it. From here A goes on with its save
    // after B's text is already on disk.
    b_written.set_value();
    a.join();
    // A finished last, yet its text must not win: what counts is when a text was built, not when
    // its write got its turn.
    EXPECT_EQ(parse_json(read_state())["monitorId"], "second");
}

#ifdef _WIN32
// Another program holding state.json open without sharing makes every replace fail.
TEST_F(StoreFile, SaveGivesUpWhileAnotherProgramHoldsTheFile) {
    write_state("{\"monitorId\": \"old\"}");
    Store store(system, system, system);
    store.edit([](StoreState& s) { s.monitor_id = "new"; });
    int held = -1;
    // The hold is real here, with no failure set in the test system. _SH_DENYRW refuses other
    // programs both reading and writing while the handle is open.
    ASSERT_EQ(_wsopen_s(&held, state_file().c_str(), _O_RDWR | _O_BINARY, _SH_DENYRW,
                        _S_IREAD | _S_IWRITE),
              0);
    EXPECT_NO_THROW(store.save());
    // A refusal by the system is met with the same six tries as a simulated one.
    EXPECT_EQ(system.replace_calls, 6);
    // The file must be let go before the next line, since the handle blocks reading as well.
    _close(held);
    EXPECT_EQ(read_state(), "{\"monitorId\": \"old\"}");
    // Nothing was edited since the failed save, yet this one has to write. A text that never
    // reached the disk must not be taken for saved.
    store.save();
    EXPECT_EQ(parse_json(read_state())["monitorId"], "new");
}
#endif

TEST_F(StoreFile, ConcurrentEditsAndSavesLoseNothing) {
    // Ids are asked for from several threads, so the counter is atomic and no two profiles share
    // one.
    std::atomic<int> next_id{0};
    Store store(system, system, system, [&] {
        // Eight hexadecimal digits and the closing zero: the second id is 00000001.
        char id[9];
        std::snprintf(id, sizeof id, "%08x", next_id.fetch_add(1));
        return std::string(id);
    });
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Reads the file over and over while the writers replace it. A text that does not parse would
    // mean that a save had become visible before it was complete.
    std::thread reader([&] {
        while (!done) {
            auto text = system.read_file(state_file());
            if (!text) continue;  // not written yet, or held by the writer on Windows
            try {
                (void)parse_json(*text);
            } catch (const ValueError&) {
                ++torn;
            }
        }
    });
    constexpr int threads = 6;
    constexpr int rounds = 15;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Threads 0, 2 and 4 add profiles, and threads 1, 3 and 5 each set a filter key of
                // their own. Both ways of writing the file therefore overlap, and no thread
                // overwrites another's value.
                if (t % 2 == 0) {
                    store.add_profile("t" + std::to_string(t) + "-" + std::to_string(i));
                } else {
                    store.edit([&](StoreState& s) { s.filters["k" + std::to_string(t)] = i; });
                    store.save();
                }
            }
        });
    }
    // The reader is stopped only after the last writer is finished, so it watches every replace.
    for (auto& w : writers) w.join();
    done = true;
    reader.join();

    EXPECT_EQ(torn, 0);
    // The newest text is the one on disk: a fresh load sees every edit.
    Store again(system, system, system);
    const StoreState mem = store.state();
    const StoreState disk = again.state();
    // Three of the six threads add 15 profiles each, which makes 45. An edit made on an outdated
    // copy of the state would lose some of them.
    EXPECT_EQ(disk.user_profiles.size(), std::size_t(threads / 2 * rounds));
    EXPECT_EQ(disk.user_profiles, mem.user_profiles);
    EXPECT_EQ(disk.filters, mem.filters);
    // Each of the odd threads counts up to 14 in its own key, so a smaller number on disk would be
    // an older text that came last.
    for (int t = 1; t < threads; t += 2)
        EXPECT_EQ(disk.filters["k" + std::to_string(t)], rounds - 1);
}

// Keeping what a switch left reports a change only when there is one, so a close that
// restored nothing does not rewrite state.json.
TEST_F(StoreFile, KeepingTheModesReportsOnlyARealChange) {
    // One store goes through all the rows, so each result depends on the row before it and the
    // order of the table matters.
    Store store(system, system, system);
    resolution::SavedMode own;
    own.device = "\\\\.\\DISPLAY1";
    own.width = 2560;
    own.height = 1440;
    struct Case {
        std::optional<resolution::SavedMode> native;
        std::string active;
        bool changed;
        // The name the store should hold afterwards; it differs from active where that is empty,
        // which is kept as "native".
        std::string kept;
    };
    // The third row changes both values and the fourth repeats them, so it reports nothing. The
    // fifth changes the name alone and the sixth drops the mode alone, and either one is enough to
    // count as a change.
    const Case cases[] = {
        {std::nullopt, "", false, "native"},  // no mode in use is the monitor's own
        {std::nullopt, "native", false, "native"},
        {own, "stretch_1440x1080", true, "stretch_1440x1080"},
        {own, "stretch_1440x1080", false, "stretch_1440x1080"},
        {own, "", true, "native"},
        {std::nullopt, "native", true, "native"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active + (c.native ? " with a mode" : " without"));
        EXPECT_EQ(store.keep_modes(c.native, c.active), c.changed);
        const Store::Modes kept = store.modes();
        // Checked on rows without a change too, so a call that returns false must also have left
        // the right values in place.
        EXPECT_EQ(kept.native, c.native);
        EXPECT_EQ(kept.active, c.kept);
    }
}

}  // namespace
}  // namespace tintavo
