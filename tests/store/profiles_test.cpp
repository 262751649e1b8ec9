/*
 * Tests how the Store creates, deletes, adopts, imports and exports looks. Each test builds a
 * Store over a temporary folder, changes it through its public methods, and compares the state in
 * memory with the state.json read back from disk. Most changes are expected on disk without an
 * explicit save. Adopting a preset also replaces the current sliders and crosshair, whereas
 * importing only adds to the list, and several tests hold the two apart.
 */
#include <gtest/gtest.h>

#include <regex>

#include "fakes/png_writer.hpp"
#include "store/store.hpp"
#include "support/json_text.hpp"
#include "test_system.hpp"

namespace tintavo {
namespace {

class Profiles : public ::testing::Test {
  protected:
    Profiles() : system(temp.path()) { system.env["APPDATA"] = temp.path().string(); }

    // Parses the file afresh on each call, so it shows what was written and not what the Store
    // holds. If nothing was saved, value() throws and the test fails.
    Record saved() const {
        return parse_json(system.read_file(temp.path() / "Tintavo" / "state.json").value());
    }

    // Comes before system because system is constructed from its path.
    testing::TempFolder temp;
    testing::TestSystem system;
};

TEST_F(Profiles, AddTrimsCutsAndBecomesTheBaseline) {
    Store store(system, system, system);
    store.edit([](StoreState& s) {
        s.filters["contrast"] = 1.3;
        s.crosshair["style"] = "dot";
    });
    // The limit of 32 counts characters, not bytes. The last name starts with a three-byte sign
    // and has 36 characters; the kept part is that sign and 31 letters, 34 bytes in all.
    const std::pair<std::string, std::string> names[] = {
        {"  Sunset  ", "Sunset"},
        {std::string(40, 'x'), std::string(32, 'x')},
        {"   ", "Preset"},
        {"\xE2\x98\x80" + std::string(35, 'y'), "\xE2\x98\x80" + std::string(31, 'y')},
    };
    for (const auto& [given, kept] : names) {
        const Record made = store.add_profile(given);
        EXPECT_EQ(made["name"], kept);
        EXPECT_TRUE(std::regex_match(made["id"].get<std::string>(), std::regex("[0-9a-f]{8}")));
        EXPECT_EQ(made["filters"]["contrast"], 1.3);
        EXPECT_EQ(made["crosshair"]["style"], "dot");
        // A copy taken after the call. The baseline must equal the sliders as they stand, so the
        // new look starts without unsaved changes.
        const StoreState s = store.state();
        EXPECT_EQ(s.baseline_id, made["id"]);
        EXPECT_EQ(s.baseline, s.filters);
        EXPECT_EQ(saved()["userProfiles"].back(), made);  // saved at once
    }
    EXPECT_EQ(store.state().user_profiles.size(), 4u);
}

TEST_F(Profiles, ThumbnailRule) {
    const std::string png = "data:image/png;base64,";
    // The limit of 180000 covers the whole URL, prefix included: 22 characters of prefix leave
    // 179978 for the data. The prefix must match in lower case. The webp case has no data at all
    // and is still kept, so the rule does not look at the picture itself.
    const std::pair<Record, bool> cases[] = {
        {Record("data:image/jpeg;base64,AAAA"), true},
        {Record("data:image/webp;base64,"), true},
        {Record(png + std::string(180000 - png.size(), 'A')), true},
        {Record(png + std::string(180001 - png.size(), 'A')), false},
        {Record("data:image/gif;base64,R0lG"), false},
        {Record("DATA:image/png;base64,AAAA"), false},
        {Record(42), false},
        {Record(), false},
    };
    // The string is fetched only for values that should be kept, because 42 and null hold no
    // string to fetch.
    for (const auto& [value, kept] : cases)
        EXPECT_EQ(Store::clean_thumbnail(value), kept ? value.get<std::string>() : "")
            << value.dump().substr(0, 40);
}

TEST_F(Profiles, NewIdsAreRedrawnUntilUnused) {
    // The first profile takes entry 0. The second draws entries 1 and 2, finds both in use, and
    // settles on entry 3. A further draw would read past the end of the list.
    std::vector<std::string> ids = {"aaaaaaaa", "aaaaaaaa", "aaaaaaaa", "bbbbbbbb"};
    std::size_t next = 0;
    Store store(system, system, system, [&] { return ids[next++]; });
    EXPECT_EQ(store.add_profile("one")["id"], "aaaaaaaa");
    EXPECT_EQ(store.add_profile("two")["id"], "bbbbbbbb");
    store.delete_profile("aaaaaaaa");
    ASSERT_EQ(store.state().user_profiles.size(), 1u);
    EXPECT_EQ(store.state().user_profiles[0]["name"], "two");
}

TEST_F(Profiles, DeletingTheBaselineResetsItButKeepsTheSliders) {
    Store store(system, system, system);
    store.edit([](StoreState& s) { s.filters["hue"] = 30; });
    // Adding the profile makes it the baseline, which is what the deletion below has to undo.
    const std::string id = store.add_profile("Warm")["id"];
    store.delete_profile(id);
    StoreState s = store.state();
    EXPECT_TRUE(s.user_profiles.empty());
    EXPECT_EQ(s.baseline_id, "custom");
    EXPECT_EQ(s.baseline, neutral_filters());
    EXPECT_EQ(s.filters["hue"], 30);

    // A built-in look's id removes nothing but resets the baseline the same way.
    store.add_profile("Kept");
    store.note_identity("summer");
    // Puts a built-in look's filters in the baseline, so that the return to neutral can be seen
    // after the deletion.
    store.edit([](StoreState& st) { st.baseline = BUILTIN_PROFILES[1]["filters"]; });
    store.delete_profile("summer");
    s = store.state();
    EXPECT_EQ(s.user_profiles.size(), 1u);
    EXPECT_EQ(s.baseline_id, "custom");
    EXPECT_EQ(s.baseline, neutral_filters());
    EXPECT_EQ(saved()["baselineId"], "custom");

    // Deleting something else leaves the baseline alone.
    store.note_identity("winter");
    // No look has this id and it is not the baseline either, so the identity set just before must
    // survive.
    store.delete_profile("nothing");
    EXPECT_EQ(store.state().baseline_id, "winter");
    // A null identity is accepted and stands for "custom".
    store.note_identity(Record());
    EXPECT_EQ(store.state().baseline_id, "custom");
    store.note_identity("");
    EXPECT_EQ(saved()["baselineId"], "custom");
}

TEST_F(Profiles, AdoptPresetMakesItTheCurrentLook) {
    Store store(system, system, system);
    // Several flaws in one preset: a blank name, a thumbnail type that is not allowed, text where
    // a number belongs and a null size. Each is replaced on its own, and the preset as a whole is
    // still taken.
    const Record item = parse_json(R"({"name": "   ", "thumbnail": "data:image/gif;base64,x",
        "filters": {"hue": 40, "contrast": "high", "extra": 1},
        "crosshair": {"enabled": true, "size": null}})");
    const Record made = store.adopt_preset(item);
    EXPECT_EQ(made["name"], "Custom preset");
    EXPECT_EQ(made["thumbnail"], "");
    // The expected filters are the neutral ones with the readable values laid over them. The
    // unknown key "extra" is carried along and not dropped.
    Record filters = neutral_filters();
    filters["hue"] = 40;
    filters["extra"] = 1;
    EXPECT_EQ(made["filters"], filters);  // an unreadable number falls back to neutral
    EXPECT_EQ(made["crosshair"]["enabled"], true);
    // The null size gives way to 10, while enabled keeps the preset's value.
    EXPECT_EQ(made["crosshair"]["size"], 10);
    const StoreState s = store.state();
    EXPECT_EQ(s.baseline_id, made["id"]);
    EXPECT_EQ(s.filters, filters);
    EXPECT_EQ(s.baseline, filters);
    EXPECT_EQ(s.crosshair, made["crosshair"]);
    EXPECT_EQ(saved()["filters"], filters);

