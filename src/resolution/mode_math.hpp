// The stretched presets and the small pure rules of the mode list: labels, aspect ratios and
// the choice of a refresh rate.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tintavo::resolution {

struct Preset {
    std::string_view id;    // "1440x1080"
    std::string_view name;  // "1440×1080"
    int width;
    int height;
};

inline constexpr std::array<Preset, 4> PRESETS = {{
    {"1440x1080", "1440\u00d71080", 1440, 1080},
    {"1280x960", "1280\u00d7960", 1280, 960},
    {"1280x1024", "1280\u00d71024", 1280, 1024},
    {"1024x768", "1024\u00d7768", 1024, 768},
}};

// One size of a monitor's mode table and its refresh rates, each once, in the order met.
struct ModeSize {
    long long width = 0;
    long long height = 0;
    std::vector<long long> rates;
};
// Sizes in the order first met.
using ModeTable = std::vector<ModeSize>;

// The rates listed for a size; empty when the table lacks it.
[[nodiscard]] std::vector<long long> rates_for(const ModeTable& table, long long width,
                                               long long height);

// "1440×1080", followed by " · 240 Hz" when the rate is not 0.
[[nodiscard]] std::string label(long long width, long long height, long long rate);
// Both sides divided by their greatest common divisor; (0, 0) stays (0, 0).
[[nodiscard]] std::pair<long long, long long> aspect(long long width, long long height);
// Over a non-empty list: the preferred rate when listed, else the highest below it, else the
// highest listed.
[[nodiscard]] long long pick_hz(const std::vector<long long>& options, long long prefer);

// A mode id for a size: "1440x1080"; and its name: "1440×1080".
[[nodiscard]] std::string mode_id(long long width, long long height);
[[nodiscard]] std::string mode_name(long long width, long long height);

}  // namespace tintavo::resolution
