// Game bindings: a game, named by its executable's file name, tied to a look and a stretched
// mode that Tintavo uses while that game is in front. Their rules in one place: what a plain
// file name is, how a binding is read from state.json and written back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/record.hpp"

namespace tintavo {

// Longest file name a binding may carry, in code points (the platform's path buffer).
inline constexpr std::size_t GAME_NAME_LIMIT = 260;
// Bindings kept at most, so no input can make state.json grow without limit.
inline constexpr std::size_t GAME_LIMIT = 200;

struct GameBinding {
    std::string process;              // lower-case file name, such as cs2.exe
    std::optional<std::string> look;  // a built-in look's or a profile's id; none: the current
    std::optional<std::string> mode;  // a stretched mode id, such as 1440x1080; none: no switch

    bool operator==(const GameBinding&) const = default;
};

// A name with no path in it: not empty, no path separator (\ / :), no control character, at
// most GAME_NAME_LIMIT code points.
[[nodiscard]] bool plain_file_name(std::string_view name);
// The name as the game test compares it: ASCII letters in lower case.
[[nodiscard]] std::string game_key(std::string_view name);
// A stretched mode id: decimal width, "x", decimal height.
[[nodiscard]] bool stretched_mode_id(std::string_view id);
// Whether `id` names a built-in look or one of the profiles.
[[nodiscard]] bool look_exists(std::string_view id, const Record& profiles);

// The stored `games` list read forgivingly: a value that is not a list gives none; an entry
// that is not an object or whose process is not a plain file name is dropped (and a second
// entry for the same game); a look that names no look, or a mode that is not a stretched
// mode id, becomes none.
[[nodiscard]] std::vector<GameBinding> loaded_games(const Record& stored, const Record& profiles);
// [{"process", "look", "mode"}] with null for none.
[[nodiscard]] Record games_record(const std::vector<GameBinding>& games);
[[nodiscard]] Record game_record(const GameBinding& game);

// The binding of that game (compared by game_key), or nothing.
[[nodiscard]] const GameBinding* find_game(const std::vector<GameBinding>& games,
                                           std::string_view process);

}  // namespace tintavo
