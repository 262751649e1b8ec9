/*
 * Checks the pure arithmetic behind the mode list: labels and ids, reduced aspect ratios and the
 * choice of a refresh rate.
 */
#include "resolution/mode_math.hpp"

#include <gtest/gtest.h>

namespace tintavo::resolution {
namespace {

TEST(ModeMath, Labels) {
    // The literals are split because a hex escape takes in every hex digit that follows, so \x97
    // would swallow the 1080.
    EXPECT_EQ(label(1440, 1080, 240),
              "1440\xC3\x97"
              "1080 \xC2\xB7 240 Hz");
    EXPECT_EQ(label(1440, 1080, 0),
              "1440\xC3\x97"
              "1080");
    EXPECT_EQ(mode_id(1152, 864), "1152x864");
    EXPECT_EQ(PRESETS[0].name,
              "1440\xC3\x97"
              "1080");
    EXPECT_EQ(PRESETS[2].id, "1280x1024");
}

TEST(ModeMath, Aspect) {
    using P = std::pair<long long, long long>;
    EXPECT_EQ(aspect(1440, 1080), (P{4, 3}));
    EXPECT_EQ(aspect(1280, 1024), (P{5, 4}));
    EXPECT_EQ(aspect(1280, 800), (P{8, 5}));
    EXPECT_EQ(aspect(1366, 768), (P{683, 384}));
    EXPECT_EQ(aspect(0, 0), (P{0, 0}));
    // The greatest common divisor of 0 and 5 is 5, which gives 0 and 1. With two zeros there is
    // nothing to divide by, so both stay 0.
    EXPECT_EQ(aspect(0, 5), (P{0, 1}));
}

TEST(ModeMath, PickHz) {
    struct Case {
        std::vector<long long> options;
        long long prefer;
        long long picked;
    };
    const Case cases[] = {
        {{60, 144, 240}, 165, 144},  // the highest below
        {{100, 120}, 60, 120},       // none below: the highest
        {{60, 75}, 75, 75},          // listed
        {{240, 60, 144}, 240, 240}, {{144, 60}, 100, 60}, {{60}, 0, 60},
    };
    for (const Case& c : cases) EXPECT_EQ(pick_hz(c.options, c.prefer), c.picked) << c.prefer;
}

}  // namespace
}  // namespace tintavo::resolution
