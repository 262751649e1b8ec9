// The state record and the live controls: filters, options, looks, crosshair, hotkeys, poll.
#include "main/api.hpp"

#include <chrono>
#include <vector>

#include "displays/displays.hpp"
#include "feed/feed.hpp"
#include "main/display_records.hpp"
#include "main/game_looks.hpp"
#include "overlay/engine_rules.hpp"
#include "overlay/overlay_service.hpp"
#include "resolution/resolution.hpp"
#include "store/defaults.hpp"
#include "store/limits.hpp"
#include "store/settings_values.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

// A save waits for 400 ms without a further request. Edits arriving every 100 ms would keep
// pushing it back, so the longest wait below ends the run: a save then happens 2000 ms after the
// first unsaved edit.
constexpr auto SAVE_DELAY = std::chrono::milliseconds(400);
// A steady stream of edits (a slider held, a script) still reaches the disk this often.
constexpr auto LONGEST_SAVE_WAIT = std::chrono::milliseconds(2000);
constexpr const char* UNKNOWN_MONITOR = "The monitor chosen in Settings";

Record ok_record() { return Record{{"ok", true}}; }

// What choosing a look's card does to the Store: a profile's crosshair first (when it has
// one), then the look's id and filters become the baseline and the edited set.
void choose_look(StoreState& s, const std::string& look_id, const Record& filters,
                 const Record& crosshair) {
    // A crosshair that is not an object, such as the null record `record_at` gives for a missing
    // key, leaves the current one untouched.
    if (crosshair.is_object()) s.crosshair = bounded_crosshair(merged(s.crosshair, crosshair));
    s.baseline_id = look_id.empty() ? "custom" : look_id;
    s.baseline = bounded_filters(merged(s.filters, filters));
    // Baseline and edited set are equal right after a choice. `set_filters` later changes only
    // `s.filters`, so the baseline still holds what the look started from.
    s.filters = s.baseline;
}

// Returns a copy, or a null record when the key is absent or holds something other than an object.
// `choose_look` relies on that null to tell "no crosshair" from one to merge.
Record record_at(const Record& look, const char* key) {
    const auto found = look.find(key);
    return found != look.end() && found->is_object() ? *found : Record();
}

// The hotkeys' duties, as a refusal names them.
constexpr const char* TOGGLE_DUTY = "turns the color engine on and off";
constexpr const char* NEXT_DUTY = "picks the next look";
constexpr const char* PREVIOUS_DUTY = "picks the previous look";

// Throws ValueError when `vk` names the key of the other hotkey given.
void refuse_taken_key(long long vk, const Hotkey& other, const char* duty) {
    // Code 0 takes no part in the clash test, so two hotkeys whose keys both give 0 can stand side
    // by side. Callers run this inside `store_.edit` ahead of their assignment, so a throw leaves
    // the stored hotkey as it was.
    const int code = key_code(vk);
    if (code != 0 && code == key_code(other.vk))
        throw ValueError(std::string("That key already ") + duty + "; choose another one.");
}

}  // namespace

// A record that is not an object and a key that is absent both pass, because a partial record is a
// normal edit. Callers check before they open the Store, so a refusal changes nothing.
void refuse_non_numbers(const Record& record, bool crosshair) {
    if (!record.is_object()) return;
    auto check = [&](const auto& keys) {
        for (std::string_view key : keys) {
            const auto found = record.find(key);
            if (found != record.end() && !readable_as_number(*found))
                throw ValueError("The value of " + std::string(key) + " must be a number.");
        }
    };
    if (crosshair)
        check(NUMERIC_CROSSHAIR_KEYS);
    else
        check(NUMERIC_FILTER_KEYS);
}

// Members are initialised in the order the class declares them, so `store_` is bound before
// `applied_` copies its filters, and `save_soon_`, whose callbacks use the other members, is built
// last.
Api::Api(Parts parts)
    : store_(parts.store),
      overlay_(parts.overlay),
      desktop_(parts.desktop),
      switcher_(parts.switcher),
      presets_(parts.presets),
      feed_(parts.feed),
      registry_(parts.registry),
      files_(parts.files),
      environment_(parts.environment),
      panel_(parts.panel),
      log_(parts.log),
      update_notice_(parts.update_notice),
      processes_(parts.processes),
      diagnostics_(std::move(parts.diagnostics)),
      applied_(store_.state().filters),
      save_soon_(
          SAVE_DELAY, LONGEST_SAVE_WAIT, [this] { return save_now(); },
          [this](std::string_view failure) { note_failed_save(failure); }) {}

