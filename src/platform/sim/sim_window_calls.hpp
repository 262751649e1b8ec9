// The simulated WindowCalls: the program's calls on top-level windows act on the simulated
// desktop's windows (place, visibility, z-order, the foreground window). A window with a
// mirror (the real GTK window behind the panel's simulated one) follows them. Every call is
// logged. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim_control.hpp"
#include "platform/window_calls.hpp"

namespace tintavo::platform::sim {

class SimWindowCalls final : public WindowCalls {
  public:
    // The desktop must outlive this object.
    explicit SimWindowCalls(SimDesktop& desktop) : desktop_(desktop) {}

    CallOutcome set_process_dpi_awareness_context(std::intptr_t context) override;
    CallOutcome set_process_dpi_awareness(int awareness) override;
    CallOutcome set_process_dpi_aware() override;
    std::uintptr_t find_window(const WindowName& name) override;
    bool show_window(std::uintptr_t window, int command) override;
    bool set_foreground_window(std::uintptr_t window) override;
    bool set_window_pos(std::uintptr_t window, std::uintptr_t insert_after, int x, int y, int width,
                        int height, std::uint32_t flags) override;
    std::uintptr_t load_icon(const std::filesystem::path& file, int size) override;
    bool post_message(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) override;

    // --- the model ---

    // What the three DPI functions answer (all present and working by default).
    void set_dpi_outcomes(CallOutcome context, CallOutcome awareness, CallOutcome aware);
    void set_mirror(Hwnd window, PanelMirror* mirror);
    // The calls so far, such as "SetWindowPos 131088 0 170 65 940 590 64".
    [[nodiscard]] std::vector<std::string> calls() const;
    // The icons posted to each window with WM_SETICON: {ICON_BIG or ICON_SMALL: size}.
    [[nodiscard]] std::map<std::uintptr_t, int> icons(Hwnd window) const;

  private:
    void note(std::string call);
    PanelMirror* mirror(Hwnd window) const;

    SimDesktop& desktop_;
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    CallOutcome dpi_[3] = {CallOutcome::done, CallOutcome::done, CallOutcome::done};
    std::map<Hwnd, PanelMirror*> mirrors_;
    std::map<std::uintptr_t, int> icon_sizes_;  // icon handle -> size
    std::map<Hwnd, std::map<std::uintptr_t, int>> window_icons_;
    std::uintptr_t next_icon_ = 0x30001;
};

}  // namespace tintavo::platform::sim
