// The engine's decisions, as pure functions over one pass's snapshot: whether the colour is
// wanted, where it goes, how long the engine pauses and which status it publishes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "displays/displays.hpp"
#include "overlay/engine_feed.hpp"

namespace tintavo::overlay {

// Pauses after a pass: with motion blur on, with only sharpen on, for plain colour, and when
// the colour is hidden or the engine has failed.
inline constexpr std::chrono::microseconds BLUR_PAUSE{1000};
inline constexpr std::chrono::microseconds SHARPEN_PAUSE{20000};
inline constexpr std::chrono::microseconds COLOR_PAUSE{50000};
inline constexpr std::chrono::microseconds IDLE_PAUSE{250000};
// The longest pause while the crosshair's hold key is watched.
inline constexpr std::chrono::microseconds HOLD_PAUSE{16000};

// motionBlur and sharpen at this amount or more run the trail.
inline constexpr double TRAIL_THRESHOLD = 0.04;

inline constexpr std::string_view ERROR_PREFIX = "Color engine error: ";
inline constexpr std::string_view SCREEN_STATUS = "On all displays (compatibility mode)";
inline constexpr std::string_view SCREEN_UNAVAILABLE = "compatibility mode is unavailable";

// "screen" gives screen; any other text gives monitor.
[[nodiscard]] ColorMethod color_method_from(std::string_view text);
[[nodiscard]] std::string_view color_method_name(ColorMethod method);

// The code the engine polls for a stored virtual-key code: 0 (no hotkey) outside 1..0xFFFF.
[[nodiscard]] int hotkey_code(long long vk);
// The code the engine polls for the crosshair's hold key: 0 (off) outside 1..254.
[[nodiscard]] int hold_key_code(long long vk);

// What one pass sees: the feed and the control panel's window.
struct Feed : EngineFeed {
    platform::Hwnd panel = 0;
};

// Engine on, the filter set not neutral, a device known, and a game or the panel in front when
// the colour waits for a game; tested left to right, so is_neutral runs only for an engine
// that is on.
[[nodiscard]] bool wants_color(const Feed& feed, std::string_view device, bool game,
                               bool panel_focused);

// The monitor whose id is device; else the last primary monitor in list order; else none.
[[nodiscard]] std::optional<displays::Monitor> find_monitor(
    const std::vector<displays::Monitor>& monitors, std::string_view device);

// "On " and the label's part before the first " · " of the monitor find_monitor gives, or
// "On screen" when it gives none.
[[nodiscard]] std::string monitor_status(const std::vector<displays::Monitor>& monitors,
                                         std::string_view device);

// The pause after a pass that shows the colour.
[[nodiscard]] std::chrono::microseconds show_pause(double blur, double sharpen);

// The status of a pass that hides the colour.
[[nodiscard]] std::string hidden_status(const Feed& feed);

// The binding of the game in front (by its process's file name), or null.
[[nodiscard]] const GameLook* bound_game(const Feed& feed,
                                         const std::optional<displays::GameWindow>& front);
// The feed with the game's look in place of the current one (its filters and, for a profile,
// its crosshair); the feed itself when the game has no look of its own.
[[nodiscard]] Feed with_game_look(const Feed& feed, const GameLook* game);
// What the status adds while a game's look is shown: " · <look name> for <process>".
[[nodiscard]] std::string game_look_note(const GameLook* game);
// Puts `seen` first in the list of recent games, drops an older entry of the same process and
// keeps at most `limit`.
void note_recent_game(std::vector<RecentGame>& recent, RecentGame seen, std::size_t limit);

// The status while compatibility mode cannot start: `fallen_from` is the failure that switched
// the engine to it ("Color engine error: ..."), empty when the user chose it.
[[nodiscard]] std::string screen_unavailable_status(std::string_view fallen_from);

}  // namespace tintavo::overlay
