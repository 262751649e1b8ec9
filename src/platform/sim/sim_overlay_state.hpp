// What the simulated desktop shows of the overlay windows, in the records of /sim/state:
// the window list, the colour layer (its window's place and the matrix compiled into the
// brush on its sprite), the trail window and the full-screen colour effect.
#pragma once

#include "platform/sim/sim_magnifier.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "support/record.hpp"

namespace tintavo::platform::sim {

// [{"hwnd", "class", "title", "x", "y", "width", "height", "shown", "topmost"}], top first.
[[nodiscard]] Record windows_json(const SimWindows& windows);
// {"shown", "rect": [x, y, w, h] or null, "matrix": [20 numbers] or null, "brushBuilds"}.
[[nodiscard]] Record color_layer_json(const SimWindows& windows, const SimWinRt& winrt);
// {"shown"}.
[[nodiscard]] Record trail_json(const SimWindows& windows);
// {"matrix": the 25 values of the full-screen colour effect in force, or null for none or the
// identity}.
[[nodiscard]] Record full_screen_json(const SimMagnifier* magnifier);

}  // namespace tintavo::platform::sim
