// The values the resolution switcher keeps between calls: the layout of the attached monitors
// before a stretch, and the saved native mode of the stretched monitor with that layout. The
// state file keeps them (src/store reads and writes them); here they are plain values.
//
// A stored value may hold what this release cannot read: a field that does not read as an
// integer counts as absent. Whatever a value was read from stays in `stored`, so that the
// fields the program leaves alone are written back in their stored form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_config.hpp"
#include "resolution/nv_scaling.hpp"

namespace tintavo::resolution {

inline constexpr std::size_t SIGNAL_SIZE = 48;

// A panel's target-mode timing as DisplayConfig reports it.
using Signal = platform::TargetMode;
static_assert(sizeof(Signal) == SIGNAL_SIZE);

// One monitor of a layout: its mode, place, path scaling, panel timing and NVIDIA display.
struct LayoutItem {
    std::optional<std::string> device;  // the display device name
    std::optional<long long> x;
    std::optional<long long> y;
    std::optional<long long> width;
    std::optional<long long> height;
    std::optional<long long> hz;
    std::optional<long long> bits;
    std::optional<long long> orientation;
    std::optional<long long> fixed;    // DMDFO_*
    std::optional<long long> scaling;  // DISPLAYCONFIG_SCALING_*; absent: left as it is
    std::optional<Signal> signal;
    std::optional<long long> nv_id;
    std::optional<NvDetail> nv_detail;
    // The compact JSON text the item was read from; empty for one made by the program.
    std::string stored;

    bool operator==(const LayoutItem&) const = default;
};

// In the order the display devices are reported.
using Layout = std::vector<LayoutItem>;

// The stretched monitor's own mode, and the layout of every monitor from before the stretch.
struct SavedMode {
    std::optional<std::string> device;
    std::optional<long long> width;
    std::optional<long long> height;
    std::optional<long long> hz;
    std::optional<long long> bits;
    std::optional<Layout> layout;  // absent: the stored value holds no list
    // False when a stored size or rate (of the mode or of a layout item) is there but does not
    // read as an integer: then nothing is restored from it.
    bool readable = true;
    // As for LayoutItem; the items keep their own.
    std::string stored;

    bool operator==(const SavedMode&) const = default;
};

// The value, or the fallback when it is absent or 0.
[[nodiscard]] inline long long nonzero_or(const std::optional<long long>& value,
                                          long long fallback) {
    return value && *value != 0 ? *value : fallback;
}

}  // namespace tintavo::resolution
