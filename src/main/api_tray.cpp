// What the notification-area icon's menu does, through the page's own paths.
#include "main/api.hpp"

namespace tintavo {

void Api::quit() {
    if (auto* w = window()) w->destroy();
}

void Api::set_put_panel_away(std::function<void()> put_away) {
    put_panel_away_ = std::move(put_away);
}

// The lock runs the icon's changes one at a time, and the counter goes up once for each finished
// change.
void Api::toggle_engine_and_save() {
    std::lock_guard guard(tray_lock_);
    (void)toggle_engine();
    ++tray_changes_;
}

void Api::toggle_crosshair_and_save() {
    std::lock_guard guard(tray_lock_);
    // The new value is the opposite of the stored one. The pending save is then cancelled because
    // the state is written at once below.
    const bool on = store_.edit([](StoreState& s) { return truthy_at(s.crosshair, "enabled"); });
    (void)set_crosshair(Record{{"enabled", !on}});
    (void)cancel_pending_save();
    store_.save();
    ++tray_changes_;
}

bool Api::apply_look_and_save(const std::string& look_id) {
    std::lock_guard guard(tray_lock_);
    // A look that could not be applied leaves the counter as it was.
    if (!apply_look(look_id)) return false;
    ++tray_changes_;
    return true;
}

}  // namespace tintavo
