// What the notification-area icon's menu does, through the page's own paths.
#include "main/api.hpp"
#include "store/defaults.hpp"

namespace tintavo {

namespace {

// The look of that id: a copy of the built-in or profile record, and whether it is a profile.
std::optional<std::pair<Record, bool>> find_look(Store& store, const std::string& id) {
    for (const Record& look : BUILTIN_PROFILES)
        if (look.is_object() && truthy_at(look, "id") && as_text(look["id"]) == id)
            return std::pair{look, false};
    return store.edit([&](StoreState& s) -> std::optional<std::pair<Record, bool>> {
        for (const Record& look : s.user_profiles)
            if (look.is_object() && truthy_at(look, "id") && as_text(look["id"]) == id)
                return std::pair{look, true};
        return std::nullopt;
    });
}

}  // namespace

void Api::quit() {
    if (auto* w = window()) w->destroy();
}

void Api::set_put_panel_away(std::function<void()> put_away) {
    put_panel_away_ = std::move(put_away);
}

void Api::toggle_engine_and_save() {
    // As the hotkey's flip: the switch only, the applied filter set as it is.
    store_.edit([](StoreState& s) { s.engine_enabled = !s.engine_enabled; });
    push(false);
    ++tray_changes_;
    (void)cancel_pending_save();
    (void)save_now();
}

void Api::toggle_crosshair_and_save() {
    const bool on = store_.edit([](StoreState& s) { return truthy_at(s.crosshair, "enabled"); });
    (void)set_crosshair(Record{{"enabled", !on}});
    ++tray_changes_;
    (void)cancel_pending_save();
    (void)save_now();
}

bool Api::apply_look_and_save(const std::string& look_id) {
    const auto found = find_look(store_, look_id);
    if (!found) return false;
    const auto& [look, profile] = *found;
    if (profile && look.contains("crosshair") && look["crosshair"].is_object())
        (void)set_crosshair(look["crosshair"]);
    const bool has_filters = look.contains("filters") && look["filters"].is_object();
    (void)remember_baseline(look_id, has_filters ? look["filters"] : Record());
    ++tray_changes_;
    (void)cancel_pending_save();
    (void)save_now();
    return true;
}

}  // namespace tintavo
