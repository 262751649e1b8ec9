// What the program hands the colour engine on every change: the look, the crosshair and the
// switches that decide where and whether the colour shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "color_math/filter_set.hpp"
#include "platform/desktop.hpp"
#include "store/settings_values.hpp"

namespace tintavo::overlay {

// The compositor pass on the chosen monitor, or the Magnification API's full-screen colour
// effect on every monitor (compatibility mode).
enum class ColorMethod { monitor, screen };

// A bound game and the look it is shown with while it is in front.
struct GameLook {
    std::string process;               // the executable's file name in lower case, such as cs2.exe
    std::string name;                  // the look's name, for the status
    std::optional<FilterSet> filters;  // none: the current look stays
    std::optional<Crosshair> crosshair;  // a profile's own; none: the current crosshair
};

// A process whose window passed the game test, as the engine last saw it.
struct RecentGame {
    std::string process;
    std::string title;
    std::int64_t last_seen_ms = 0;  // milliseconds since 1970 (UTC)
};

// The game the last pass found in front.
struct FrontGame {
    platform::Hwnd hwnd = 0;
    std::string process;  // empty when its process could not be read
    bool bound = false;   // a binding names it
};

struct EngineFeed {
    FilterSet filters;
    Crosshair crosshair;
    bool engine_enabled = false;
    int hotkey_code = 0;     // the virtual-key code of the toggle hotkey; 0: none
    std::string monitor_id;  // empty: the primary monitor
    bool apply_with_game = false;
    ColorMethod color_method = ColorMethod::monitor;
    int next_look_code = 0;  // the keys that step the current look; 0: none
    int previous_look_code = 0;
    std::vector<GameLook> games;  // every binding, its look resolved
};

}  // namespace tintavo::overlay
