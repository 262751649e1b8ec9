// The state file: app-data folder, load table and save.
#include <chrono>
#include <stdexcept>

#include "store/limits.hpp"
#include "store/saved_mode_record.hpp"
#include "store/store.hpp"
#include "support/json_text.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

constexpr int SAVE_ATTEMPTS = 6;
constexpr auto SAVE_RETRY_PAUSE = std::chrono::milliseconds(40);

bool present(const Record& data, const char* key) { return data.contains(key); }

bool flag(const Record& data, const char* key, bool absent) {
    return present(data, key) ? truthy(data[key]) : absent;
}

// Judged by the integer that will be saved: one that reads as 0 is absent, as a stored 0 is,
// so the next start reads back what this one kept.
long long integer_or(const Record& value, long long fallback) {
    if (!truthy(value)) return fallback;
    try {
        const long long read = as_integer(value);
        return read != 0 ? read : fallback;
    } catch (const ValueError&) {
        return fallback;
    }
}

// A stored hotkey record; anything but an object leaves the key off.
Hotkey loaded_hotkey(const Record& stored) {
    Hotkey out;
    if (!stored.is_object()) return out;
    out.vk = integer_or(stored.value("vk", Record()), 0);
    out.label =
        truthy_at(stored, "label") ? first_code_points(as_text(stored["label"]), TEXT_LIMIT) : "";
    return out;
}

Record hotkey_record(const Hotkey& hotkey) {
    return Record{{"vk", hotkey.vk}, {"label", hotkey.label}};
}

bool same_key(const Hotkey& a, const Hotkey& b) {
    return key_code(a.vk) != 0 && key_code(a.vk) == key_code(b.vk);
}

// A hand-edited file may give one key to two actions: the toggle keeps it, then next.
LookHotkeys loaded_look_hotkeys(const Record& data, const Hotkey& toggle) {
    LookHotkeys out;
    if (!data.contains("lookHotkeys") || !data["lookHotkeys"].is_object()) return out;
    const Record& stored = data["lookHotkeys"];
    out.next = loaded_hotkey(stored.value("next", Record()));
    out.previous = loaded_hotkey(stored.value("previous", Record()));
    if (same_key(out.next, toggle)) out.next = Hotkey{};
    if (same_key(out.previous, toggle) || same_key(out.previous, out.next)) out.previous = Hotkey{};
    return out;
}

// Each side: an integer, or nothing when absent, null or not readable as one (centring beats
// failing every start).
WindowPlace stored_place(const Record& window) {
    return {integer_at(window, "x"), integer_at(window, "y")};
}

Record corner_record(const std::optional<long long>& side) {
    return side ? Record(*side) : Record(nullptr);
}

Record loaded_filters(const Record& stored) {
    return bounded_filters(repair_filters(merged(neutral_filters(), stored)));
}

// A stored text field: as text when truthy, else the fallback; also the fallback when too
// long to be a name or id (a cut id would name nothing).
std::string stored_text(const Record& data, const char* key, std::string fallback) {
    if (!truthy_at(data, key)) return fallback;
    std::string text = as_text(data[key]);
    return within_text_limit(text) ? text : fallback;
}

}  // namespace

Record look_hotkeys_record(const LookHotkeys& keys) {
    return Record{{"next", hotkey_record(keys.next)}, {"previous", hotkey_record(keys.previous)}};
}

std::filesystem::path Store::app_dir() const {
    const std::filesystem::path root = environment_.app_data_folder();
    const std::filesystem::path folder = root / "Tintavo";
    if (!files_.create_folders(folder))
        throw std::runtime_error("Could not create the settings folder " + path_to_utf8(folder));
    const std::filesystem::path state = folder / "state.json";
    const std::filesystem::path earlier = root / "Glasmere" / "state.json";
    if (!files_.exists(state) && files_.is_file(earlier)) {
        // Copied beside the new file and moved into place: a copy cut short by a crash must
        // not leave a half file, whose mere presence would stop every later copy.
        std::lock_guard guard(files_.save_lock());
        std::filesystem::path partial = state;
        const std::string process = std::to_string(processes_.process_id());  // see save()
        partial += "." + process + ".copy.tmp";
        if (!files_.exists(state) && (!files_.copy_file_keeping_times(earlier, partial) ||
                                      !files_.replace_file(partial, state))) {
            (void)files_.remove_all(partial);
            throw std::runtime_error("Could not copy the earlier settings from " +
                                     path_to_utf8(earlier));
        }
    }
    return folder;
}

std::filesystem::path Store::state_path() const { return app_dir() / "state.json"; }

std::filesystem::path Store::log_path() const { return app_dir() / "log.txt"; }

void Store::load() {
    std::filesystem::path path;
    try {
        path = state_path();
    } catch (const std::exception&) {
        return;  // no folder: every field keeps its default, and saves fail
    }
    remove_left_temporaries(path.parent_path());
    if (!files_.exists(path)) return;
    // A file that is there but cannot be used is kept aside rather than saved over: it may be
    // the user's only copy of their looks. A readable object with odd values loads by the
    // forgiving rules below.
    std::string reason;
    Record data;
    if (const auto bytes = files_.read_file(path); !bytes) {
        reason = "it could not be opened";
    } else if (const auto text = text_from_file_bytes(*bytes); !text) {
        reason = "its UTF-16 text is broken";
    } else {
        try {
            data = parse_json(*text);
            if (!data.is_object()) reason = "it does not hold a JSON object";
        } catch (const ValueError& e) {
            reason = e.what();
        }
    }
    if (reason.empty())
        apply_loaded(data);
    else
        keep_unreadable(path, reason);
}

