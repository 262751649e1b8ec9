// The control panel's own window: its native handle, bringing it forward with the rescue of a
// window left off-screen, its rectangle, and its icon.
#pragma once

#include <filesystem>
#include <optional>

#include "main/app_log.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/shell.hpp"
#include "platform/windows.hpp"

namespace tintavo {

// A window's corner and size.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowRect&) const = default;
};

// The shells give the panel's window the class of platform::PANEL_WINDOW.
inline constexpr const char* WINDOW_TITLE = "Tintavo";
static_assert(platform::PANEL_WINDOW.title == WINDOW_TITLE);

class PanelWindow {
  public:
    // `bundle` is the resource folder (assets/logo.ico lives there).
    PanelWindow(platform::Windows& calls, platform::Desktop& desktop, platform::Files& files,
                AppLog& log, std::filesystem::path bundle)
        : calls_(calls), desktop_(desktop), files_(files), log_(log), bundle_(std::move(bundle)) {}

    // The shell's handle of its window, 0 when the shell cannot report one.
    [[nodiscard]] platform::Hwnd native_hwnd(const platform::ShellWindow& window) const;
    // Moves a window that is off-screen (under 200 pixels either way, or more than 40 pixels
    // over any edge of the virtual screen) to the centre of the primary screen with its size
    // kept, then shows it and brings it to the front. 0 does nothing.
    void bring_window_forward(platform::Hwnd hwnd);
    // Nothing for 0 or a rectangle that cannot be read.
    [[nodiscard]] std::optional<WindowRect> window_rect(platform::Hwnd hwnd);
    // Sets the icon from assets/logo.ico through the shell (a refusal is logged as "icon: ...")
    // and, with a handle, as the window's big and small icon.
    void apply_window_icon(platform::ShellWindow& window, platform::Hwnd hwnd);

  private:
    platform::Windows& calls_;
    platform::Desktop& desktop_;
    platform::Files& files_;
    AppLog& log_;
    std::filesystem::path bundle_;
};

}  // namespace tintavo
