/*
 * Checks the color arithmetic in stages: filter_set_from reads a record into a FilterSet,
 * effective_tone folds its settings into one brightness, contrast and saturation, and build_matrix
 * makes a 5x5 matrix of the set. Test records mostly pass through neutral_with, which lays a few
 * changes over a full neutral set, and map_color applies a finished matrix to one color. Colors
 * are row vectors, so rows 0 to 2 belong to the inputs and row 4 holds the offsets added to the
 * outputs.
 */
#include "color_math/color_math.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "store/settings_values.hpp"

namespace tintavo {
namespace {

using Rgb = std::array<double, 3>;

// The neutral set with the changes, read as the engine reads its feed.
FilterSet neutral_with(const Record& changes) {
    Record f = {{"brightness", 0.0}, {"contrast", 1.0},   {"saturation", 1.0},
                {"hue", 0.0},        {"night", 0.0},      {"visibilitySaturation", 1.0},
                {"holo", false},     {"motionBlur", 0.0}, {"shadowLift", 0.0},
                {"sharpen", 0.0},    {"colorPop", 0.0}};
    // Values are copied unchecked, so text or null replaces a neutral default and reaches
    // filter_set_from as given. An empty or null record leaves the defaults standing.
    for (auto it = changes.begin(); it != changes.end(); ++it) f[it.key()] = it.value();
    return filter_set_from(f);
}

Rgb map_color(const ColorMatrix& m, Rgb c) {
    Rgb out{};
    // Alpha's row is left out because its color entries are zero, as a later test checks. Nothing
    // is clamped: white at contrast 1.8 comes out as 1.4.
    for (int j = 0; j < 3; ++j) out[j] = c[0] * m[0][j] + c[1] * m[1][j] + c[2] * m[2][j] + m[4][j];
    return out;
}

TEST(ColorMath, WorkedExampleToFourPlaces) {
    const FilterSet f = neutral_with({{"brightness", 0.04},
                                      {"contrast", 1.18},
                                      {"saturation", 1.4},
                                      {"hue", -14},
                                      {"night", 1.85},
                                      {"visibilitySaturation", 1.2}});
    const Tone tone = effective_tone(f);
    // The figure fits 0.04 + 1.85 * 0.0608 + 0.68 * 0.06, where 0.68 is the boost 1.4 * 1.2 - 1.
    // Saturation likewise fits 1.68 + 1.85 * 0.18. The same night factors give the 0.0912 and 1.27
    // expected at night 1.5.
    EXPECT_NEAR(tone.brightness, 0.19328, 1e-9);
    EXPECT_NEAR(tone.contrast, 1.18, 1e-12);
    EXPECT_NEAR(tone.saturation, 2.013, 1e-9);
    // The offset is brightness plus the contrast pivot: 0.19328 + 0.5 * (1 - 1.18) = 0.10328. Each
    // color column sums to 1.18 within rounding, which keeps greys grey.
    const double expected[5][5] = {{2.1881, -0.3212, 0.2132, 0, 0},
                                   {-0.3937, 1.4198, -1.2154, 0, 0},
                                   {-0.6145, 0.0814, 2.1822, 0, 0},
                                   {0, 0, 0, 1, 0},
                                   {0.1033, 0.1033, 0.1033, 0, 1}};
    const ColorMatrix m = build_matrix(f);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(std::round(m[i][j] * 1e4) / 1e4, expected[i][j]) << i << "," << j;
}

struct NeutralCase {
    const char* name;
    Record changes;
    bool neutral;
};

// Neutral is stricter than "builds the identity": night -1 counts as a change here, yet gives the
// identity matrix in MatrixMapsColors.
TEST(ColorMath, NeutralityThresholds) {
    const NeutralCase cases[] = {
        {"neutral set", Record::object(), true},
        {"holo ignored", {{"holo", true}}, true},
        {"hue 0.04", {{"hue", 0.04}}, true},
        {"hue 0.05", {{"hue", 0.05}}, false},
        {"brightness 0.0009", {{"brightness", 0.0009}}, true},
        {"brightness 0.001", {{"brightness", 0.001}}, false},
        {"night -1", {{"night", -1}}, false},
        {"motionBlur 0.4", {{"motionBlur", 0.4}}, false},
        {"motionBlur 0.007", {{"motionBlur", 0.007}}, true},
        {"shadowLift 0.2", {{"shadowLift", 0.2}}, false},
        {"sharpen 0.4", {{"sharpen", 0.4}}, false},
        {"colorPop 0.4", {{"colorPop", 0.4}}, false},
        {"visibilitySaturation 1.002", {{"visibilitySaturation", 1.002}}, false},
        {"numeric text", {{"contrast", " 1.0 "}}, true},
        {"empty record", Record(), true},
    };
    for (const auto& c : cases) {
        // The null record marks the case that reads an empty object, so it tests the defaults of
        // filter_set_from and not those written out in neutral_with.
        const FilterSet f = c.changes.is_null() && std::string(c.name) == "empty record"
                                ? filter_set_from(Record::object())
                                : neutral_with(c.changes);
        EXPECT_EQ(is_neutral(f), c.neutral) << c.name;
    }
}

struct MapCase {
    const char* name;
    Record changes;
    Rgb in;
    Rgb out;
    double tolerance;
};

// The wide tolerance goes with results given to three places. In "saturation grass" the luma is
// 0.5231, so red becomes 0.5231 + 1.6 * (0.3 - 0.5231) = 0.166, and the 0.6 boost adds 0.036 of
// brightness, giving 0.202.
TEST(ColorMath, MatrixMapsColors) {
    const MapCase cases[] = {
        {"identity", Record::object(), {0.2, 0.4, 0.6}, {0.2, 0.4, 0.6}, 1e-12},
        {"night -1 is identity", {{"night", -1}}, {0.2, 0.4, 0.6}, {0.2, 0.4, 0.6}, 1e-12},
        {"brightness lifts black", {{"brightness", 0.25}}, {0, 0, 0}, {0.25, 0.25, 0.25}, 1e-12},
        {"contrast pivot", {{"contrast", 1.8}}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, 1e-12},
        {"contrast white", {{"contrast", 1.8}}, {1, 1, 1}, {1.4, 1.4, 1.4}, 1e-12},
        {"saturation 0 red", {{"saturation", 0}}, {1, 0, 0}, {0.2126, 0.2126, 0.2126}, 1e-12},
        {"night lifts black", {{"night", 1.5}}, {0, 0, 0}, {0.0912, 0.0912, 0.0912}, 1e-9},
        {"shadow black", {{"shadowLift", 0.2}}, {0, 0, 0}, {0.2, 0.2, 0.2}, 1e-12},
        {"shadow white", {{"shadowLift", 0.2}}, {1, 1, 1}, {1, 1, 1}, 1e-12},
        {"pop grey", {{"colorPop", 1}}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, 1e-12},
        {"pop red", {{"colorPop", 1}}, {1, 0, 0}, {1.35, -0.11, 0.09}, 1e-12},
        {"pop blue", {{"colorPop", 1}}, {0, 0, 1}, {-0.35, -0.11, 0.91}, 1e-12},
        {"saturation grass", {{"saturation", 1.6}}, {0.3, 0.62, 0.22}, {0.202, 0.714, 0.074}, 6e-4},
        {"hue 50", {{"hue", 50}}, {0.2, 0.35, 0.85}, {0.635, 0.227, 0.791}, 6e-4},
    };
    for (const auto& c : cases) {
        const Rgb got = map_color(build_matrix(neutral_with(c.changes)), c.in);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(got[j], c.out[j], c.tolerance) << c.name << " " << j;
    }
}

TEST(ColorMath, ClampsBuildLikeTheirLimits) {
    const std::pair<Record, Record> same[] = {
        {{{"contrast", 3}}, {{"contrast", 2.2}}},
        {{{"contrast", 0.2}}, {{"contrast", 0.45}}},
        {{{"brightness", 1}}, {{"brightness", 0.65}}},
        {{{"shadowLift", 0.6}}, {{"shadowLift", 0.4}}},
        {{{"shadowLift", -1}}, {{"shadowLift", 0}}},
        {{{"colorPop", 7}}, {{"colorPop", 1}}},
    };
    // Equality is exact, so a value past its limit must be cut back before it enters the
    // arithmetic.
    for (const auto& [a, b] : same)
        EXPECT_EQ(build_matrix(neutral_with(a)), build_matrix(neutral_with(b))) << a.dump();

    const Tone capped =
        effective_tone(neutral_with({{"saturation", 2}, {"visibilitySaturation", 2}}));
    // 2 * 2 would be 4. The brightness of 0.07 comes from the saturation boost alone, since
    // brightness and night are both 0.
    EXPECT_DOUBLE_EQ(capped.saturation, 2.5);
    EXPECT_DOUBLE_EQ(capped.brightness, 0.07);

    const Tone night = effective_tone(neutral_with({{"night", 1.5}}));
    EXPECT_NEAR(night.brightness, 0.0912, 1e-12);
    EXPECT_NEAR(night.contrast, 1.0, 1e-12);
    EXPECT_NEAR(night.saturation, 1.27, 1e-12);
}

TEST(ColorMath, GreysStayGreyAndAlphaPassesThrough) {
    // 22.5 is exact in binary, so the loop reaches 360 without drift and covers both full turns.
    for (double hue = -360; hue <= 360; hue += 22.5) {
        const ColorMatrix m =
            build_matrix(neutral_with({{"hue", hue}, {"saturation", 1.7}, {"contrast", 1.3}}));
        const Rgb grey = map_color(m, {0.3, 0.3, 0.3});
        EXPECT_NEAR(grey[0], grey[1], 1e-12) << hue;
        EXPECT_NEAR(grey[1], grey[2], 1e-12) << hue;
        const double row3[5] = {0, 0, 0, 1, 0};
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(m[3][j], row3[j]);
            EXPECT_EQ(m[j][4], j == 4 ? 1.0 : 0.0);
        }
    }
}

// A key that is present but null is an error, while an absent key takes its default.
TEST(ColorMath, UnreadableFieldFailsAndMissingFieldsDefault) {
    EXPECT_THROW((void)build_matrix(neutral_with({{"contrast", "strong"}})), ValueError);
    EXPECT_THROW((void)is_neutral(neutral_with({{"hue", nullptr}})), ValueError);
    EXPECT_EQ(build_matrix(filter_set_from(Record::object())), identity_matrix());
    EXPECT_EQ(build_matrix(filter_set_from({{"brightness", true}})),
              build_matrix(filter_set_from({{"brightness", 1}})));
}

}  // namespace
}  // namespace tintavo
