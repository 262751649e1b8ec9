// Fixed data of the settings store: the neutral filter set, the crosshair defaults and the
// five built-in looks.
#pragma once

#include <array>
#include <string_view>

#include "support/record.hpp"

namespace tintavo {

// A fresh copy of the filter set that changes nothing (the built-in look "Custom").
[[nodiscard]] Record neutral_filters();

extern const Record DEFAULT_CROSSHAIR;
// id, name, kind, filters of each built-in look, in the order the panel shows them.
extern const Record BUILTIN_PROFILES;

// Keys whose values the colour engine and the reticle read as numbers.
inline constexpr std::array<std::string_view, 10> NUMERIC_FILTER_KEYS = {
    "brightness",           "contrast",   "saturation", "hue",     "night",
    "visibilitySaturation", "motionBlur", "shadowLift", "sharpen", "colorPop"};
inline constexpr std::array<std::string_view, 4> NUMERIC_CROSSHAIR_KEYS = {"size", "thickness",
                                                                           "gap", "opacity"};

// The record with every numeric key of `defaults` that holds a value not readable as a number
// set back to its default; other keys stay as they are. A non-object is returned unchanged.
[[nodiscard]] Record repair_filters(Record filters);
[[nodiscard]] Record repair_crosshair(Record crosshair);

}  // namespace tintavo
