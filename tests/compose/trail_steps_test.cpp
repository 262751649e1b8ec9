// The trail's single steps run whole-picture through its kernels (trail_steps.hpp), held
// against what they are described by and against the steps as written (reference.hpp).
#include "compose/trail_steps.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "compose/pixel_kernels.hpp"
#include "compose/reference.hpp"
#include "compose/scenes.hpp"

namespace tintavo::compose {
namespace {

// `flow` gives minus the displacement, so the signs are easy to mix up. Moving the view 39 columns
// left, from 120 to 81, puts the same content 39 pixels further right, which reads as -39. Moving
// the view 26 rows down lifts the content by 26, which reads as +26.
TEST(Flow, APanByThreeStepsGivesMinusThreeSteps) {
    const cv::Mat canvas = scenes::canvas(900, 500);
    const cv::Mat a = scenes::view(canvas, 120, 70, 640, 360);
    const int step = 640 / 48;                                             // 13
    const cv::Mat b = scenes::view(canvas, 120 - 3 * step, 70, 640, 360);  // content moves right
    EXPECT_EQ(steps::flow(a, b), cv::Point(-3 * step, 0));
    const cv::Mat c = scenes::view(canvas, 120, 70 + 2 * step, 640, 360);  // content moves up
    EXPECT_EQ(steps::flow(a, c), cv::Point(0, 2 * step));
    EXPECT_EQ(steps::flow(a, a), cv::Point(0, 0));
}

TEST(Flow, AMovePastHalfTheSampledWidthWrapsToTheOtherSign) {
    // 624 columns sample to 48 every 13: a roll by whole steps rolls the samples exactly.
    const cv::Mat a = scenes::view(scenes::canvas(700, 300), 0, 0, 624, 240);
    // With 48 samples across, 3 and 23 samples are both less than half a turn, so the sign still
    // tells the true direction.
    EXPECT_EQ(steps::flow(a, scenes::rolled(a, 3 * 13, 0)), cv::Point(-3 * 13, 0));
    EXPECT_EQ(steps::flow(a, scenes::rolled(a, 23 * 13, 0)), cv::Point(-23 * 13, 0));
    // From half the sampled width on, the peak reads as a move the other way.
    EXPECT_EQ(steps::flow(a, scenes::rolled(a, 24 * 13, 0)), cv::Point(24 * 13, 0));
    EXPECT_EQ(steps::flow(a, scenes::rolled(a, 27 * 13, 0)), cv::Point((48 - 27) * 13, 0));
    EXPECT_EQ(steps::flow(a, scenes::rolled(a, -30 * 13, 0)), cv::Point(-(48 - 30) * 13, 0));
}

TEST(Slide, MovesWithoutWrappingAndUncoversZeros) {
    cv::Mat image(4, 5, CV_8UC1);
    // A newly allocated matrix has no gaps between rows, so one index can fill it. The values run
    // from 1 to 20 and leave out 0, so a zero in the result can only be an uncovered pixel.
    for (int i = 0; i < 20; ++i) image.data[i] = static_cast<std::uint8_t>(i + 1);
    // The fill of 99 would show through wherever `slide` failed to write, both in the moved part
    // and in the uncovered part.
    cv::Mat into(4, 5, CV_8UC1, cv::Scalar(99));
    steps::slide(image, 2, 1, into);
    const std::uint8_t expected[4][5] = {
        {0, 0, 0, 0, 0}, {0, 0, 1, 2, 3}, {0, 0, 6, 7, 8}, {0, 0, 11, 12, 13}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(into.at<std::uint8_t>(y, x), expected[y][x]) << y << x;
    // One left and three up: (0, 0) now takes row 3, column 1, which holds 3 * 5 + 1 + 1 = 17.
    // Only columns 1 to 4 of the last row stay inside, hence four nonzero pixels.
    steps::slide(image, -1, -3, into);
    EXPECT_EQ(into.at<std::uint8_t>(0, 0), 17);
    EXPECT_EQ(into.at<std::uint8_t>(0, 3), 20);
    EXPECT_EQ(cv::countNonZero(into), 4);
    // Moves by exactly the width (5), exactly the height (4) and far beyond both leave no overlap,
    // so the whole target must be cleared without reading outside the image.
    for (const cv::Point far : {cv::Point(5, 0), cv::Point(0, -4), cv::Point(-100, 100)}) {
        steps::slide(image, far.x, far.y, into);
        EXPECT_EQ(cv::countNonZero(into), 0) << far;
    }
}

// The length is the motion's Euclidean length times the reach, rounded and then held within 3 to
// 8. For (6, 8) that is 10 * 0.264 = 2.64, which gives 3. The two cases that end in .5 pin the
// rounding mode: rounding halves up would give 5 for 4.5.
TEST(Smear, LengthFollowsTheMotionAndTheReach) {
    struct Case {
        int dx, dy;
        double reach;
        int length;
    };
    const Case cases[] = {
        {10, 0, 0.36, 4},   // 3.6 rounds to 4 (amount 1)
        {6, 8, 0.264, 3},   // 2.64 is raised to 3 (amount 0.04)
        {40, 0, 0.36, 8},   // 14.4 is capped at 8
        {0, -30, 0.36, 8},  // 10.8 is capped
        {-17, 0, 0.3, 5},   // 5.1
        {0, 25, 0.3, 8},    // 7.5 rounds half to even: 8
        {0, 15, 0.3, 4},    // 4.5 rounds half to even: 4
    };
    for (const Case& c : cases) {
        cv::Mat storage, kernel;
        EXPECT_EQ(detail::smear_kernel(c.dx, c.dy, c.reach, storage, kernel), c.length)
            << c.dx << "," << c.dy;
        // The kernel reaches `length` pixels to either side of its centre, so a length of 4 makes
        // 9 rows, and index (length, length) is the centre.
        EXPECT_EQ(kernel.rows, 2 * c.length + 1);
        EXPECT_NEAR(cv::sum(kernel)[0], 1.0, 1e-6);
        // The centre weighs 2.4 times a line pixel.
        const float centre = kernel.at<float>(c.length, c.length);
        // The single index walks the matrix row by row and keeps the last weight that is neither
        // zero nor the centre's. One sample is enough as long as the line pixels share one weight.
        float line = 0;
        for (int i = 0; i < kernel.rows * kernel.cols; ++i)
            if (kernel.at<float>(i) != 0 && kernel.at<float>(i) != centre)
                line = kernel.at<float>(i);
        EXPECT_NEAR(centre / line, 2.4, 1e-5);
    }
}

// With length 4 along +x, the pixel at x gathers x to x + 4. The dot at 20 is therefore seen from
// 16 to 19 and by itself, but not from 15, which reaches only 19, nor from 21, which is already
// past it. Row 11 stays dark because the motion has no vertical part.
TEST(Smear, StreaksAlongTheMotionAndLeavesShortMotionsAlone) {
    cv::Mat image = cv::Mat::zeros(21, 31, CV_8UC4);
    image.at<cv::Vec4b>(10, 20) = {255, 255, 255, 255};
    const cv::Mat out = steps::smear(image, 10, 0, 0.36);  // length 4, along +x
    int length = 0;
    EXPECT_EQ(cv::norm(out, reference::smear(image, 10, 0, 0.36, &length), cv::NORM_INF), 0);
    EXPECT_EQ(length, 4);
    // A pixel gathers what lies ahead of it, so the bright dot shows up behind itself.
    for (int x = 16; x <= 19; ++x) EXPECT_GT(out.at<cv::Vec4b>(10, x)[0], 0) << x;
    EXPECT_GT(out.at<cv::Vec4b>(10, 20)[0], out.at<cv::Vec4b>(10, 19)[0]);
    EXPECT_EQ(out.at<cv::Vec4b>(10, 21)[0], 0);
    EXPECT_EQ(out.at<cv::Vec4b>(10, 15)[0], 0);
    EXPECT_EQ(out.at<cv::Vec4b>(11, 18)[0], 0);

    for (const cv::Point small : {cv::Point(0, 0), cv::Point(1, 1), cv::Point(-1, 0)}) {
        // Equal data pointers prove that no copy was made, which a comparison of pixels could not
        // show.
        const cv::Mat same = steps::smear(image, small.x, small.y, 0.36);
        EXPECT_EQ(same.data, image.data) << small;
    }
}

TEST(EdgeOverlay, CapsAndGainsFollowTheAmount) {
    // A hard edge reaches the cap; a faint one shows its level times the gain.
    cv::Mat hard = cv::Mat(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    hard.colRange(10, 20).setTo(cv::Scalar(255, 255, 255));
    EXPECT_EQ(scenes::largest_alpha(steps::edge_overlay(hard, 0.04)), 37);
    EXPECT_EQ(scenes::largest_alpha(steps::edge_overlay(hard, 1.0)), 84);

    cv::Mat faint = cv::Mat(20, 20, CV_8UC3, cv::Scalar(100, 100, 100));
    faint.colRange(10, 20).setTo(cv::Scalar(104, 100, 100));
    cv::Mat soft;
    cv::GaussianBlur(faint, soft, {0, 0}, 1.05);
    // Only blue differs across the edge, so channel 0 at column 10, the first column of the
    // brighter side, holds the whole difference. The two asserts narrow `level` to 1 or 2: enough
    // to be seen at gain 8, yet at most 6 at gain 3.
    const int level = std::abs(faint.at<cv::Vec3b>(5, 10)[0] - soft.at<cv::Vec3b>(5, 10)[0]);
    ASSERT_GE(level, 1);
    ASSERT_LE(level * 3, 6);
    EXPECT_EQ(scenes::visible(steps::edge_overlay(faint, 0.04)), 0)
        << "gain 3 keeps a faint edge under 7";
    const cv::Mat strong = steps::edge_overlay(faint, 1.0);
    EXPECT_EQ(strong.at<cv::Vec4b>(5, 10)[3], level * 8);
    EXPECT_EQ(strong.at<cv::Vec4b>(5, 10)[0], 104) << "the picture's own pixel";
    EXPECT_EQ(strong.at<cv::Vec4b>(5, 2), cv::Vec4b()) << "no detail, no overlay";
}

TEST(EdgeOverlay, MatchesTheStepsAsWrittenForThreeAndFourChannels) {
    const cv::Mat scene = scenes::canvas(150, 90, 4);
    for (double amount : {0.04, 0.5, 1.0}) {
        // A NORM_INF of 0 means that no channel of any pixel differs, so the kernel has to agree
        // with the reference bit for bit, rounding included.
        EXPECT_EQ(cv::norm(steps::edge_overlay(scene, amount),
                           reference::edge_overlay(scene, amount), cv::NORM_INF),
                  0);
        cv::Mat bgr;
        cv::cvtColor(scene, bgr, cv::COLOR_BGRA2BGR);
        EXPECT_EQ(cv::norm(steps::edge_overlay(bgr, amount), reference::edge_overlay(bgr, amount),
                           cv::NORM_INF),
                  0);
    }
}

TEST(MatchFilter, IdentityKeepsColorsAndBrightnessAddsAQuarter) {
    cv::Mat ramp(1, 256, CV_8UC4);
    for (int i = 0; i < 256; ++i)
        ramp.at<cv::Vec4b>(0, i) = {static_cast<std::uint8_t>(i),
                                    static_cast<std::uint8_t>(255 - i),
                                    static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i)};
    // A plain `cv::Mat` copy would share its pixels with `ramp`, and the in-place filter would
    // then change the picture it is compared with.
    cv::Mat same = ramp.clone();
    const ColorMatrix identity = identity_matrix();
    steps::match_filter(same, &identity);
    EXPECT_EQ(cv::norm(same, ramp, cv::NORM_INF), 0);
    steps::match_filter(same, nullptr);
    EXPECT_EQ(cv::norm(same, ramp, cv::NORM_INF), 0);

    const ColorMatrix brighter = build_matrix(FilterSet{.brightness = 0.25});
    cv::Mat lifted = ramp.clone();
    steps::match_filter(lifted, &brighter);
    // A brightness of 0.25 adds 0.25 * 255 = 63.75. Level 0 becomes 64 and 191 becomes 254.75,
    // rounded to 255; from 192 on the clamp takes over.
    auto up = [](int c) { return std::min(255, static_cast<int>(std::nearbyint(c + 63.75))); };
    for (int i = 0; i < 256; ++i) {
        const cv::Vec4b p = ramp.at<cv::Vec4b>(0, i), q = lifted.at<cv::Vec4b>(0, i);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(q[c], up(p[c])) << i << " channel " << c;
        ASSERT_EQ(q[3], p[3]) << "alpha untouched";
    }
    EXPECT_EQ(lifted.at<cv::Vec4b>(0, 0)[0], 64);
    EXPECT_EQ(lifted.at<cv::Vec4b>(0, 191)[0], 255);
}

TEST(MatchFilter, SwapsRedAndBlueForBgrPixels) {
    // A matrix that feeds red input only into red output, times 0.5: blue and green go to 0.
    ColorMatrix m{};
    m[0][0] = 0.5;
    m[3][3] = 1;
    m[4][3] = 0;
    cv::Mat px(1, 1, CV_8UC4, cv::Scalar(10, 20, 200, 77));  // B, G, R, A
    // Red lies third in memory, and 200 * 0.5 = 100 must land there again. If the first byte were
    // taken for red, the result would be 5 in blue and nothing in red.
    steps::match_filter(px, &m);
    EXPECT_EQ(px.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 100, 77));
}

TEST(Premultiply, ScalesColorByAlpha) {
    cv::Mat px(1, 4, CV_8UC4);
    px.at<cv::Vec4b>(0, 0) = {10, 128, 255, 255};
    px.at<cv::Vec4b>(0, 1) = {10, 128, 255, 0};
    px.at<cv::Vec4b>(0, 2) = {255, 255, 255, 128};
    px.at<cv::Vec4b>(0, 3) = {100, 3, 201, 64};
    // Cloned before the call, because both versions work in place. The pixel with alpha 64 is
    // checked only through this copy; its products, such as 100 * 64 / 255 = 25.1, need rounding.
    cv::Mat expected = px.clone();
    reference::premultiply(expected);
    steps::premultiply(px);
    EXPECT_EQ(px.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 128, 255, 255));
    EXPECT_EQ(px.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(px.at<cv::Vec4b>(0, 2), cv::Vec4b(128, 128, 128, 128));
    EXPECT_EQ(cv::norm(px, expected, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace tintavo::compose
