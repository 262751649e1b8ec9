// The control panel's own window: its native handle, bringing it forward with the rescue of a
// window left off-screen, its rectangle, and its icon.
#pragma once

#include <filesystem>
#include <optional>

#include "main/app_log.hpp"
#include "platform/desktop.hpp"
#include "platform/shell.hpp"
#include "platform/system.hpp"
#include "platform/windows.hpp"
#include "support/record.hpp"

namespace tintavo {

// The shells give the panel's window the class of platform::PANEL_WINDOW.
inline constexpr const char* WINDOW_TITLE = "Tintavo";
static_assert(platform::PANEL_WINDOW.title == WINDOW_TITLE);

class PanelWindow {
  public:
    // `bundle` is the resource folder (assets/logo.ico lives there).
    PanelWindow(platform::Windows& calls, platform::Desktop& desktop, platform::System& system,
                AppLog& log, std::filesystem::path bundle)
        : calls_(calls),
          desktop_(desktop),
          system_(system),
          log_(log),
          bundle_(std::move(bundle)) {}

    // The shell's handle of its window, 0 when the shell cannot report one.
    [[nodiscard]] platform::Hwnd _native_hwnd(const platform::ShellWindow& window) const;
    // Moves a window that is off-screen (under 200 pixels either way, or more than 40 pixels
    // over any edge of the virtual screen) to the centre of the primary screen with its size
    // kept, then shows it and brings it to the front. 0 does nothing.
    void _bring_window_forward(platform::Hwnd hwnd);
    // {x, y, width, height}, or nothing for 0 or a rectangle that cannot be read.
    [[nodiscard]] std::optional<Record> _window_rect(platform::Hwnd hwnd);
    // Sets the icon from assets/logo.ico through the shell (a refusal is logged as "icon: ...")
    // and, with a handle, as the window's big and small icon.
    void _apply_window_icon(platform::ShellWindow& window, platform::Hwnd hwnd);

    [[nodiscard]] platform::Windows& calls() { return calls_; }

  private:
    platform::Windows& calls_;
    platform::Desktop& desktop_;
    platform::System& system_;
    AppLog& log_;
    std::filesystem::path bundle_;
};

}  // namespace tintavo
