// Game bindings in the Store: their text in state.json, the forgiving load rules, and what
// deleting a profile does to them.
#include <gtest/gtest.h>

#include <fstream>

#include "store/games.hpp"
#include "store/store.hpp"
#include "support/json_text.hpp"
#include "test_system.hpp"

namespace tintavo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and points APPDATA into it, so a Store built on system reads and
// writes state.json there. A test can put text in that file before it builds a Store, or read the
// file after a save. The one TestSystem serves as files, processes and environment alike.
class StoreGames : public ::testing::Test {
  protected:
    StoreGames() : system(temp.path() / "home") {
        system.env["APPDATA"] = (temp.path() / "roaming").string();
    }

    fs::path state_file() const { return temp.path() / "roaming" / "Tintavo" / "state.json"; }
    // The folder must exist first, because ofstream creates none. Binary mode keeps the bytes as
    // given, and the temporary stream closes at the end of the statement, so a Store built next
    // sees the full text.
    void write_state(const std::string& text) {
        fs::create_directories(state_file().parent_path());
        std::ofstream(state_file(), std::ios::binary) << text;
    }
    std::string read_state() const { return system.read_file(state_file()).value_or("<none>"); }

    // Declared before system, whose constructor argument needs the folder's path. Members are
    // built in this order.
    testing::TempFolder temp;
    testing::TestSystem system;
};

// Passing {} for look or mode makes an empty optional, which the file shows as null.
GameBinding game(std::string process, std::optional<std::string> look,
                 std::optional<std::string> mode) {
    return GameBinding{std::move(process), std::move(look), std::move(mode)};
}

TEST_F(StoreGames, TheGamesKeyComesLastInTheUserFileForm) {
    {
        Store store(system, system, system, [] { return std::string("0badf00d"); });
        store.edit([](StoreState& s) {
            s.games = {game("cs2.exe", "summer", "1440x1080"), game("valorant.exe", {}, {}),
                       game("\xC3\xA9t\xC3\xA9.exe", "night", {})};
        });
        ASSERT_TRUE(store.save());
    }
    const std::string text = read_state();
    const std::string tail =
        "  \"closeToTray\": false,\r\n"
        "  \"games\": [\r\n"
        "    {\r\n"
        "      \"process\": \"cs2.exe\",\r\n"
        "      \"look\": \"summer\",\r\n"
        "      \"mode\": \"1440x1080\"\r\n"
        "    },\r\n"
        "    {\r\n"
        "      \"process\": \"valorant.exe\",\r\n"
        "      \"look\": null,\r\n"
        "      \"mode\": null\r\n"
        "    },\r\n"
        "    {\r\n"
        "      \"process\": \"\\u00e9t\\u00e9.exe\",\r\n"
        "      \"look\": \"night\",\r\n"
        "      \"mode\": null\r\n"
        "    }\r\n"
        "  ]\r\n"
        "}";
    // Without this check a shorter text would make the subtraction below wrap round to a huge
    // offset, and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Read back, the same bindings, and the same bytes again.
    Store again(system, system, system);
    EXPECT_EQ(again.state().games.size(), 3u);
    EXPECT_EQ(again.state().games[0], game("cs2.exe", "summer", "1440x1080"));
    EXPECT_EQ(again.state().games[2], game("\xC3\xA9t\xC3\xA9.exe", "night", {}));
    // Saving what was just loaded must give identical bytes, so loading and saving lose and
    // reorder nothing.
    ASSERT_TRUE(again.save());
    EXPECT_EQ(read_state(), text);
}

struct LoadCase {
    const char* name;
    // The text is pasted into the JSON unchecked, so a case can hold something other than a list.
    const char* games;  // the stored value of "games"
    std::vector<GameBinding> expected;
};