// Until this runs the pointer is null, and code that uses the window has to test for that, as
// `minimize` does.
void Api::bind_window(platform::ShellWindow& window) { window_.store(&window); }

Record Api::applied() const {
    std::lock_guard guard(lock_);
    return applied_;
}

// Takes `lock_` first and the Store's lock inside it, so it must not be called from within a
// `store_.edit` callback, which would take the two in the opposite order. With
// `take_store_filters` false the engine gets the previously applied filters again beside fresh
// values for everything else, so filter edits not yet applied stay unapplied.
void Api::push(bool take_store_filters) {
    std::lock_guard guard(lock_);
    overlay::EngineFeed feed;
    Record crosshair;
    // One edit reads all the settings, so the feed never mixes values from before and after
    // another caller's change.
    store_.edit([&](StoreState& s) {
        if (take_store_filters) applied_ = s.filters;
        crosshair = s.crosshair;
        feed.engine_enabled = s.engine_enabled;
        feed.hotkey_code = overlay::hotkey_code(s.hotkey.vk);
        feed.monitor_id = s.monitor_id;
        feed.apply_with_game = s.apply_with_game;
        feed.color_method = overlay::color_method_from(s.color_method);
        feed.next_look_code = key_code(s.look_hotkeys.next.vk);
        feed.previous_look_code = key_code(s.look_hotkeys.previous.vk);
        feed.games = game_looks(s);
    });
    // Read outside the Store's lock; the records stay as they are for the state file.
    feed.filters = filter_set_from(applied_);
    feed.crosshair = crosshair_from(crosshair);
    // Under the lock, so the engine receives the pushes in the order they were made.
    overlay_.update(feed);
}

void Api::save_soon() { save_soon_.request(); }

bool Api::cancel_pending_save() { return save_soon_.cancel(); }

bool Api::save_now() {
    if (store_.save()) {
        // Ends the run of failures, so the next failed save is logged again.
        save_failing_ = false;
        return true;
    }
    note_failed_save("state.json could not be written");
    return false;
}

void Api::note_failed_save(std::string_view failure) {
    // Once per run of failures: a disk that stays full must not fill the log as well.
    if (!save_failing_) log_.log("save: " + std::string(failure) + "; trying again.");
    save_failing_ = true;
}

// An empty stored id stands for the primary monitor. The id is copied out first, so the desktop is
// asked outside the Store's lock.
std::string Api::chosen_monitor() {
    std::string id = store_.edit([](StoreState& s) { return s.monitor_id; });
    return id.empty() ? displays::primary_id(desktop_) : id;
}

// Starts from a copy of the Store's record and adds what the Store does not hold, such as engine
// status, monitors and modes, so these additions never reach the saved state.
Record Api::get_state() {
    Record state = store_.snapshot();
    state["engineStatus"] = overlay_.status();
    const std::vector<displays::Monitor> monitors = displays::list_monitors(desktop_);
    state["monitors"] = monitor_list_record(monitors);
    std::string monitor_id = state["monitorId"].get<std::string>();
    if (monitor_id.empty()) {
        monitor_id = displays::primary_id(desktop_);
        // Only the returned record gets the real id. The Store keeps its empty one and so goes on
        // following whichever monitor is primary.
        state["monitorId"] = monitor_id;
    }
    const auto [native, active] = store_.modes();
    Record quickres = mode_list_record(switcher_.describe(monitor_id, native, active));
    // This label stays when the chosen id matches no listed monitor, for example one that has been
    // unplugged.
    quickres["monitor"] = UNKNOWN_MONITOR;
    for (const displays::Monitor& monitor : monitors)
        if (monitor.id == monitor_id) quickres["monitor"] = monitor.label;
    state["quickres"] = std::move(quickres);
    state["versionLabel"] = "Version " + feed_.local_release().version;
    state["updateChannel"] = feed_.read_channel();
    state["colorMethodInUse"] = overlay_.color_method_in_use();
    state["colorMethodNote"] = overlay_.color_method_note();
    state["lookHotkeys"] =
        store_.edit([](StoreState& s) { return look_hotkeys_record(s.look_hotkeys); });
    state["closeToTray"] = store_.edit([](StoreState& s) { return s.close_to_tray; });
    state["games"] = store_.edit([](StoreState& s) { return games_record(s.games); });
    // Made an array explicitly, so a list without games reaches the page as [] and not as null.
    Record recent = Record::array();
    for (const overlay::RecentGame& game : overlay_.recent_games())
        recent.push_back(
            Record{{"process", game.process},
                   {"title", clean_name_text(first_code_points(game.title, TEXT_LIMIT))},
                   {"lastSeen", game.last_seen_ms}});
    state["recentGames"] = std::move(recent);
    state["activeGame"] = active_game_record();
    state["update"] = update_record();
    return state;
}

