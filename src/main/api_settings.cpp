// Settings, the resolution switch, profiles and files.
#include <cctype>
#include <chrono>
#include <mutex>

#include "displays/displays.hpp"
#include "feed/feed.hpp"
#include "feed/update_notice.hpp"
#include "main/api.hpp"
#include "main/run_entry.hpp"
#include "preset_file/preset_file.hpp"
#include "resolution/resolution.hpp"
#include "store/limits.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

constexpr const char* PRESET_FILTER = "Tintavo preset (*.png)";
constexpr const char* BACKUP_NAME = "glasmere-profiles.json";
constexpr const char* BACKUP_FILTER = "JSON (*.json)";
constexpr const char* IMPORT_FILTER = "Tintavo preset (*.png;*.json)";
constexpr std::chrono::seconds CLOSE_SWITCH_WAIT{3};

Record not_ready() { return Record{{"ok", false}, {"message", "Window is not ready"}}; }
Record cancelled() { return Record{{"ok", false}, {"cancelled", true}}; }

// The text of a value the page sends where text is expected; absent or null gives "".
std::string text_at(const Record& payload, const char* key) {
    if (!payload.contains(key) || payload[key].is_null()) return "";
    const Record& value = payload[key];
    if (value.is_object() || value.is_array())
        throw ValueError(std::string(key) + " must be text.");
    return as_text(value);
}

// A look part the page may leave out: the Store's own when not truthy.
Record part_or(const Record& payload, const char* key, const Record& fallback) {
    if (!truthy_at(payload, key)) return fallback;
    if (!payload[key].is_object()) throw ValueError(std::string(key) + " must be an object.");
    return payload[key];
}

bool ends_with_png(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

}  // namespace

Record Api::set_settings(const Record& in) {
    const Record payload = in.is_object() ? in : Record::object();
    // Refused before any key is handled, so a bad method changes nothing.
    if (payload.contains("colorMethod") && payload["colorMethod"] != COLOR_METHOD_MONITOR &&
        payload["colorMethod"] != COLOR_METHOD_SCREEN)
        throw ValueError("colorMethod must be \"monitor\" or \"screen\".");
    if (payload.contains("monitorId") &&
        (payload["monitorId"].is_object() || payload["monitorId"].is_array()))
        throw ValueError("monitorId must be text.");
    if (payload.contains("monitorId")) {
        const Record& value = payload["monitorId"];
        const std::string id = truthy(value) ? as_text(value) : "";
        refuse_long_text(id, "monitorId");
        // No switch may land on the monitor being left between its restore and the new choice.
        std::lock_guard guard(switch_lock_);
        const std::string current = store_.edit([](StoreState& s) { return s.monitor_id; });
        // The monitor being left goes back to its own mode first.
        if (!id.empty() && id != current) restore_resolution_locked();
        store_.edit([&](StoreState& s) { s.monitor_id = id; });
    }
    if (payload.contains("applyWithGame")) {
        const bool on = truthy(payload["applyWithGame"]);
        store_.edit([&](StoreState& s) { s.apply_with_game = on; });
    }
    if (payload.contains("startWithWindows")) {
        const bool on = truthy(payload["startWithWindows"]);
        store_.edit([&](StoreState& s) { s.start_with_windows = on; });
        set_run_at_startup(registry_, environment_, files_, on);
    }
    if (payload.contains("updateChannel")) {
        const std::string channel = payload["updateChannel"] == "beta" ? "beta" : "stable";
        store_.edit([&](StoreState& s) { s.update_channel = channel; });
        const bool changed = feed_.read_channel() != channel;
        feed_.write_channel({}, channel);
        if (changed && update_notice_) update_notice_->channel_changed();
    }
    if (payload.contains("colorMethod")) {
        const std::string method = payload["colorMethod"].get<std::string>();
        store_.edit([&](StoreState& s) { s.color_method = method; });
    }
    if (payload.contains("closeToTray")) {
        const bool on = truthy(payload["closeToTray"]);
        store_.edit([&](StoreState& s) { s.close_to_tray = on; });
    }
    push(true);
    save_soon();
    return get_state();
}

resolution::SwitchResult Api::switch_mode(const std::string& mode_id) {
    resolution::SwitchResult result;
    {
        // Two overlapping switches would both start from "no stretch": the second would take
        // the first's stretched size for the monitor's own mode, and lose the real one.
        std::lock_guard guard(switch_lock_);
        const std::string device = chosen_monitor();
        const auto [native, active] = store_.modes();
        result = switcher_.use_mode(device, mode_id.empty() ? "native" : mode_id, native, active);
        store_.keep_modes(result.native, result.active);
    }
    store_.save();
    return result;
}

