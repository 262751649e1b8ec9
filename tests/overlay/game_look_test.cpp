// The look of the game in front: shown in place of the current look while that game is in
// front, named in the status, and the games played remembered newest first.
#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "overlay/engine_rules.hpp"
#include "store/settings_values.hpp"

namespace tintavo::overlay {
namespace {

using testing::EngineRig;

// The look sets one value over the neutral set, so a saturation of 1.28 marks it as the game's
// own. The crosshair is left unset.
GameLook summer_for(std::string process) {
    GameLook look;
    look.process = std::move(process);
    look.name = "Summer";
    look.filters = filter_set_from(merged(neutral_filters(), {{"saturation", 1.28}}));
    return look;
}

// Starts the service before each test body, so a test only sends its feed, brings windows to the
// front and runs passes.
class GameLookTest : public ::testing::Test {
  protected:
    GameLookTest() { rig_.service.start(); }

    // The current look (neutral unless given) with these games bound.
    void feed(std::vector<GameLook> games, const Record& filters = Record::object(),
              bool apply_with_game = false) {
        // The empty monitor id chooses the primary monitor, and the crosshair stays at its
        // defaults, which are off.
        EngineFeed f = testing::engine_feed(merged(neutral_filters(), filters), DEFAULT_CROSSHAIR,
                                            true, 0, {"", apply_with_game});
        f.games = std::move(games);
        rig_.service.update(f);
    }

    EngineRig rig_;
};

TEST_F(GameLookTest, TheBoundGameInFrontShowsItsLookAndNamesItInTheStatus) {
    // The current look is neutral and waits for a game: only the game's look shows anything.
    feed({summer_for("cs2.exe")}, Record::object(), true);
    // The path and capitals are deliberate: the process is matched and reported as the lower-case
    // file name, "cs2.exe".
    rig_.front(0, 0, 1920, 1080, "C:\\Games\\CS2.exe");
    rig_.pass();
    EXPECT_TRUE(rig_.color_shown());
    EXPECT_EQ(rig_.service.status(), "On Display 1 \u00b7 Summer for cs2.exe");
    const auto front = rig_.service.game_in_front();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->process, "cs2.exe");
    EXPECT_TRUE(front->bound);

    rig_.front(0, 0, 1920, 1080, "C:\\Games\\other.exe");
    rig_.pass();
    EXPECT_FALSE(rig_.color_shown());
    // An unbound game gets the current look. That look is neutral, so the status is "Idle" and not
    // "Waiting for a game", although the setting is on.
    EXPECT_EQ(rig_.service.status(), "Idle");
    ASSERT_TRUE(rig_.service.game_in_front());
    EXPECT_FALSE(rig_.service.game_in_front()->bound);

    // Explorer never passes the game test.
    rig_.front(0, 0, 1920, 1080, "C:\\Windows\\explorer.exe");
    rig_.pass();
    EXPECT_FALSE(rig_.service.game_in_front());
}

TEST_F(GameLookTest, AProfilesCrosshairComesWithItsLookAndABindingWithoutALookKeepsTheCurrent) {
    GameLook arena = summer_for("arena.exe");
    arena.name = "Arena";
    arena.crosshair = crosshair_from(merged(DEFAULT_CROSSHAIR, {{"enabled", true}}));
    // Bound by process alone, with neither filters nor a crosshair of its own.
    GameLook plain;
    plain.process = "plain.exe";
    feed({arena, plain}, {{"brightness", 0.1}});
    rig_.front(0, 0, 1920, 1080, "arena.exe");
    rig_.pass();
    EXPECT_TRUE(rig_.crosshair_shown());
    EXPECT_EQ(rig_.service.status(), "On Display 1 \u00b7 Arena for arena.exe");

    rig_.front(0, 0, 1920, 1080, "plain.exe");
    rig_.pass();
    EXPECT_FALSE(rig_.crosshair_shown());
    // The colour comes from the current look's brightness of 0.1, so no look is named. The game
    // still counts as bound.
    EXPECT_EQ(rig_.service.status(), "On Display 1");
    EXPECT_TRUE(rig_.service.game_in_front()->bound);
}

TEST_F(GameLookTest, RecentGamesAreTheLastTenDistinctNewestFirst) {
    feed({});
    // Twelve games overflow the list of ten: g0 and g1 drop out, leaving g11 down to g2.
    for (int n = 0; n < 12; ++n) {
        rig_.front(0, 0, 1920, 1080, "g" + std::to_string(n) + ".exe");
        rig_.pass();
    }
    // A game already listed moves to the front instead of appearing twice, so nothing else is
    // pushed out.
    rig_.front(0, 0, 1920, 1080, "g4.exe");
    rig_.pass();
    // Too small to be a game, and a process that cannot be read: neither is listed.
    rig_.front(0, 0, 400, 300, "small.exe");
    rig_.pass();
    std::vector<std::string> names;
    for (const RecentGame& game : rig_.service.recent_games()) names.push_back(game.process);
    EXPECT_EQ(names, (std::vector<std::string>{"g4.exe", "g11.exe", "g10.exe", "g9.exe", "g8.exe",
                                               "g7.exe", "g6.exe", "g5.exe", "g3.exe", "g2.exe"}));
    // The rig gives its windows the process name as their title.
    EXPECT_EQ(rig_.service.recent_games().front().title, "g4.exe");
}

TEST(GameLookRules, TheFeedWithAGamesLook) {
    Feed feed;
    feed.filters = filter_set_from(merged(neutral_filters(), {{"brightness", 0.2}}));
    feed.games = {summer_for("cs2.exe")};
    // No game in front, a game without a process name and a process that is not bound all give
    // null.
    EXPECT_EQ(bound_game(feed, std::nullopt), nullptr);
    EXPECT_EQ(bound_game(feed, displays::GameWindow{7, ""}), nullptr);
    EXPECT_EQ(bound_game(feed, displays::GameWindow{7, "cs3.exe"}), nullptr);
    const GameLook* game = bound_game(feed, displays::GameWindow{7, "cs2.exe"});
    ASSERT_NE(game, nullptr);
    EXPECT_DOUBLE_EQ(with_game_look(feed, game).filters.saturation.amount(), 1.28);
    // The game's look replaces the whole filter set. It does not merge: the current brightness of
    // 0.2 gives way to the look's neutral 0.0.
    EXPECT_DOUBLE_EQ(with_game_look(feed, game).filters.brightness.amount(), 0.0);
    // A null game leaves the feed's own filters in place, so callers can pass on the result of
    // bound_game unchecked.
    EXPECT_DOUBLE_EQ(with_game_look(feed, nullptr).filters.brightness.amount(), 0.2);
    EXPECT_EQ(game_look_note(game), " \u00b7 Summer for cs2.exe");
    EXPECT_EQ(game_look_note(nullptr), "");
}

}  // namespace
}  // namespace tintavo::overlay
