// Filter set -> colour matrix, and the neutrality test. Pure functions, any thread.
// A matrix acts on the row vector [R, G, B, A, 1]; row 4 holds the addends.
#pragma once

#include <array>

#include "color_math/filter_set.hpp"

namespace tintavo {

using ColorMatrix = std::array<std::array<double, 5>, 5>;

struct Tone {
    double brightness;
    double contrast;
    double saturation;
};

[[nodiscard]] ColorMatrix identity_matrix();
// C = A * B: applying C to a pixel applies A first, then B.
[[nodiscard]] ColorMatrix multiply(const ColorMatrix& a, const ColorMatrix& b);

[[nodiscard]] ColorMatrix hue_matrix(double degrees);
[[nodiscard]] ColorMatrix saturation_matrix(double amount);
[[nodiscard]] ColorMatrix contrast_matrix(double amount);
[[nodiscard]] ColorMatrix brightness_matrix(double amount);
[[nodiscard]] ColorMatrix shadow_matrix(double amount);
[[nodiscard]] ColorMatrix color_pop_matrix(double amount);

// These read the fields they need in a fixed order; the first unreadable one throws ValueError.
// is_neutral stops at the first field that is not neutral.
[[nodiscard]] Tone effective_tone(const FilterSet& filters);
[[nodiscard]] ColorMatrix build_matrix(const FilterSet& filters);
[[nodiscard]] bool is_neutral(const FilterSet& filters);

}  // namespace tintavo