// With `apply_now` false and auto-apply off, the edit is stored and saved but the engine keeps its
// applied set until a later `push(true)`.
Record Api::set_filters(const Record& filters, bool apply_now) {
    refuse_non_numbers(filters, false);
    const bool auto_apply = store_.edit([&](StoreState& s) {
        s.filters = bounded_filters(merged(s.filters, filters));
        return s.auto_apply;
    });
    if (apply_now || auto_apply) push(true);
    save_soon();
    return ok_record();
}

Record Api::set_options(bool auto_apply, bool engine_enabled) {
    store_.edit([&](StoreState& s) {
        s.auto_apply = auto_apply;
        s.engine_enabled = engine_enabled;
    });
    // Turning auto-apply on applies the edited set; otherwise only the switch changes.
    push(auto_apply);
    save_soon();
    return get_state();
}

Record Api::apply_now() {
    push(true);
    save_soon();
    return get_state();
}

Record Api::note_identity(const std::string& profile_id) {
    store_.note_identity(profile_id);
    return get_state();
}

// Passes a null crosshair to `choose_look`, so only the filters and the baseline change. An empty
// id is stored as "custom".
Record Api::remember_baseline(const std::string& profile_id, const Record& filters) {
    refuse_non_numbers(filters, false);
    refuse_long_text(profile_id, "The look's id");
    const bool auto_apply = store_.edit([&](StoreState& s) {
        choose_look(s, profile_id, filters, Record());
        return s.auto_apply;
    });
    if (auto_apply) push(true);
    save_soon();
    return get_state();
}

Record Api::set_crosshair(const Record& crosshair) {
    refuse_non_numbers(crosshair, true);
    refuse_bad_crosshair_keys(crosshair);
    store_.edit(
        [&](StoreState& s) { s.crosshair = bounded_crosshair(merged(s.crosshair, crosshair)); });
    // The crosshair goes out at once whatever auto-apply says, while pending filter edits are held
    // back.
    push(false);
    save_soon();
    return ok_record();
}

Record Api::set_hotkey(long long vk, const std::string& label) {
    refuse_long_text(label, "The hotkey's label");
    // Checks and assignment share one edit, so no other call can take the key between them.
    store_.edit([&](StoreState& s) {
        refuse_taken_key(vk, s.look_hotkeys.next, NEXT_DUTY);
        refuse_taken_key(vk, s.look_hotkeys.previous, PREVIOUS_DUTY);
        s.hotkey = Hotkey{vk, label};
    });
    push(false);
    save_soon();
    return get_state();
}

Record Api::set_look_hotkey(const std::string& which, long long vk, const std::string& label) {
    if (which != "next" && which != "previous")
        throw ValueError("Choose \"next\" or \"previous\" for a look hotkey.");
    refuse_long_text(label, "The hotkey's label");
    // The test above leaves just two values, so anything that is not "next" means "previous" from
    // here on.
    const bool next = which == "next";
    store_.edit([&](StoreState& s) {
        // The key is compared with the two other hotkeys but not with its own old value, so
        // setting the same key again with a new label is accepted.
        refuse_taken_key(vk, s.hotkey, TOGGLE_DUTY);
        if (next)
            refuse_taken_key(vk, s.look_hotkeys.previous, PREVIOUS_DUTY);
        else
            refuse_taken_key(vk, s.look_hotkeys.next, NEXT_DUTY);
        (next ? s.look_hotkeys.next : s.look_hotkeys.previous) = Hotkey{vk, label};
    });
    push(false);
    save_soon();
    return get_state();
}

bool Api::toggle_engine() {
    // Flip and read happen in one edit, so overlapping toggles each return the value they set
    // themselves.
    const bool on = store_.edit([](StoreState& s) {
        s.engine_enabled = !s.engine_enabled;
        return s.engine_enabled;
    });
    push(false);
    store_.save();
    return on;
}

