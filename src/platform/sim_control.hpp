// What a shell asks of the simulated desktop the Linux program runs on: the control panel's
// window on it (so the engine and the tests see the panel), and the /sim/ endpoints of the
// headless shell that let a test look at the desktop and change it. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/record.hpp"

namespace tintavo::platform {

// A real window that stands behind the panel's simulated one (the GTK window): the program's
// own calls on the panel reach it too. Calls come from any thread.
class PanelMirror {
  public:
    virtual ~PanelMirror() = default;
    virtual void show(int command) = 0;  // a ShowWindow command
    virtual void move(int x, int y) = 0;
    virtual void bring_forward() = 0;
};

class SimControl {
  public:
    virtual ~SimControl() = default;

    // Opens the control panel's top-level window, shown, at the top of the z-order; returns
    // its handle. `mirror`, when given, follows what the program does to that window.
    [[nodiscard]] virtual std::uintptr_t open_panel(std::string_view title, int x, int y, int width,
                                                    int height, PanelMirror* mirror) = 0;
    virtual void minimize_panel() = 0;
    // The panel's window moved (a real window mirrored on the desktop).
    virtual void move_panel(int x, int y) = 0;
    virtual void close_panel() = 0;

    // GET /sim/state.
    [[nodiscard]] virtual Record state() = 0;
    // POST /sim/foreground, /sim/key and /sim/monitors with their JSON bodies. Each throws
    // ValueError with a readable message for a body it cannot use, and then changes nothing.
    virtual void foreground(const Record& body) = 0;
    // {"vk": code, "down": bool}, or {"button": "left" | "right" | "middle" | "x1" | "x2",
    // "down": bool} for a mouse button.
    virtual void key(const Record& body) = 0;
    virtual void monitors(const Record& body) = 0;
    // POST /sim/tray: a click on the notification-area icon or an item of its menu.
    virtual void tray(const Record& body) = 0;
    // POST /sim/process-exit: {"pid": id} or {"process": "<file name>"} ends that process (or
    // every process of that file name), and its windows close with it.
    virtual void process_exit(const Record& body) = 0;
};

}  // namespace tintavo::platform