void Store::apply_loaded(const Record& data) {
    StoreState s;
    if (present(data, "filters") && data["filters"].is_object())
        s.filters = loaded_filters(data["filters"]);
    if (present(data, "baseline") && data["baseline"].is_object())
        s.baseline = loaded_filters(data["baseline"]);
    s.baseline_id = stored_text(data, "baselineId", "custom");
    if (present(data, "userProfiles") && data["userProfiles"].is_array()) {
        for (const Record& item : data["userProfiles"]) {
            if (!item.is_object() || !truthy_at(item, "name")) continue;
            s.user_profiles.push_back(loaded_profile(item, s.user_profiles));
        }
    }
    if (present(data, "crosshair") && data["crosshair"].is_object())
        s.crosshair =
            bounded_crosshair(repair_crosshair(merged(DEFAULT_CROSSHAIR, data["crosshair"])));
    s.auto_apply = flag(data, "autoApply", true);
    s.engine_enabled = flag(data, "engineEnabled", true);
    if (present(data, "hotkey")) s.hotkey = loaded_hotkey(data["hotkey"]);
    s.monitor_id = stored_text(data, "monitorId", "");
    if (present(data, "quickresNative"))
        s.quickres_native = read_saved_mode(data["quickresNative"]);
    s.quickres_active = stored_text(data, "quickresActive", "native");
    if (present(data, "updateChannel") && data["updateChannel"] == "beta")
        s.update_channel = "beta";
    s.start_with_windows = flag(data, "startWithWindows", true);
    s.apply_with_game = flag(data, "applyWithGame", false);
    if (present(data, "window") && data["window"].is_object()) {
        const Record& window = data["window"];
        s.window_bounds.place = stored_place(window);
        s.window_bounds.width = integer_or(window.value("width", Record()), 900);
        s.window_bounds.height = integer_or(window.value("height", Record()), 600);
    }
    if (present(data, "colorMethod") && data["colorMethod"] == COLOR_METHOD_SCREEN)
        s.color_method = COLOR_METHOD_SCREEN;
    s.color_probe_done = flag(data, "colorProbeDone", false);
    s.look_hotkeys = loaded_look_hotkeys(data, s.hotkey);
    s.close_to_tray = flag(data, "closeToTray", false);
    if (present(data, "games")) s.games = loaded_games(data["games"], s.user_profiles);
    std::lock_guard guard(lock_);
    state_ = std::move(s);
}

Record Store::state_record() const {
    const StoreState& s = state_;
    Record out;
    out["version"] = 1;
    out["filters"] = s.filters;
    out["baseline"] = s.baseline;
    out["baselineId"] = s.baseline_id;
    out["userProfiles"] = s.user_profiles;
    out["crosshair"] = s.crosshair;
    out["autoApply"] = s.auto_apply;
    out["engineEnabled"] = s.engine_enabled;
    out["hotkey"] = hotkey_record(s.hotkey);
    out["monitorId"] = s.monitor_id;
    out["quickresNative"] =
        s.quickres_native ? saved_mode_record(*s.quickres_native) : Record(nullptr);
    out["quickresActive"] = s.quickres_active.empty() ? "native" : s.quickres_active;
    out["updateChannel"] = s.update_channel;
    out["startWithWindows"] = s.start_with_windows;
    out["applyWithGame"] = s.apply_with_game;
    out["window"] = Record{{"x", corner_record(s.window_bounds.place.x)},
                           {"y", corner_record(s.window_bounds.place.y)},
                           {"width", s.window_bounds.width},
                           {"height", s.window_bounds.height}};
    out["colorMethod"] = s.color_method;
    out["colorProbeDone"] = s.color_probe_done;
    out["lookHotkeys"] = look_hotkeys_record(s.look_hotkeys);
    out["closeToTray"] = s.close_to_tray;
    out["games"] = games_record(s.games);
    return out;
}

bool Store::save() {
    std::string text;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        // Held on purpose and logged when it began: retrying could not succeed this run.
        if (saves_held_) return true;
        text = dump_user(state_record());
        generation = ++generation_;
    }
    const std::filesystem::path path = state_path();
    std::filesystem::path temporary = path;
    // Not "." + to_string(...): GCC 12 at -O3 reports a false -Wrestrict for that insert.
    const std::string process = std::to_string(processes_.process_id());
    temporary += "." + process + ".tmp";

    std::lock_guard guard(files_.save_lock());
    // Two saves may build their texts in one order and reach this lock in the other; the
    // older text must not replace a newer one already on disk.
    if (generation < written_generation_) return true;
    for (int attempt = 0; attempt < SAVE_ATTEMPTS; ++attempt) {
        if (attempt > 0) processes_.sleep_for(SAVE_RETRY_PAUSE);
        if (files_.write_file(temporary, text) && files_.replace_file(temporary, path)) {
            written_generation_ = generation;
            return true;
        }
    }
    // The in-memory state is intact and the next save tries again.
    return false;
}

}  // namespace tintavo