Record Api::apply_resolution(const std::string& mode_id) {
    ++manual_modes_;  // counted first: a game's mode in force is no longer restored for it
    const resolution::SwitchResult result = switch_mode(mode_id);
    push(true);
    settle_window();
    Record state = get_state();
    if (!result.message.empty()) {
        state["message"] = result.message;
        state["ok"] = false;
    } else {
        state["ok"] = true;
    }
    return state;
}

void Api::restore_resolution() {
    // A display change notifies every window and may wait for this (the window's) thread, so a
    // switch in flight cannot be waited for without bound; after the wait the restore goes
    // ahead as it would with no lock at all.
    std::unique_lock guard(switch_lock_, std::defer_lock);
    (void)guard.try_lock_for(CLOSE_SWITCH_WAIT);
    restore_resolution_locked();
}

void Api::restore_resolution_locked() {
    const auto [native, active] = store_.modes();
    resolution::RestoreResult result = switcher_.restore_saved(native, active);
    store_.keep_modes(result.native, result.active);
}

void Api::settle_window() {
    auto* w = window();
    if (!w) return;
    if (const platform::Hwnd hwnd = panel_.native_hwnd(*w)) panel_.bring_window_forward(hwnd);
}

Record Api::create_profile(const std::string& name, const std::string& thumbnail) {
    (void)store_.add_profile(name, thumbnail);
    return get_state();
}

Record Api::delete_profile(const std::string& profile_id) {
    store_.delete_profile(profile_id);
    return get_state();
}

Record Api::share_preset(const Record& in) {
    auto* w = window();
    if (!w) return not_ready();
    const Record payload = in.is_object() ? in : Record::object();
    StoreState look;
    store_.edit([&](StoreState& s) {
        look.filters = s.filters;
        look.crosshair = s.crosshair;
    });
    const Record packed = preset_file::pack_preset(
        text_at(payload, "name"), text_at(payload, "thumbnail"),
        part_or(payload, "filters", look.filters), part_or(payload, "crosshair", look.crosshair));
    const std::vector<std::string> chosen =
        w->save_dialog(preset_file::file_name(as_text(packed["preset"]["name"])), PRESET_FILTER);
    if (chosen.empty()) return cancelled();
    std::string path = chosen.front();
    if (!ends_with_png(path)) path += ".png";
    try {
        presets_.write_preset(path_from_utf8(path), packed);
    } catch (const std::exception& e) {
        log_.log(std::string("share: ") + e.what());
        return Record{{"ok", false}, {"message", "Could not save that preset."}};
    }
    return Record{{"ok", true}, {"path", path}};
}

Record Api::export_profiles() {
    auto* w = window();
    if (!w) return not_ready();
    const std::vector<std::string> chosen = w->save_dialog(BACKUP_NAME, BACKUP_FILTER);
    if (chosen.empty()) return cancelled();
    const std::string& path = chosen.front();
    // Written beside the chosen file and moved over it in one step, so a failed write never
    // leaves an earlier backup half overwritten.
    const std::filesystem::path target = path_from_utf8(path);
    std::filesystem::path partial = target;
    partial += ".writing";
    if (!files_.write_file(partial, store_.profiles_export_text()) ||
        !files_.replace_file(partial, target)) {
        (void)files_.remove_all(partial);
        throw std::runtime_error("Could not write " + path);
    }
    return Record{{"ok", true}, {"path", path}};
}

Record Api::import_profiles() {
    auto* w = window();
    if (!w) return not_ready();
    const std::vector<std::string> chosen = w->open_dialog(IMPORT_FILTER);
    if (chosen.empty()) return cancelled();
    Record value;
    try {
        value = presets_.read_preset(path_from_utf8(chosen.front()));
    } catch (const preset_file::PresetNestingError& e) {
        log_.log(std::string("import: ") + e.what());
        return Record{{"ok", false}, {"message", e.what()}};
    } catch (const std::exception& e) {
        log_.log(std::string("import: ") + e.what());
        return Record{{"ok", false}, {"message", "That file could not be read as a preset."}};
    }
    // Pictures left out for their limits are told of beside the result.
    std::vector<std::string> notes;
    auto with_notes = [&notes](Record reply) {
        if (notes.empty()) return reply;
        std::string text;
        for (const std::string& note : notes) text += (text.empty() ? "" : " ") + note;
        reply["pictureNotice"] = text;
        return reply;
    };
    if (value.is_object() && value.contains("preset") && value["preset"].is_object()) {
        (void)store_.adopt_preset(value["preset"], &notes);
        push(true);  // the engine shows the adopted look at once
        return with_notes(get_state());
    }
    const int added = store_.import_profiles(value.is_object() ? value : Record::object(), &notes);
    Record out{{"ok", true}, {"added", added}};
    Record state = get_state();
    for (auto& [key, item] : state.items()) out[key] = std::move(item);
    return with_notes(std::move(out));
}

}  // namespace tintavo
