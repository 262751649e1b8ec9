// What the headless shell asks of a simulated desktop: the panel's own window on it, and the
// /sim/ endpoints that let a test look at the desktop and change it.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/record.hpp"

namespace tintavo::platform {

class SimControl {
  public:
    virtual ~SimControl() = default;

    // Opens the control panel's top-level window, shown and in front; returns its handle.
    [[nodiscard]] virtual std::uintptr_t open_panel(std::string_view title, int x, int y, int width,
                                                    int height) = 0;
    virtual void minimize_panel() = 0;
    virtual void close_panel() = 0;

    // GET /sim/state.
    [[nodiscard]] virtual Record state() = 0;
    // POST /sim/foreground, /sim/key and /sim/monitors with their JSON bodies. Each throws
    // ValueError with a readable message for a body it cannot use, and then changes nothing.
    virtual void foreground(const Record& body) = 0;
    virtual void key(const Record& body) = 0;
    virtual void monitors(const Record& body) = 0;
};

}  // namespace tintavo::platform
