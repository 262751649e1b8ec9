/*
 * Builds the 5x5 matrix that applies a filter set to colours with channels from 0 to 1.
 * effective_tone first folds night and both saturations into a clamped brightness, contrast and
 * saturation; build_matrix then multiplies in one matrix per effect, each grown from the identity
 * so that alpha passes unchanged. is_neutral works apart from this on the raw fields, and also
 * tests motion blur and sharpen, which no matrix here carries.
 */
#include "color_math/color_math.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tintavo {

ColorMatrix identity_matrix() {
    ColorMatrix m{};
    for (int i = 0; i < 5; ++i) m[i][i] = 1.0;
    return m;
}

ColorMatrix multiply(const ColorMatrix& a, const ColorMatrix& b) {
    ColorMatrix c{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 5; ++k) sum += a[i][k] * b[k][j];
            c[i][j] = sum;
        }
    return c;
}

// Each column of the 3x3 part sums to 1 at any angle, so greys keep their value; 0 degrees gives
// the identity.
ColorMatrix hue_matrix(double degrees) {
    const double theta = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    ColorMatrix m = identity_matrix();
    m[0][0] = 0.213 + 0.787 * c - 0.213 * s;
    m[0][1] = 0.213 - 0.213 * c + 0.143 * s;
    m[0][2] = 0.213 - 0.213 * c - 0.787 * s;
    m[1][0] = 0.715 - 0.715 * c - 0.715 * s;
    m[1][1] = 0.715 + 0.285 * c + 0.140 * s;
    m[1][2] = 0.715 - 0.715 * c + 0.715 * s;
    m[2][0] = 0.072 - 0.072 * c + 0.928 * s;
    m[2][1] = 0.072 - 0.072 * c - 0.283 * s;
    m[2][2] = 0.072 + 0.928 * c + 0.072 * s;
    return m;
}

// Blends between the pixel's luma (amount 0) and the pixel itself (amount 1); above 1 it moves
// away from grey. At 0, pure red becomes 0.2126 in all three channels.
ColorMatrix saturation_matrix(double amount) {
    constexpr double weights[3] = {0.2126, 0.7152, 0.0722};
    const double inv = 1.0 - amount;
    ColorMatrix m = identity_matrix();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m[row][col] = weights[row] * inv + (row == col ? amount : 0.0);
    return m;
}

ColorMatrix contrast_matrix(double amount) {
    ColorMatrix m = identity_matrix();
    for (int i = 0; i < 3; ++i) {
        m[i][i] = amount;
        // Keeps 0.5 fixed: with amount 2 the addend is -0.5, so 0.75 becomes 1.0 and 0.5 stays.
        m[4][i] = (1.0 - amount) / 2.0;
    }
    return m;
}

ColorMatrix brightness_matrix(double amount) {
    ColorMatrix m = identity_matrix();
    for (int i = 0; i < 3; ++i) m[4][i] = amount;
    return m;
}

// Raises black to `lift` while white stays at 1. An amount of 1 is cut to 0.4, so 0.5 becomes 0.7.
ColorMatrix shadow_matrix(double amount) {
    const double lift = std::min(0.4, std::max(0.0, amount));
    ColorMatrix m = identity_matrix();
    for (int i = 0; i < 3; ++i) {
        m[i][i] = 1.0 - lift;
        m[4][i] = lift;
    }
    return m;
}

ColorMatrix color_pop_matrix(double amount) {
    const double p = std::min(1.0, std::max(0.0, amount));
    const double k[3] = {1.0 + 0.7 * p, 1.0 + 0.22 * p, 1.0 - 0.18 * p};
    ColorMatrix m = identity_matrix();
    for (int i = 0; i < 3; ++i) {
        m[i][i] = k[i];
        // Pivots on 0.5 like contrast, but per channel: at p = 1 red is scaled by 1.7 with addend
        // -0.35, blue by 0.82 with +0.09.
        m[4][i] = 0.5 * (1.0 - k[i]);
    }
    return m;
}

Tone effective_tone(const FilterSet& filters) {
    double b = filters.brightness.number();
    double k = filters.contrast.number();
    const double n = std::max(0.0, filters.night.number());
    double s = filters.saturation.number() * filters.visibility_saturation.number();
    s = std::max(0.0, std::min(2.5, s + 0.18 * n));
    // Uses the saturation already clamped: 2.0 adds 0.06, while 2.5 would add 0.09 and is held to
    // 0.07.
    if (s > 1.0) b += std::min(0.07, 0.06 * (s - 1.0));
    b += 0.05 * n;
    b = std::max(-0.65, std::min(0.65, b));
    k = std::max(0.45, std::min(2.2, k));
    return {b, k, s};
}

// The order matters, as these products do not commute: brightness comes after contrast and is not
// scaled by it, but shadow lift and colour pop do scale it.
ColorMatrix build_matrix(const FilterSet& filters) {
    const Tone tone = effective_tone(filters);
    const double hue = filters.hue.number();
    ColorMatrix m = hue_matrix(hue);
    m = multiply(m, saturation_matrix(tone.saturation));
    m = multiply(m, contrast_matrix(tone.contrast));
    m = multiply(m, brightness_matrix(tone.brightness));
    m = multiply(m, shadow_matrix(filters.shadow_lift.number()));
    m = multiply(m, color_pop_matrix(filters.color_pop.number()));
    return m;
}

bool is_neutral(const FilterSet& filters) {
    struct Check {
        FilterNumber FilterSet::*field;
        double neutral;
        double tolerance;
    };
    static constexpr Check checks[] = {
        {&FilterSet::brightness, 0.0, 0.001},  {&FilterSet::contrast, 1.0, 0.001},
        {&FilterSet::saturation, 1.0, 0.001},  {&FilterSet::hue, 0.0, 0.05},
        {&FilterSet::night, 0.0, 0.001},       {&FilterSet::visibility_saturation, 1.0, 0.001},
        {&FilterSet::motion_blur, 0.0, 0.008}, {&FilterSet::shadow_lift, 0.0, 0.008},
        {&FilterSet::sharpen, 0.0, 0.008},     {&FilterSet::color_pop, 0.0, 0.008},
    };
    for (const Check& check : checks) {
        const double value = (filters.*check.field).number();
        // Negated so that a NaN, which fails every comparison, counts as not neutral.
        if (!(std::abs(value - check.neutral) < check.tolerance)) return false;
    }
    return true;
}

}  // namespace tintavo
