// What a start does with the settings folder it finds: files it cannot read are kept aside,
// never saved over; files it can read come back byte for byte; left-over temporaries go.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

#include "store/limits.hpp"
#include "store/store.hpp"
#include "support/json_text.hpp"
#include "test_system.hpp"

namespace tintavo {
namespace {

namespace fs = std::filesystem;

// A state file as the program wrote it before: every kind of value, profiles with keys of
// their own, keys of a later release in the filter set and the crosshair.
constexpr std::string_view EARLIER_FILE = R"(
{
  "version": 1,
  "filters": {
    "brightness": 0.12,
    "contrast": 1.06,
    "saturation": 1.28,
    "hue": 12.0,
    "night": 0.0,
    "visibilitySaturation": 1.08,
    "holo": true,
    "motionBlur": 0.0,
    "shadowLift": 0.1,
    "sharpen": 0.35,
    "colorPop": 1e-05,
    "vibrance": 0.5
  },
  "baseline": {
    "brightness": 0.06,
    "contrast": 1.14,
    "saturation": 0.82,
    "hue": -16,
    "night": 0.25,
    "visibilitySaturation": 0.95,
    "holo": false,
    "motionBlur": 0.0,
    "shadowLift": 0.0,
    "sharpen": 0.0,
    "colorPop": 0.0
  },
  "baselineId": "0a1b2c3d",
  "userProfiles": [
    {
      "id": "0a1b2c3d",
      "name": "\u00c9t\u00e9 \ud83c\udf1e",
      "thumbnail": "data:image/png;base64,iVBORw0KGgo=",
      "filters": {
        "brightness": 0.12,
        "contrast": 1.06,
        "saturation": 1.28,
        "hue": 12.0,
        "night": 0.0,
        "visibilitySaturation": 1.08,
        "holo": true,
        "motionBlur": 0.0,
        "shadowLift": 0.1,
        "sharpen": 0.35,
        "colorPop": 0.0
      },
      "crosshair": {
        "enabled": true,
        "style": "dot",
        "color": "#ff0000",
        "size": 12,
        "thickness": 2,
        "gap": 4,
        "opacity": 0.8,
        "centerDot": false,
        "outline": true
      },
      "favourite": true
    },
    {
      "id": "deadbeef",
      "name": "Old one",
      "filters": 3
    },
    {
      "id": "c0ffee00",
      "name": "Empty parts",
      "thumbnail": "",
      "crosshair": {},
      "tags": []
    }
  ],
  "crosshair": {
    "enabled": true,
    "style": "dot",
    "color": "#ff0000",
    "size": 12,
    "thickness": 2,
    "gap": 4,
    "opacity": 0.8,
    "centerDot": false,
    "outline": true
  },
  "autoApply": false,
  "engineEnabled": true,
  "hotkey": {
    "vk": 120,
    "label": "F9"
  },
  "monitorId": "\\\\.\\DISPLAY2",
  "quickresNative": {
    "width": 2560,
    "height": 1440,
    "hz": 144,
    "bits": 32,
    "layout": [
      {
        "device": "\\\\.\\DISPLAY1",
        "x": 0,
        "y": 0
      }
    ]
  },
  "quickresActive": "1440x1080",
  "updateChannel": "beta",
  "startWithWindows": false,
  "applyWithGame": true,
  "window": {
    "x": -1200,
    "y": 40,
    "width": 900,
    "height": 600
  }
})";

std::string with_crlf(std::string_view lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string utf16(std::string_view ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        if (little) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

class StoreRecovery : public ::testing::Test {
  protected:
    StoreRecovery() : system(temp.path() / "home") {
        system.env["APPDATA"] = (temp.path() / "roaming").string();
        fs::create_directories(folder());
    }

    fs::path folder() const { return temp.path() / "roaming" / "Tintavo"; }
    fs::path state_file() const { return folder() / "state.json"; }
    void write(const fs::path& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string read(const fs::path& path) const {
        return system.read_file(path).value_or("<none>");
    }
    // The files kept aside, by name.
    std::vector<std::string> kept() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("state.json.unreadable-")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempFolder temp;
    testing::TestSystem system;
};

const std::string PROFILE_FILE =
    R"({"userProfiles": [{"id": "0a1b2c3d", "name": "\u00c9t\u00e9", "filters": {"hue": 12}}]})";

TEST_F(StoreRecovery, ByteOrderMarksAndUtf16KeepTheProfiles) {
    const std::pair<const char*, std::string> cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + PROFILE_FILE},
        {"UTF-16, little end first", utf16(PROFILE_FILE, true)},
        {"UTF-16, big end first", utf16(PROFILE_FILE, false)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write(state_file(), bytes);
        Store store(system, system, system);
        const StoreState s = store.state();
        ASSERT_EQ(s.user_profiles.size(), 1u);
        EXPECT_EQ(s.user_profiles[0]["name"], "\xC3\x89t\xC3\xA9");
        EXPECT_EQ(s.user_profiles[0]["filters"]["hue"], 12);
        EXPECT_FALSE(store.take_notice());
        store.save();
        // Saved back in the program's own form: plain ASCII, no mark.
        EXPECT_TRUE(read(state_file()).starts_with("{\r\n  \"version\": 1"));
        EXPECT_TRUE(kept().empty());
    }
}

TEST_F(StoreRecovery, AnUnreadableFileIsKeptAsideToldOnceAndNeverSavedOver) {
    std::string deep;
    for (int i = 0; i < 30000; ++i) deep += "{\"a\":";
    const std::pair<const char*, std::string> cases[] = {
        {"cut short", PROFILE_FILE.substr(0, PROFILE_FILE.size() / 2)},
        {"a trailing comma", R"({"monitorId": "x",})"},
        {"NaN", R"({"filters": {"hue": NaN}})"},
        {"a number too large for a double", R"({"filters": {"hue": 1e400}})"},
        {"a bad byte", "{\"userProfiles\": [{\"name\": \"a\xFF\"}]}"},
        {"a lone surrogate in a name", R"({"userProfiles": [{"id": "a", "name": "x\ud800"}]})"},
        {"nested 30,000 deep", deep},
        {"not an object", "[1, 2]"},
        {"empty", ""},
        {"UTF-16 of an odd length", utf16("{}", true) + "x"},
        {"UTF-16 with a lone surrogate", std::string("\xFF\xFE{\0\x00\xD8}\0", 8)},
        {"a byte-order mark before text that is not JSON", "\xEF\xBB\xBF{oops"},
    };
    const std::regex aside_name(R"(state\.json\.unreadable-\d{4}-\d{2}-\d{2}(-\d+)?)");
    std::vector<std::string> before;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write(state_file(), bytes);
        Store store(system, system, system);
        EXPECT_TRUE(store.state().user_profiles.empty());
        EXPECT_EQ(store.state().baseline_id, "custom");
        EXPECT_FALSE(fs::exists(state_file()));

        std::vector<std::string> now = kept();
        ASSERT_EQ(now.size(), before.size() + 1);
        std::vector<std::string> new_names;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                            std::back_inserter(new_names));
        ASSERT_EQ(new_names.size(), 1u);
        const std::string added = new_names.front();
        EXPECT_TRUE(std::regex_match(added, aside_name)) << added;
        EXPECT_EQ(read(folder() / added), bytes);

        EXPECT_EQ(store.take_notice().value_or(""),
                  "Your settings file could not be read; it was kept as " + added);
        EXPECT_FALSE(store.take_notice()) << "told once";

        store.save();
        EXPECT_EQ(read(folder() / added), bytes);
        EXPECT_NO_THROW((void)parse_json(read(state_file())));
        before = std::move(now);
    }
    // Every earlier kept file is still there (checked above) and the log names each.
    const std::string log = read(folder() / "log.txt");
    for (const std::string& name : before)
        EXPECT_NE(log.find("kept as " + name), std::string::npos) << name;
}

TEST_F(StoreRecovery, AFileThatCannotBeMovedAsideIsNotSavedOver) {
    write(state_file(), "{oops");
    system.failing_renames = true;
    Store store(system, system, system);
    EXPECT_EQ(store.take_notice().value_or(""),
              "Your settings file could not be read; it was kept as state.json");
    store.add_profile("Mine");
    store.save();
    EXPECT_EQ(read(state_file()), "{oops");
    EXPECT_EQ(store.state().user_profiles.size(), 1u);  // the run goes on in memory
}

TEST_F(StoreRecovery, AReadableFileWithOddValuesStillLoadsForgivingly) {
    write(state_file(), R"({"filters": {"hue": "warm"}, "autoApply": null, "window": 5})");
    Store store(system, system, system);
    EXPECT_EQ(store.state().filters["hue"], 0.0);
    EXPECT_FALSE(store.state().auto_apply);
    EXPECT_FALSE(store.take_notice());
    EXPECT_TRUE(kept().empty());
}

// Every key of the earlier file keeps its bytes; keys added since come after them.
TEST_F(StoreRecovery, AnEarlierFileLoadsAndSavesBackByteForByte) {
    const std::string earlier = with_crlf(EARLIER_FILE.substr(1));
    write(state_file(), earlier);
    const std::string saved =
        earlier.substr(0, earlier.size() - 3) +  // less "\r\n}"
        with_crlf(
            ",\n  \"colorMethod\": \"monitor\",\n"
            "  \"colorProbeDone\": false,\n"
            "  \"lookHotkeys\": {\n"
            "    \"next\": {\n      \"vk\": 0,\n      \"label\": \"\"\n    },\n"
            "    \"previous\": {\n      \"vk\": 0,\n      \"label\": \"\"\n    }\n"
            "  },\n"
            "  \"closeToTray\": false,\n"
            "  \"games\": []\n}");
    {
        Store store(system, system, system);
        store.save();
    }
    EXPECT_EQ(read(state_file()), saved);
    Store again(system, system, system);
    again.save();
    EXPECT_EQ(read(state_file()), saved);
}

TEST_F(StoreRecovery, TemporarySavesOfEndedProcessesAreRemoved) {
    const std::string own = std::to_string(system.process_id());
    const std::string names[] = {"state.json.90001.tmp", "state.json.90002.copy.tmp",
                                 "state.json.90003.tmp", "state.json." + own + ".tmp",
                                 "state.json.9x.tmp",    "state.json.tmp",
                                 "other.90001.tmp"};
    for (const std::string& name : names) write(folder() / name, "partial");
    fs::create_directories(folder() / "state.json.90004.tmp");
    system.running = {90003};
    Store store(system, system, system);
    EXPECT_FALSE(fs::exists(folder() / "state.json.90001.tmp"));
    EXPECT_FALSE(fs::exists(folder() / "state.json.90002.copy.tmp"));
    for (const std::string& name : {names[2], names[3], names[4], names[5], names[6]})
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    EXPECT_TRUE(fs::is_directory(folder() / "state.json.90004.tmp")) << "only files go";
}

TEST_F(StoreRecovery, ProfilesWithoutATextIdGetOneAtLoadAndCanBeDeleted) {
    write(state_file(), R"({"userProfiles": [
        {"name": "none"}, {"id": 7, "name": "number"}, {"id": "", "name": "empty"},
        {"id": "same", "name": "first"}, {"id": "same", "name": "second"}]})");
    int next = 0;
    Store store(system, system, system, [&] { return "new" + std::to_string(next++); });
    const Record profiles = store.state().user_profiles;
    ASSERT_EQ(profiles.size(), 5u);
    std::set<std::string> ids;
    for (const Record& p : profiles) {
        ASSERT_TRUE(p["id"].is_string()) << p;
        EXPECT_EQ(p.begin().key(), "id") << p;
        ids.insert(p["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(profiles[3]["id"], "same");
    for (const std::string& id : ids) store.delete_profile(id);
    EXPECT_TRUE(store.state().user_profiles.empty());
}

TEST_F(StoreRecovery, OversizedSettingsAreDroppedOrCutAtLoad) {
    const std::string huge(1 << 20, 'x');
    Record data = {
        {"filters", {{"hue", 3}, {"huge", huge}}},
        {"crosshair", {{"color", huge}, {"size", 12}}},
        {"hotkey", {{"vk", 120}, {"label", huge}}},
        {"monitorId", huge},
        {"baselineId", huge},
        {"quickresActive", huge},
        {"quickresNative", {{"width", 1920}, {"pad", huge}}},
        {"userProfiles", {{{"id", huge}, {"name", huge}, {"thumbnail", huge}, {"big", huge}}}}};
    for (int i = 0; i < 40; ++i) data["crosshair"]["extra" + std::to_string(i)] = i;
    write(state_file(), dump_user(data));
    Store store(system, system, system);
    store.save();
    EXPECT_LT(read(state_file()).size(), 16u * 1024);
    const StoreState s = store.state();
    EXPECT_EQ(s.filters["hue"], 3);
    EXPECT_FALSE(s.filters.contains("huge"));
    EXPECT_EQ(s.crosshair["color"], "#d7ff57");
    EXPECT_EQ(s.crosshair["size"], 12);
    EXPECT_EQ(s.crosshair.size(), DEFAULT_CROSSHAIR.size() + EXTRA_KEY_LIMIT);
    EXPECT_TRUE(s.crosshair.contains("extra15"));
    EXPECT_FALSE(s.crosshair.contains("extra16"));
    EXPECT_EQ(s.hotkey.label, std::string(TEXT_LIMIT, 'x'));
    EXPECT_EQ(s.monitor_id, "");
    EXPECT_EQ(s.baseline_id, "custom");
    EXPECT_EQ(s.quickres_active, "native");
    EXPECT_FALSE(s.quickres_native);
    ASSERT_EQ(s.user_profiles.size(), 1u);
    EXPECT_EQ(s.user_profiles[0]["name"], std::string(TEXT_LIMIT, 'x'));
    EXPECT_EQ(s.user_profiles[0]["thumbnail"], "");
    EXPECT_FALSE(s.user_profiles[0].contains("big"));
}

TEST_F(StoreRecovery, ProfileNamesLoseControlCharactersAndEdgeDirectionMarks) {
    const std::string rlo = "\xE2\x80\xAE";
    write(state_file(),
          dump_user(Record{{"userProfiles",
                            {{{"id", "a"},
                              {"name",
                               "\x01"
                               "Bad\tname\x7F"}},
                             {{"id", "b"}, {"name", rlo + "gpj.exe"}},
                             {{"id", "c"}, {"name", "ab" + rlo + "cd"}},
                             {{"id", "d"}, {"name", "\x02" + rlo}},
                             {{"id", "e"}, {"name", std::string(255, 'a') + rlo + "b"}}}}}));
    Store store(system, system, system);
    const Record p = store.state().user_profiles;
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0]["name"], "Badname");
    EXPECT_EQ(p[1]["name"], "gpj.exe");
    EXPECT_EQ(p[2]["name"], "ab" + rlo + "cd");
    EXPECT_EQ(p[3]["name"], "Preset");
    // Cut to the limit, the mark left at the new end goes too: the next load finds the same.
    EXPECT_EQ(p[4]["name"], std::string(255, 'a'));
}

}  // namespace
}  // namespace tintavo
