// The state record and the live controls: filters, options, looks, crosshair, hotkey, poll.
#include "main/api.hpp"

#include <chrono>

#include "displays/displays.hpp"
#include "feed/feed.hpp"
#include "main/display_records.hpp"
#include "overlay/engine_rules.hpp"
#include "overlay/overlay_service.hpp"
#include "resolution/resolution.hpp"
#include "store/defaults.hpp"
#include "store/limits.hpp"
#include "store/settings_values.hpp"

namespace tintavo {

namespace {

constexpr auto SAVE_DELAY = std::chrono::milliseconds(400);
// A steady stream of edits (a slider held, a script) still reaches the disk this often.
constexpr auto LONGEST_SAVE_WAIT = std::chrono::milliseconds(2000);
constexpr const char* UNKNOWN_MONITOR = "The monitor chosen in Settings";

Record ok_record() { return Record{{"ok", true}}; }

}  // namespace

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

void Api::bind_window(platform::ShellWindow& window) { window_.store(&window); }

Record Api::applied() const {
    std::lock_guard guard(lock_);
    return applied_;
}

void Api::push(bool take_store_filters) {
    std::lock_guard guard(lock_);
    overlay::EngineFeed feed;
    Record crosshair;
    store_.edit([&](StoreState& s) {
        if (take_store_filters) applied_ = s.filters;
        crosshair = s.crosshair;
        feed.engine_enabled = s.engine_enabled;
        feed.hotkey_code = overlay::hotkey_code(s.hotkey.vk);
        feed.monitor_id = s.monitor_id;
        feed.apply_with_game = s.apply_with_game;
        feed.color_method = overlay::color_method_from(s.color_method);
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

std::string Api::chosen_monitor() {
    std::string id = store_.edit([](StoreState& s) { return s.monitor_id; });
    return id.empty() ? displays::primary_id(desktop_) : id;
}

Record Api::get_state() {
    Record state = store_.snapshot();
    state["engineStatus"] = overlay_.status();
    const std::vector<displays::Monitor> monitors = displays::list_monitors(desktop_);
    state["monitors"] = monitor_list_record(monitors);
    std::string monitor_id = state["monitorId"].get<std::string>();
    if (monitor_id.empty()) {
        monitor_id = displays::primary_id(desktop_);
        state["monitorId"] = monitor_id;
    }
    std::optional<resolution::SavedMode> native;
    std::string active;
    store_.edit([&](StoreState& s) {
        native = s.quickres_native;
        active = s.quickres_active;
    });
    Record quickres = mode_list_record(switcher_.describe(monitor_id, native, active));
    quickres["monitor"] = UNKNOWN_MONITOR;
    for (const displays::Monitor& monitor : monitors)
        if (monitor.id == monitor_id) quickres["monitor"] = monitor.label;
    state["quickres"] = std::move(quickres);
    state["versionLabel"] = "Version " + feed_.local_release().version;
    state["updateChannel"] = feed_.read_channel();
    state["colorMethodInUse"] = overlay_.color_method_in_use();
    state["colorMethodNote"] = overlay_.color_method_note();
    state["update"] = update_record();
    return state;
}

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

Record Api::remember_baseline(const std::string& profile_id, const Record& filters) {
    refuse_non_numbers(filters, false);
    refuse_long_text(profile_id, "The look's id");
    const bool auto_apply = store_.edit([&](StoreState& s) {
        s.baseline_id = profile_id.empty() ? "custom" : profile_id;
        s.baseline = bounded_filters(merged(s.filters, filters));
        s.filters = s.baseline;
        return s.auto_apply;
    });
    if (auto_apply) push(true);
    save_soon();
    return get_state();
}

Record Api::set_crosshair(const Record& crosshair) {
    refuse_non_numbers(crosshair, true);
    store_.edit(
        [&](StoreState& s) { s.crosshair = bounded_crosshair(merged(s.crosshair, crosshair)); });
    push(false);
    save_soon();
    return ok_record();
}

Record Api::set_hotkey(long long vk, const std::string& label) {
    refuse_long_text(label, "The hotkey's label");
    store_.edit([&](StoreState& s) { s.hotkey = Hotkey{vk, label}; });
    push(false);
    save_soon();
    return get_state();
}

Record Api::poll() {
    if (overlay_.consume_hotkey()) {
        store_.edit([](StoreState& s) { s.engine_enabled = !s.engine_enabled; });
        push(false);
        store_.save();
    }
    const bool on = store_.edit([](StoreState& s) { return s.engine_enabled; });
    Record out{{"engineEnabled", on}, {"engineStatus", overlay_.status()}};
    if (auto notice = store_.take_notice()) out["notice"] = std::move(*notice);
    return out;
}

void Api::minimize() {
    if (auto* w = window()) w->minimize();
}

void Api::close() {
    if (auto* w = window()) w->destroy();
}

}  // namespace tintavo
