// The simulated desktop as the shells see it: the control panel's window on it, and the
// /sim/ endpoints of the headless shell (the desktop's state, the window in front, keys and
// monitors). All the parts must outlive it. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/sha256.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_magnifier.hpp"
#include "platform/sim/sim_registry.hpp"
#include "platform/sim/sim_tray.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "platform/sim_control.hpp"

namespace tintavo::platform::sim {

struct SimParts {
    SimDesktop& desktop;
    SimRegistry& registry;
    SimKeyboard& keyboard;
    SimWindows& windows;
    SimWinRt& winrt;
    // SHA-256 of the crosshair's picture comes from the platform's library.
    std::function<std::unique_ptr<Sha256>()> make_sha256;
    // What the full-screen colour effect shows; none: nothing.
    const SimMagnifier* magnifier = nullptr;
    // The notification area; none: the icon is never shown.
    SimTray* tray = nullptr;
};

class SimBridge final : public SimControl {
  public:
    explicit SimBridge(SimParts parts) : parts_(parts) {}

    std::uintptr_t open_panel(std::string_view title, int x, int y, int width, int height,
                              PanelMirror* mirror) override;
    void minimize_panel() override;
    void move_panel(int x, int y) override;
    void close_panel() override;

    Record state() override;
    void foreground(const Record& body) override;
    void key(const Record& body) override;
    void monitors(const Record& body) override;
    void tray(const Record& body) override;
    void process_exit(const Record& body) override;

    [[nodiscard]] Hwnd panel() const;

  private:
    [[nodiscard]] Record crosshair() const;

    SimParts parts_;
    mutable std::mutex lock_;
    Hwnd panel_ = 0;
};

}  // namespace tintavo::platform::sim
