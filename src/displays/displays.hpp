// The monitor list, the primary monitor and the test for a game in front. Nothing is cached:
// every call asks the desktop afresh. The functions keep no state and may be called from any
// thread at once (the desktop seam is thread-safe).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/windows.hpp"

namespace tintavo::displays {

// One monitor. `id` is its display device name (such as \\.\DISPLAY1), the program's monitor id
// everywhere; the rectangle is the whole monitor in virtual-screen pixels.
struct Monitor {
    std::string id;
    std::string label;  // "Display 1 · 1920×1080 · Primary"
    bool primary = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Executable names (lower case) whose foreground window is never a game.
inline constexpr std::array<std::string_view, 20> SKIP_PROCESSES = {
    "explorer.exe",
    "dwm.exe",
    "lockapp.exe",
    "searchhost.exe",
    "shellexperiencehost.exe",
    "startmenuexperiencehost.exe",
    "textinputhost.exe",
    "systemsettings.exe",
    "applicationframehost.exe",
    "cmd.exe",
    "powershell.exe",
    "windowsterminal.exe",
    "chrome.exe",
    "msedge.exe",
    "firefox.exe",
    "discord.exe",
    "code.exe",
    "cursor.exe",
    "tintavo.exe",
    "glasmere.exe",
};

// Every monitor whose information can be read, primary first, then by id in character order.
[[nodiscard]] std::vector<Monitor> list_monitors(platform::Desktop& desktop);
// The primary monitor's id; the first monitor's when none is primary; "" when there is none.
[[nodiscard]] std::string primary_id(platform::Desktop& desktop);
// Whether the window in front looks like a game: not the control panel (our_hwnd, 0 for none),
// not a known non-game process, larger than 500x400 and covering at least 72% of a monitor.
[[nodiscard]] bool foreground_is_game(platform::Windows& windows, platform::Desktop& desktop,
                                      platform::Hwnd our_hwnd);

// The window in front when it passes the game test, and its process's file name in lower case
// (empty when the process cannot be opened or its path read).
struct GameWindow {
    platform::Hwnd hwnd = 0;
    std::string process;
};
// The game test of foreground_is_game, naming the game it finds.
[[nodiscard]] std::optional<GameWindow> game_in_front(platform::Windows& windows,
                                                      platform::Desktop& desktop,
                                                      platform::Hwnd our_hwnd);
// The file name of an image path: after the last backslash (forward slashes count as
// backslashes), in lower case.
[[nodiscard]] std::string file_name_lower(std::string_view path);

}  // namespace tintavo::displays
