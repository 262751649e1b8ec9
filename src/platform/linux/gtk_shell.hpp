// The Linux control panel window: GTK 3 with a WebKitGTK web view.
//
// The page talks through two script message handlers: "tintavo" takes {id, method, params}
// and is answered by running window.bridge.resolve({id, result} or {id, error}); "tintavoDrag"
// starts moving the window from the mouse press that began on a drag region the page marks.
// Calls run on worker threads and may overlap. Only the bundled page is shown and answered:
// navigation elsewhere is refused, and links to web addresses open in the user's browser.
#pragma once

#include <memory>

#include "platform/shell.hpp"
#include "platform/sim_control.hpp"

namespace tintavo::platform::linux_backend {

struct GtkShellOptions {
    SimControl* sim = nullptr;  // mirrors the panel on the simulated desktop when given
};

// Whether GTK can open the display (DISPLAY or WAYLAND_DISPLAY set and reachable). Call it
// from the thread that will run the shell.
[[nodiscard]] bool gtk_display_available();

// Needs gtk_display_available() to have been true.
[[nodiscard]] std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

}  // namespace tintavo::platform::linux_backend