    // A null crosshair is allowed, unlike the list that the next test has refused. The name is
    // trimmed as in add_profile.
    EXPECT_EQ(store.adopt_preset(
                  parse_json(R"({"name": " Dusk ", "filters": {}, "crosshair": null})"))["name"],
              "Dusk");
}

TEST_F(Profiles, AdoptRefusesWhatIsNotAPreset) {
    Store store(system, system, system);
    // Four wrong shapes: no object, no filters, filters as a list, and a crosshair as a list. All
    // four must give the same message.
    for (const char* bad : {R"([])", R"({"name": "x"})", R"({"filters": [1]})",
                            R"({"filters": {}, "crosshair": [1]})"}) {
        try {
            (void)store.adopt_preset(parse_json(bad));
            ADD_FAILURE() << bad;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "That file does not contain a preset.") << bad;
        }
    }
    // The shape has to be checked before anything is added, or a refused file would leave a
    // profile behind.
    EXPECT_TRUE(store.state().user_profiles.empty());
}

TEST_F(Profiles, ImportReadsUserProfilesOrProfiles) {
    Store store(system, system, system);
    store.edit([](StoreState& s) { s.filters["hue"] = 9; });
    const Record backup = parse_json(R"({"version": 1, "app": "Tintavo", "filters": {"hue": 50},
        "userProfiles": [
          {"name": "  Spaced  ", "filters": {"saturation": 1.5}, "thumbnail": "data:image/png;base64,AA"},
          {"name": "No filters"},
          {"filters": {"sharpen": 0.3}, "crosshair": {"color": "#fff"}}]})");
    // Three entries give a count of 2, because the one without filters is skipped without an
    // error.
    EXPECT_EQ(store.import_profiles(backup), 2);
    StoreState s = store.state();
    ASSERT_EQ(s.user_profiles.size(), 2u);
    // Importing keeps the spaces around a name, where add_profile and adopt_preset trim them.
    EXPECT_EQ(s.user_profiles[0]["name"], "  Spaced  ");
    EXPECT_EQ(s.user_profiles[0]["thumbnail"], "data:image/png;base64,AA");
    EXPECT_EQ(s.user_profiles[1]["name"], "Imported");
    EXPECT_EQ(s.user_profiles[1]["crosshair"]["color"], "#fff");
    // The file gave only a colour, so the style is filled in from the default crosshair.
    EXPECT_EQ(s.user_profiles[1]["crosshair"]["style"], "cross");
    EXPECT_EQ(s.filters["hue"], 9);  // importing changes neither the sliders nor the baseline
    EXPECT_EQ(s.baseline_id, "custom");

    EXPECT_EQ(store.import_profiles(
                  parse_json(R"({"profiles": [{"name": "Old", "filters": {"hue": 1}}]})")),
              1);
    // An empty "userProfiles" list does not hide the looks under "profiles".
    EXPECT_EQ(store.import_profiles(
                  parse_json(R"({"userProfiles": [], "profiles": [{"filters": {"hue": 2}}]})")),
              1);
    // An object in place of the list, or a list in place of the backup, counts as nothing to
    // import and does not throw.
    EXPECT_EQ(store.import_profiles(parse_json(R"({"userProfiles": {"a": 1}})")), 0);
    EXPECT_EQ(store.import_profiles(parse_json(R"([1, 2])")), 0);
    // Importing the same backup twice doubles it, with fresh ids each time.
    EXPECT_EQ(store.import_profiles(backup), 2);
    s = store.state();
    // The imports add up to 2 + 1 + 1 + 2 = 6. Elements 0 and 4 come from the same entry of the
    // backup, so comparing their ids shows that each import draws new ones.
    EXPECT_EQ(s.user_profiles.size(), 6u);
    EXPECT_NE(s.user_profiles[0]["id"], s.user_profiles[4]["id"]);
    EXPECT_EQ(saved()["userProfiles"].size(), 6u);
}

