/*
 * Turns the stored list of game bindings into checked GameBinding values and back into records.
 * Loading runs entries through the file name, look and mode tests: a bad process drops the entry,
 * while a bad look or mode only leaves that field empty. Processes are kept as game_key gives
 * them, and find_game relies on that: it lowers the name it is asked for and compares it with the
 * stored text as it stands.
 */
#include "store/games.hpp"

#include <algorithm>

#include "store/defaults.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

bool has_id(const Record& looks, std::string_view id) {
    if (!looks.is_array()) return false;
    return std::any_of(looks.begin(), looks.end(), [&](const Record& look) {
        if (!look.is_object()) return false;
        const auto found = look.find("id");
        return found != look.end() && found->is_string() &&
               found->get_ref<const std::string&>() == id;
    });
}

Record optional_text(const std::optional<std::string>& text) {
    return text ? Record(*text) : Record(nullptr);
}

}  // namespace

bool plain_file_name(std::string_view name) {
    if (name.empty() || code_points(name) > GAME_NAME_LIMIT) return false;
    for (const char c : name) {
        // char may be signed: without the cast, bytes of non-ASCII UTF-8 text would be negative,
        // count as less than 0x20 and get the name refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\' || c == '/' || c == ':') return false;
    }
    // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8.
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const auto next = static_cast<unsigned char>(name[i + 1]);
        if (lead == 0xc2 && next >= 0x80 && next <= 0x9f) return false;
    }
    return true;
}

std::string game_key(std::string_view name) {
    std::string key(name);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they stay as they are.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

bool stretched_mode_id(std::string_view id) {
    const std::size_t cut = id.find('x');
    // In "1440x1080" cut is 4; "x1080" and "1440x" stop here. A second x lands in the height part
    // and fails the digit test.
    if (cut == std::string_view::npos || cut == 0 || cut + 1 >= id.size()) return false;
    const auto digits = [](std::string_view part) {
        return part.size() <= 5 &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(id.substr(0, cut)) && digits(id.substr(cut + 1));
}

bool look_exists(std::string_view id, const Record& profiles) {
    return has_id(BUILTIN_PROFILES, id) || has_id(profiles, id);
}

std::vector<GameBinding> loaded_games(const Record& stored, const Record& profiles) {
    std::vector<GameBinding> out;
    if (!stored.is_array()) return out;
    for (const Record& item : stored) {
        // Counts kept bindings, so dropped entries do not use up the limit.
        if (out.size() >= GAME_LIMIT) break;
        if (!item.is_object()) continue;
        const auto process = item.find("process");
        if (process == item.end() || !process->is_string()) continue;
        const std::string& name = process->get_ref<const std::string&>();
        // find_game compares lowered names: after "cs2.exe" an entry "CS2.exe" is dropped, so the
        // first one wins.
        if (!plain_file_name(name) || find_game(out, name)) continue;
        GameBinding game;
        game.process = game_key(name);
        const auto look = item.find("look");
        if (look != item.end() && look->is_string() &&
            look_exists(look->get_ref<const std::string&>(), profiles))
            game.look = look->get<std::string>();
        const auto mode = item.find("mode");
        if (mode != item.end() && mode->is_string() &&
            stretched_mode_id(mode->get_ref<const std::string&>()))
            game.mode = mode->get<std::string>();
        out.push_back(std::move(game));
    }
    return out;
}

Record game_record(const GameBinding& game) {
    return Record{{"process", game.process},
                  {"look", optional_text(game.look)},
                  {"mode", optional_text(game.mode)}};
}

Record games_record(const std::vector<GameBinding>& games) {
    Record out = Record::array();
    for (const GameBinding& game : games) out.push_back(game_record(game));
    return out;
}

// The result points into `games`, so it holds only until that vector reallocates or goes away.
const GameBinding* find_game(const std::vector<GameBinding>& games, std::string_view process) {
    const std::string key = game_key(process);
    for (const GameBinding& game : games)
        if (game.process == key) return &game;
    return nullptr;
}

}  // namespace tintavo
