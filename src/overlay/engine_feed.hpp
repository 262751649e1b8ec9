// What the program hands the colour engine on every change: the look, the crosshair and the
// switches that decide where and whether the colour shows.
#pragma once

#include <string>

#include "color_math/filter_set.hpp"
#include "store/settings_values.hpp"

namespace tintavo::overlay {

// The compositor pass on the chosen monitor, or the Magnification API's full-screen colour
// effect on every monitor (compatibility mode).
enum class ColorMethod { monitor, screen };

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
};

}  // namespace tintavo::overlay