TEST_F(Profiles, ImportStopsAtABadLookKeepingTheOnesBefore) {
    Store store(system, system, system);
    const Record backup = parse_json(R"({"userProfiles": [{"name": "Good", "filters": {"hue": 3}},
        {"name": "Bad", "filters": [1]}, {"name": "Never", "filters": {}}]})");
    // Entries are taken in order and there is no rollback: the first is stored, the second throws,
    // and the third is never reached. The look already taken is on disk despite the exception.
    EXPECT_THROW(store.import_profiles(backup), ValueError);
    ASSERT_EQ(store.state().user_profiles.size(), 1u);
    EXPECT_EQ(saved()["userProfiles"][0]["name"], "Good");
}

TEST_F(Profiles, ExportTextReadsBackAsABackup) {
    Store store(system, system, system);
    // The literal is split because a hex escape takes in every hex digit that follows. Joined, the
    // c of "clair" would become part of \x89.
    store.add_profile(
        "\xC3\x89"
        "clair");
    const std::string text = store.profiles_export_text();
    EXPECT_TRUE(text.starts_with(
        "{\r\n  \"version\": 1,\r\n  \"app\": \"Tintavo\",\r\n  \"userProfiles\": [\r\n"));
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\\u00c9clair"), std::string::npos);
    const Record backup = parse_json(text);
    // Compares the keys in the order the text has them, so a Record that sorted its keys would
    // fail here.
    EXPECT_EQ(std::vector<std::string>({"version", "app", "userProfiles", "filters", "crosshair"}),
              [&] {
                  std::vector<std::string> keys;
                  for (auto it = backup.begin(); it != backup.end(); ++it) keys.push_back(it.key());
                  return keys;
              }());
    EXPECT_EQ(store.import_profiles(backup), 1);
    // The import lands behind the profile it was exported from, so the copy is element 1.
    EXPECT_EQ(store.state().user_profiles[1]["name"],
              "\xC3\x89"
              "clair");
}

