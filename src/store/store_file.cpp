// The state file: app-data folder, load table and save.
#include <chrono>
#include <stdexcept>

#include "store/store.hpp"
#include "support/json_text.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

constexpr int kSaveAttempts = 6;
constexpr auto kSaveRetryPause = std::chrono::milliseconds(40);

bool present(const Record& data, const char* key) { return data.contains(key); }

bool flag(const Record& data, const char* key, bool absent) {
    return present(data, key) ? truthy(data[key]) : absent;
}

long long integer_or(const Record& value, long long fallback) {
    if (!truthy(value)) return fallback;
    try {
        return as_integer(value);
    } catch (const ValueError&) {
        return fallback;
    }
}

Record stored_corner(const Record& window, const char* key) {
    if (!window.contains(key)) return nullptr;
    const Record& value = window[key];
    if (value.is_null()) return nullptr;
    try {
        (void)as_integer(value);
        return value;
    } catch (const ValueError&) {
        return nullptr;  // centring beats failing every start
    }
}

Record loaded_filters(const Record& stored) {
    return repair_filters(merged(neutral_filters(), stored));
}

}  // namespace

std::filesystem::path Store::_app_dir() const {
    std::filesystem::path root;
    if (auto appdata = system_.environment("APPDATA"); appdata && !appdata->empty())
        root = path_from_utf8(*appdata);
    else
        root = system_.home_folder();
    const std::filesystem::path folder = root / "Tintavo";
    if (!system_.create_folders(folder))
        throw std::runtime_error("Could not create the settings folder " + path_to_utf8(folder));
    const std::filesystem::path state = folder / "state.json";
    const std::filesystem::path earlier = root / "Glasmere" / "state.json";
    if (!system_.exists(state) && system_.is_file(earlier)) {
        // Copied beside the new file and moved into place: a copy cut short by a crash must
        // not leave a half file, whose mere presence would stop every later copy.
        std::lock_guard guard(system_.save_lock());
        std::filesystem::path partial = state;
        const std::string process = std::to_string(system_.process_id());  // see save()
        partial += "." + process + ".copy.tmp";
        if (!system_.exists(state) && (!system_.copy_file_keeping_times(earlier, partial) ||
                                       !system_.replace_file(partial, state))) {
            (void)system_.remove_all(partial);
            throw std::runtime_error("Could not copy the earlier settings from " +
                                     path_to_utf8(earlier));
        }
    }
    return folder;
}

std::filesystem::path Store::state_path() const { return _app_dir() / "state.json"; }

std::filesystem::path Store::log_path() const { return _app_dir() / "log.txt"; }

void Store::load() {
    Record data;
    try {
        auto text = system_.read_file(state_path());
        if (!text) return;
        data = parse_json(*text);
    } catch (const std::exception&) {
        return;  // unreadable or malformed: every field keeps its default
    }
    if (!data.is_object()) return;
    apply_loaded(data);
}

void Store::apply_loaded(const Record& data) {
    StoreState s;
    if (present(data, "filters") && data["filters"].is_object())
        s.filters = loaded_filters(data["filters"]);
    if (present(data, "baseline") && data["baseline"].is_object())
        s.baseline = loaded_filters(data["baseline"]);
    if (truthy_at(data, "baselineId")) s.baseline_id = as_text(data["baselineId"]);
    if (present(data, "userProfiles") && data["userProfiles"].is_array()) {
        for (const Record& item : data["userProfiles"]) {
            if (!item.is_object() || !truthy_at(item, "name")) continue;
            Record profile = item;
            if (profile.contains("filters") && profile["filters"].is_object())
                profile["filters"] = loaded_filters(profile["filters"]);
            if (profile.contains("crosshair"))
                profile["crosshair"] = repair_crosshair(profile["crosshair"]);
            s.user_profiles.push_back(std::move(profile));
        }
    }
    if (present(data, "crosshair") && data["crosshair"].is_object())
        s.crosshair = repair_crosshair(merged(DEFAULT_CROSSHAIR, data["crosshair"]));
    s.auto_apply = flag(data, "autoApply", true);
    s.engine_enabled = flag(data, "engineEnabled", true);
    if (present(data, "hotkey") && data["hotkey"].is_object()) {
        const Record& hotkey = data["hotkey"];
        s.hotkey.vk = integer_or(hotkey.value("vk", Record()), 0);
        s.hotkey.label = truthy_at(hotkey, "label") ? as_text(hotkey["label"]) : "";
    }
    if (truthy_at(data, "monitorId")) s.monitor_id = as_text(data["monitorId"]);
    if (present(data, "quickresNative") && data["quickresNative"].is_object() &&
        truthy_at(data["quickresNative"], "width"))
        s.quickres_native = data["quickresNative"];
    if (truthy_at(data, "quickresActive")) s.quickres_active = as_text(data["quickresActive"]);
    if (present(data, "updateChannel") && data["updateChannel"] == "beta")
        s.update_channel = "beta";
    s.start_with_windows = flag(data, "startWithWindows", true);
    s.apply_with_game = flag(data, "applyWithGame", false);
    if (present(data, "window") && data["window"].is_object()) {
        const Record& window = data["window"];
        s.window_bounds.x = stored_corner(window, "x");
        s.window_bounds.y = stored_corner(window, "y");
        s.window_bounds.width = integer_or(window.value("width", Record()), 900);
        s.window_bounds.height = integer_or(window.value("height", Record()), 600);
    }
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
    out["hotkey"] = Record{{"vk", s.hotkey.vk}, {"label", s.hotkey.label}};
    out["monitorId"] = s.monitor_id;
    out["quickresNative"] = s.quickres_native;
    out["quickresActive"] = s.quickres_active.empty() ? "native" : s.quickres_active;
    out["updateChannel"] = s.update_channel;
    out["startWithWindows"] = s.start_with_windows;
    out["applyWithGame"] = s.apply_with_game;
    out["window"] = Record{{"x", s.window_bounds.x},
                           {"y", s.window_bounds.y},
                           {"width", s.window_bounds.width},
                           {"height", s.window_bounds.height}};
    return out;
}

bool Store::save() {
    std::string text;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        text = dump_user(state_record());
        generation = ++generation_;
    }
    const std::filesystem::path path = state_path();
    std::filesystem::path temporary = path;
    // Not "." + to_string(...): GCC 12 at -O3 reports a false -Wrestrict for that insert.
    const std::string process = std::to_string(system_.process_id());
    temporary += "." + process + ".tmp";

    std::lock_guard guard(system_.save_lock());
    // Two saves may build their texts in one order and reach this lock in the other; the
    // older text must not replace a newer one already on disk.
    if (generation < written_generation_) return true;
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        if (attempt > 0) system_.sleep_for(kSaveRetryPause);
        if (system_.write_file(temporary, text) && system_.replace_file(temporary, path)) {
            written_generation_ = generation;
            return true;
        }
    }
    // The in-memory state is intact and the next save tries again.
    return false;
}

}  // namespace tintavo
