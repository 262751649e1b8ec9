// The notification-area icon beside the GTK window: a StatusNotifierItem through Ayatana's
// application indicator library, with the same menu as on Windows. Where no StatusNotifierItem
// host runs (many desktops, a bare X server) it still registers, so a host that starts later
// shows it; show() then says false.
//
// Threads: show, remove and the destructor on the GTK thread (the window shell's UI thread);
// update and menu_changed from any thread (carried to the GTK thread).
#pragma once

#include <memory>

#include "platform/tray.hpp"

namespace tintavo::platform::linux_backend {

// Needs GTK to be initialised (gtk_display_available() true).
[[nodiscard]] std::unique_ptr<Tray> make_indicator_tray();

}  // namespace tintavo::platform::linux_backend