TEST_F(StoreGames, LoadsForgivingly) {
    const std::string long_name = std::string(256, 'a') + ".exe";  // 260 characters
    const std::string too_long = std::string(257, 'a') + ".exe";
    // Inside the raw strings a doubled backslash is JSON's escape for one, so the process there is
    // a path with single backslashes. Where a case expects an empty optional, the entry survives
    // and loses just that value; a bad process name costs the whole entry.
    const std::vector<LoadCase> cases = {
        {"not a list", R"({"process": "cs2.exe"})", {}},
        {"null", "null", {}},
        {"text", R"("cs2.exe")", {}},
        {"whole entry",
         R"([{"process": "cs2.exe", "look": "summer", "mode": "1440x1080"}])",
         {game("cs2.exe", "summer", "1440x1080")}},
        {"upper case is the game test's lower case",
         R"([{"process": "CS2.EXE", "look": "winter"}])",
         {game("cs2.exe", "winter", {})}},
        {"entries not objects dropped, the rest kept",
         R"([5, "x", null, {"process": "a.exe"}, []])",
         {game("a.exe", {}, {})}},
        {"process missing, empty or not text",
         R"([{"look": "summer"}, {"process": ""}, {"process": 7}, {"process": "b.exe"}])",
         {game("b.exe", {}, {})}},
        {"path separators",
         R"([{"process": "C:\\Games\\cs2.exe"}, {"process": "games/cs2.exe"},
             {"process": "c:cs2.exe"}, {"process": "ok.exe"}])",
         {game("ok.exe", {}, {})}},
        {"control characters",
         "[{\"process\": \"cs2\\u0007.exe\"}, {\"process\": \"cs2\\u0085.exe\"}, "
         "{\"process\": \"tab\\t.exe\"}]",
         {}},
        {"look naming no look is null, the binding stays",
         R"([{"process": "cs2.exe", "look": "gone", "mode": "1280x960"},
             {"process": "d.exe", "look": 12}])",
         {game("cs2.exe", {}, "1280x960"), game("d.exe", {}, {})}},
        {"a profile's id is a look",
         R"([{"process": "cs2.exe", "look": "00c0ffee"}])",
         {game("cs2.exe", "00c0ffee", {})}},
        {"mode not a stretched mode id is null",
         R"([{"process": "a.exe", "mode": "native"}, {"process": "b.exe", "mode": "wide"},
             {"process": "c.exe", "mode": "1440x"}, {"process": "e.exe", "mode": 1440}])",
         {game("a.exe", {}, {}), game("b.exe", {}, {}), game("c.exe", {}, {}),
          game("e.exe", {}, {})}},
        {"a second entry of one game is dropped",
         R"([{"process": "cs2.exe", "look": "summer"}, {"process": "Cs2.exe", "look": "night"}])",
         {game("cs2.exe", "summer", {})}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile is present so that the case with look "00c0ffee" has something to refer to.
        // The built-in looks need no entry in the file.
        write_state(std::string(R"({"userProfiles": [{"id": "00c0ffee", "name": "Mine"}], )") +
                    R"("games": )" + c.games + "}");
        Store store(system, system, system);
        EXPECT_EQ(store.state().games, c.expected);
    }
    // The longest plain name stays; one character more and it is dropped.
    write_state(R"({"games": [{"process": ")" + long_name + R"("}, {"process": ")" + too_long +
                R"("}]})");
    // The two names are 260 and 261 characters long. The size is asserted before element 0 is
    // read.
    Store store(system, system, system);
    ASSERT_EQ(store.state().games.size(), 1u);
    EXPECT_EQ(store.state().games[0].process, long_name);
}

// An empty list alone would also result if the text were never read, so two other settings from
// the same text are checked with it.
TEST_F(StoreGames, AFileWithoutGamesLoadsWithNone) {
    write_state(R"({"autoApply": false, "hotkey": {"vk": 120, "label": "F9"}})");
    Store store(system, system, system);
    EXPECT_TRUE(store.state().games.empty());
    EXPECT_FALSE(store.state().auto_apply);
    EXPECT_EQ(store.state().hotkey.vk, 120);
}

TEST_F(StoreGames, DeletingAProfileUnbindsItsGamesOnly) {
    // Hands out "00c0ffee" first and "0000beef" after that, so the two profiles get different ids.
    int next = 0;
    Store store(system, system, system,
                [&] { return std::string(next++ ? "0000beef" : "00c0ffee"); });
    const std::string mine = store.add_profile("Mine")["id"].get<std::string>();
    const std::string other = store.add_profile("Other")["id"].get<std::string>();
    store.edit([&](StoreState& s) {
        s.games = {game("a.exe", mine, "1440x1080"), game("b.exe", other, {}),
                   game("c.exe", "summer", {})};
    });
    store.delete_profile(mine);
    // The binding of a.exe stays with its mode and loses only its look. The other profile's game
    // and the one on a built-in look are untouched.
    EXPECT_EQ(store.state().games,
              (std::vector<GameBinding>{game("a.exe", {}, "1440x1080"), game("b.exe", other, {}),
                                        game("c.exe", "summer", {})}));
    // A built-in look's id deletes no look, and its games keep it.
    store.delete_profile("summer");
    EXPECT_EQ(store.state().games[2].look, "summer");
    // Saved at once.
    const Record saved = parse_json(read_state());
    EXPECT_EQ(saved["games"][0]["look"], nullptr);
    EXPECT_EQ(saved["games"][0]["mode"], "1440x1080");
}

TEST(GameNames, PlainFileNames) {
    EXPECT_TRUE(plain_file_name("cs2.exe"));
    EXPECT_TRUE(plain_file_name("Half Life 2.exe"));
    EXPECT_TRUE(plain_file_name("\xC3\xA9t\xC3\xA9.exe"));
    EXPECT_FALSE(plain_file_name(""));
    EXPECT_FALSE(plain_file_name("a\\b.exe"));
    EXPECT_FALSE(plain_file_name("a/b.exe"));
    EXPECT_FALSE(plain_file_name("c:b.exe"));
    // The explicit length keeps the zero byte and the b. Built from the literal alone, the string
    // would end at "a" and be a plain name.
    EXPECT_FALSE(plain_file_name(std::string("a\0b", 3)));
    EXPECT_FALSE(plain_file_name("a\x7f"));
    // In UTF-8 the bytes C2 9B are the one character U+009B, so the check has to look at decoded
    // characters.
    EXPECT_FALSE(plain_file_name("a\xC2\x9b"));  // CSI, a C1 control
    EXPECT_TRUE(plain_file_name(std::string(260, 'x')));
    EXPECT_FALSE(plain_file_name(std::string(261, 'x')));
    // Counted in characters, not bytes.
    std::string wide;
    // Each é takes two bytes, so 260 of them fill 520 bytes and still fit.
    for (int i = 0; i < 260; ++i) wide += "\xC3\xA9";
    EXPECT_TRUE(plain_file_name(wide));
}

}  // namespace
}  // namespace tintavo