TEST_F(Profiles, SnapshotIsADeepCopyWithTheBuiltins) {
    Store store(system, system, system);
    Record snap = store.snapshot();
    EXPECT_EQ(snap["builtins"], BUILTIN_PROFILES);
    EXPECT_EQ(snap["builtins"][4]["name"], "Night Vision");
    EXPECT_FALSE(snap.contains("quickresNative"));
    EXPECT_FALSE(snap.contains("window"));
    // Writes to the snapshot to prove that it shares nothing with the Store. A shared record would
    // show 99 in the state.
    snap["filters"]["hue"] = 99;
    EXPECT_EQ(store.state().filters["hue"], 0.0);
}

TEST_F(Profiles, APictureOutsideItsLimitsIsLeftOutOfAnImportWithTheRestOfTheLook) {
    const auto pixel = [](int x, int) { return std::array<unsigned, 4>{9u, 9u, 9u, x * 3u}; };
    const std::string small = tintavo::testing::png_url(tintavo::testing::rgba_png(20, 20, pixel));
    // At 181 pixels the width is one over the limit, which makes this the narrowest picture to be
    // refused for its width.
    const std::string wide = tintavo::testing::png_url(tintavo::testing::rgba_png(181, 2, pixel));
    const std::string wide_note =
        "\"Look\" came without its crosshair picture. The crosshair picture must be at most "
        "180×180 pixels and 64 KiB (it is 181x2 pixels).";
    // Losing the picture also changes the style "image" to "cross", as there would be nothing to
    // draw. The style "dot" needs no picture and stays, though the note is the same.
    const struct {
        Record crosshair;
        Record style;      // after the import
        Record image;      // null: left out
        std::string note;  // empty: none
    } cases[] = {
        {{{"style", "image"}, {"image", small}, {"size", 7}}, "image", small, ""},
        {{{"style", "image"}, {"image", wide}, {"size", 7}}, "cross", nullptr, wide_note},
        {{{"style", "dot"}, {"image", wide}, {"size", 7}}, "dot", nullptr, wide_note},
        {{{"style", "image"}, {"image", 5}, {"size", 7}},
         "cross",
         nullptr,
         "\"Look\" came without its crosshair picture. The crosshair picture must be a PNG "
         "image."},
        {{{"style", "image"}, {"image", ""}, {"size", 7}}, "image", "", ""},
    };
    for (const auto& c : cases) {
        // The folder is shared by all the cases, so a new Store loads the profiles that earlier
        // ones saved. That is why the code below looks at back() and not at a fixed position or
        // count.
        Store store(system, system, system);
        // Runs the same look through both ways in, which have to treat the picture alike and leave
        // the same note.
        for (const bool as_preset : {true, false}) {
            std::vector<std::string> notes;
            const Record look{
                {"name", "Look"}, {"filters", {{"hue", 4}}}, {"crosshair", c.crosshair}};
            if (as_preset)
                (void)store.adopt_preset(look, &notes);
            else
                ASSERT_EQ(store.import_profiles({{"userProfiles", {look}}}, &notes), 1);
            const Record kept = store.state().user_profiles.back()["crosshair"];
            EXPECT_EQ(kept["style"], c.style) << c.crosshair.dump();
            EXPECT_EQ(kept["size"], 7) << "the rest of the look stays";
            // A missing key is turned into null here, so one column of the table can describe both
            // a kept picture and a dropped one.
            EXPECT_EQ(kept.contains("image") ? kept["image"] : Record(), c.image)
                << c.crosshair.dump();
            EXPECT_EQ(notes, c.note.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.note})
                << c.crosshair.dump();
            // Only adopting makes the look current. After an import the current crosshair is still
            // the earlier one, so it is not compared.
            if (as_preset) {
                EXPECT_EQ(store.state().crosshair, kept) << "the current crosshair too";
            }
        }
    }
}

}  // namespace
}  // namespace tintavo
