// Helpers shared by the parts of the simulated desktop; not for use outside sim/.
#pragma once

#include <array>
#include <cstdint>

#include "platform/sim/sim_desktop.hpp"

namespace tintavo::platform::sim {

// The one graphics adapter of the simulated desktop.
inline constexpr Luid ADAPTER{0x0000D1A5, 0};

// The vSyncFreq of a panel signal.
[[nodiscard]] Rational signal_vsync(const TargetMode& signal);
// DMDO_90 and DMDO_270 turn the desktop on its side.
[[nodiscard]] bool is_rotated(std::uint32_t orientation);

// Whether a mode-table row holds that desktop size: as listed, or turned for a monitor on its side.
[[nodiscard]] inline bool fits(const SimModeSize& row, std::uint32_t width, std::uint32_t height,
                               std::uint32_t orientation) {
    if (row.width == width && row.height == height) return true;
    return is_rotated(orientation) && row.width == height && row.height == width;
}

// The panel's own size in the desktop's orientation.
[[nodiscard]] inline std::pair<std::uint32_t, std::uint32_t> oriented_panel(const SimMonitor& m) {
    if (is_rotated(m.orientation)) return {m.panel.height, m.panel.width};
    return {m.panel.width, m.panel.height};
}

}  // namespace tintavo::platform::sim