std::string Api::step_look(int step) {
    const std::string chosen = store_.edit([&](StoreState& s) {
        // These pointers reach into the Store's own profiles and hold only during this edit, so
        // the chosen id leaves it as a string. `apply_look` then opens an edit of its own.
        std::vector<const Record*> looks;
        for (const Record& look : BUILTIN_PROFILES) looks.push_back(&look);
        for (const Record& look : s.user_profiles)
            if (look.is_object()) looks.push_back(&look);
        const auto count = static_cast<long long>(looks.size());
        // Signed, since -1 marks "not found" and steps can be negative. With 5 looks, step 1 from
        // index 4 gives 5 % 5 = 0. Step -1 from index 0 gives -1 % 5 = -1, then (-1 + 5) % 5 = 4;
        // the added count is needed because % keeps the sign in C++.
        long long at = -1;
        for (long long i = 0; i < count && at < 0; ++i)
            if (looks[i]->value("id", Record()) == s.baseline_id) at = i;
        // From a look that is no longer there, forward starts at the first, back at the last.
        const long long target =
            at < 0 ? (step > 0 ? 0 : count - 1) : ((at + step) % count + count) % count;
        return as_text(looks[target]->value("id", Record("")));
    });
    (void)apply_look(chosen);
    return chosen;
}

bool Api::apply_look(const std::string& look_id) {
    bool found = false;
    const bool auto_apply = store_.edit([&](StoreState& s) {
        const Record* look = nullptr;
        bool profile = false;
        // The first match wins and built-ins are searched first, so a profile sharing a built-in's
        // id is not reached here.
        for (const Record& l : BUILTIN_PROFILES)
            if (!look && l.value("id", Record()) == look_id) look = &l;
        for (const Record& l : s.user_profiles)
            if (!look && l.is_object() && l.value("id", Record()) == look_id) {
                look = &l;
                profile = true;
            }
        // This false only fills the auto-apply result; `found` is what tells an unknown id from a
        // look chosen with auto-apply off.
        if (!look) return false;
        found = true;
        // Copies: choosing changes the Store the look lives in.
        const Record filters = record_at(*look, "filters");
        // A built-in never changes the user's crosshair, even if its record were to hold one.
        const Record crosshair = profile ? record_at(*look, "crosshair") : Record();
        choose_look(s, look_id, filters, crosshair);
        return s.auto_apply;
    });
    if (!found) return false;
    // As a card: the crosshair always reaches the engine, the filters with auto-apply on.
    push(auto_apply);
    (void)cancel_pending_save();
    store_.save();
    return true;
}

void Api::take_key_presses(const overlay::KeyPresses& presses) {
    // Counted first: a press whose save fails has still changed what the page shows.
    key_presses_ += (presses.toggle ? 1 : 0) + (presses.next ? 1 : 0) + (presses.previous ? 1 : 0);
    // Presses that arrive together are all acted on, one after another, and each step starts from
    // the look the one before it left.
    if (presses.toggle) toggle_engine();
    if (presses.next) static_cast<void>(step_look(1));
    if (presses.previous) static_cast<void>(step_look(-1));
}

Record Api::poll() {
    bool on = false;
    long long tray_changes = 0;
    {
        std::lock_guard guard(tray_lock_);
        on = store_.edit([](StoreState& s) { return s.engine_enabled; });
        tray_changes = tray_changes_.load();
    }
    Record out{{"engineEnabled", on}, {"engineStatus", overlay_.status()}};
    // The Store's notice has first claim on the single "notice" slot. A waiting game notice is
    // then kept for a later poll, so neither is lost.
    if (auto notice = store_.take_notice()) out["notice"] = std::move(*notice);
    out["hotkeyPresses"] = key_presses_.load();
    out["trayChanges"] = tray_changes;
    {
        std::lock_guard guard(notice_lock_);
        if (!game_notice_.empty() && !out.contains("notice")) {
            out["notice"] = std::move(game_notice_);
            // A moved-from string has an unspecified value, so it is emptied explicitly; otherwise
            // the next poll could report the notice again.
            game_notice_.clear();
        }
    }
    out["activeGame"] = active_game_record();
    return out;
}

void Api::minimize() {
    // The pointer is read once, so the test and the call use the same window; before `bind_window`
    // this does nothing.
    if (auto* w = window()) w->minimize();
}

void Api::close() {
    // The setting keeps the program running beside its icon in the notification area.
    const bool keep_running = store_.edit([](StoreState& s) { return s.close_to_tray; });
    // Without a handler the program quits even with the setting on, because nothing else here
    // could put the panel away.
    if (keep_running && put_panel_away_) return put_panel_away_();
    quit();
}

}  // namespace tintavo
