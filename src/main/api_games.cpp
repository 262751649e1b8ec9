// Game bindings: a look and a stretched mode per game, and what the page sees of the games
// played.
#include <algorithm>

#include "main/api.hpp"
#include "main/game_looks.hpp"
#include "overlay/overlay_service.hpp"
#include "store/limits.hpp"
#include "store/settings_values.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

// Shown when set_game gets a name that plain_file_name refuses, a path for instance.
constexpr const char* NOT_A_FILE_NAME = "A game is named by its file name alone, such as cs2.exe.";

// Linear search that skips entries that are not objects. An entry without an id compares as null,
// which equals no text. The pointer leads into the list passed in, so it holds only while that
// list stays unchanged.
const Record* look_named(const Record& looks, std::string_view id) {
    for (const Record& look : looks)
        if (look.is_object() && look.value("id", Record()) == id) return &look;
    return nullptr;
}

}  // namespace

// Gives one entry per binding, in the order of state.games. A binding with no look, or whose look
// no longer exists, still gets an entry, with only its process set.
std::vector<overlay::GameLook> game_looks(const StoreState& state) {
    std::vector<overlay::GameLook> out;
    for (const GameBinding& game : state.games) {
        overlay::GameLook look;
        look.process = game.process;
        const Record* found = nullptr;
        bool profile = false;
        if (game.look) {
            // Built-in looks are searched first, so a user profile that shared a built-in id would
            // not be reached.
            found = look_named(BUILTIN_PROFILES, *game.look);
            if (!found) {
                found = look_named(state.user_profiles, *game.look);
                profile = found != nullptr;
            }
        }
        if (found) {
            look.name = clean_name_text(as_text(found->value("name", Record(""))));
            const Record filters = found->value("filters", Record());
            // Merging over the neutral set lets a look that stores only some filters leave the
            // others neutral. Filters that are not an object count as no filters at all.
            look.filters = filter_set_from(filters.is_object() ? merged(neutral_filters(), filters)
                                                               : neutral_filters());
            const Record crosshair = found->value("crosshair", Record());
            // Only a user profile brings a crosshair; for a built-in look the field stays unset,
            // even if its record holds one.
            if (profile && crosshair.is_object())
                look.crosshair = crosshair_from(merged(DEFAULT_CROSSHAIR, crosshair));
        }
        out.push_back(std::move(look));
    }
    return out;
}

// Binds a game, or replaces its binding. The name and mode are checked first, the look inside the
// edit; a refusal throws before anything is stored, saved or pushed. An empty look or mode means
// none.
Record Api::set_game(const std::string& process, const std::string& look, const std::string& mode) {
    if (!plain_file_name(process)) throw ValueError(NOT_A_FILE_NAME);
    if (!mode.empty()) {
        const std::string device = chosen_monitor();
        const auto [native, active] = store_.modes();
        const std::vector<resolution::ModeChoice> modes =
            switcher_.describe(device, native, active);
        // The mode must be offered and available on the chosen monitor now. "native" is in the
        // list but is refused, since a binding is for a stretched mode.
        const bool listed = std::any_of(modes.begin(), modes.end(), [&](const auto& m) {
            return m.id == mode && m.id != "native" && m.available;
        });
        if (!listed || !stretched_mode_id(mode))
            throw ValueError("The mode " + first_code_points(mode, TEXT_LIMIT) +
                             " is not one of this monitor's stretched modes.");
    }
    // remove_game passes its name through game_key too, so both compare the same form of the name.
    GameBinding made{game_key(process), std::nullopt, std::nullopt};
    if (!mode.empty()) made.mode = mode;
    store_.edit([&](StoreState& s) {
        // Checked under the lock, so a look deleted meanwhile is not bound.
        if (!look.empty()) {
            if (!look_exists(look, s.user_profiles))
                throw ValueError("There is no look with the id " +
                                 first_code_points(look, TEXT_LIMIT) + ".");
            made.look = look;
        }
        const auto same = std::find_if(s.games.begin(), s.games.end(), [&](const GameBinding& g) {
            return g.process == made.process;
        });
        // The whole binding is replaced, not merged: setting a game again with an empty look drops
        // the look it had. The limit below therefore applies to new games only, and a full list
        // can still be changed.
        if (same != s.games.end()) {
            *same = made;
        } else {
            if (s.games.size() >= GAME_LIMIT)
                throw ValueError("Tintavo keeps at most " + std::to_string(GAME_LIMIT) +
                                 " games; remove one first.");
            s.games.push_back(made);
        }
    });
    store_.save();
    push(false);
    return get_state();
}

// Throws when nothing matched, so an unknown name causes neither a save nor a push.
Record Api::remove_game(const std::string& process) {
    const std::string key = game_key(process);
    const bool removed = store_.edit([&](StoreState& s) {
        return std::erase_if(s.games, [&](const GameBinding& g) { return g.process == key; }) > 0;
    });
    if (!removed)
        throw ValueError("No game named " + first_code_points(process, TEXT_LIMIT) + " is bound.");
    store_.save();
    push(false);
    return get_state();
}

// An empty message from switch_mode means success. The push comes before that check because
// switch_mode stores the modes in either case.
bool Api::apply_game_mode(const std::string& process, const std::string& mode_id) {
    const resolution::SwitchResult result = switch_mode(mode_id);
    push(false);
    if (result.message.empty()) return true;
    note_game_failure(
        "game: " + process + ": the switch to " + mode_id + " failed: " + result.message,
        "Could not switch to " + mode_id + " for " + process + ": " + result.message);
    return false;
}

// With report false a failure shows only in the return value; nothing is logged and no notice is
// set.
bool Api::restore_game_mode(const std::string& process, bool report) {
    const resolution::SwitchResult result = switch_mode("native");
    push(false);
    if (result.message.empty()) return true;
    if (!report) return false;
    note_game_failure(
        "game: " + process + " ended, and the monitor's own mode did not return: " + result.message,
        "Could not return to the monitor's own mode after " + process +
            " ended: " + result.message);
    return false;
}

void Api::note_failed_check(const std::string& what) { log_.log("game: " + what); }

void Api::note_game_failure(std::string line, std::string notice) {
    log_.log(line);
    // The lock covers the notice alone. A later failure replaces a notice still waiting there.
    std::lock_guard guard(notice_lock_);
    game_notice_ = std::move(notice);
}

// Null when no game is in front, when it is not bound, or when its binding was removed between the
// overlay's answer and the lookup in the store.
Record Api::active_game_record() {
    const std::optional<overlay::FrontGame> front = overlay_.game_in_front();
    if (!front || !front->bound) return nullptr;
    return store_.edit([&](StoreState& s) -> Record {
        const GameBinding* game = find_game(s.games, front->process);
        return game ? game_record(*game) : Record(nullptr);
    });
}

}  // namespace tintavo
