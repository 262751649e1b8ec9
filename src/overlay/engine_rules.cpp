/*
 * Turns one snapshot of the engine's input into small decisions: show or hide the colour, which
 * monitor, how long to pause, what text to report and which game's look applies. bound_game picks
 * the entry for the game in front; with_game_look and game_look_note then take that pointer and
 * treat null as no look. Apart from note_recent_game, which edits the caller's list, nothing
 * passed in is changed.
 */
#include "overlay/engine_rules.hpp"

#include "color_math/color_math.hpp"
#include "store/store.hpp"

namespace tintavo::overlay {

int hotkey_code(long long vk) { return key_code(vk); }

bool wants_color(const Feed& feed, std::string_view device, bool game, bool panel_focused) {
    return feed.engine_enabled && !is_neutral(feed.filters) && !device.empty() &&
           (game || panel_focused || !feed.apply_with_game);
}

std::optional<displays::Monitor> find_monitor(const std::vector<displays::Monitor>& monitors,
                                              std::string_view device) {
    for (const auto& monitor : monitors) {
        if (monitor.id == device) return monitor;
    }
    std::optional<displays::Monitor> primary;
    for (const auto& monitor : monitors) {
        if (monitor.primary) primary = monitor;
    }
    return primary;
}

std::string monitor_status(const std::vector<displays::Monitor>& monitors,
                           std::string_view device) {
    const auto monitor = find_monitor(monitors, device);
    if (!monitor) return "On screen";
    const std::string_view label = monitor->label;
    // Without a separator find gives npos and the whole label stays; "Display 1 · 1920x1080" gives
    // "On Display 1".
    return "On " + std::string(label.substr(0, label.find(" \u00b7 ")));
}

std::chrono::microseconds show_pause(double blur, double sharpen) {
    // Blur is tested first because it has the shortest pause: blur 0.04 with sharpen 1 gives 1 ms,
    // blur 0.03 with sharpen 0.04 gives 20 ms.
    if (blur >= TRAIL_THRESHOLD) return BLUR_PAUSE;
    if (sharpen >= TRAIL_THRESHOLD) return SHARPEN_PAUSE;
    return COLOR_PAUSE;
}

ColorMethod color_method_from(std::string_view text) {
    return text == "screen" ? ColorMethod::screen : ColorMethod::monitor;
}

std::string_view color_method_name(ColorMethod method) {
    return method == ColorMethod::screen ? "screen" : "monitor";
}

std::string screen_unavailable_status(std::string_view fallen_from) {
    if (fallen_from.empty()) {
        return std::string(ERROR_PREFIX) + "Compatibility mode is unavailable on this system";
    }
    return std::string(fallen_from) + "; " + std::string(SCREEN_UNAVAILABLE) + " too";
}

std::string hidden_status(const Feed& feed) {
    if (feed.apply_with_game && feed.engine_enabled && !is_neutral(feed.filters)) {
        return "Waiting for a game";
    }
    if (!feed.engine_enabled) return "Off";
    return "Idle";
}

int hold_key_code(long long vk) {
    // Keys and mouse buttons alike have codes below 255.
    if (vk <= 0 || vk > 254) return 0;
    // The range check comes before this narrowing, so 4294967297 gives 0 instead of wrapping to 1.
    return static_cast<int>(vk);
}

// The result points into feed.games, so it holds only while that list stays unchanged. The first
// of several entries for one process wins.
const GameLook* bound_game(const Feed& feed, const std::optional<displays::GameWindow>& front) {
    if (!front || front->process.empty()) return nullptr;
    for (const GameLook& game : feed.games)
        if (game.process == front->process) return &game;
    return nullptr;
}

Feed with_game_look(const Feed& feed, const GameLook* game) {
    Feed shown = feed;
    // The filters gate the whole look: an entry with a crosshair but no filters changes nothing.
    if (game == nullptr || !game->filters) return shown;
    shown.filters = *game->filters;
    if (game->crosshair) shown.crosshair = *game->crosshair;
    return shown;
}

std::string game_look_note(const GameLook* game) {
    if (game == nullptr || !game->filters) return {};
    return " \u00b7 " + game->name + " for " + game->process;
}

void note_recent_game(std::vector<RecentGame>& recent, RecentGame seen, std::size_t limit) {
    // Must run before seen is moved from, because the test reads its process.
    std::erase_if(recent, [&](const RecentGame& r) { return r.process == seen.process; });
    recent.insert(recent.begin(), std::move(seen));
    if (recent.size() > limit) recent.resize(limit);
}

}  // namespace tintavo::overlay
