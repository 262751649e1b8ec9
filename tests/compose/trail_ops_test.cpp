#include "compose/trail_ops.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>

#include "compose/pixel_kernels.hpp"
#include "compose/reference.hpp"
#include "compose/scenes.hpp"

namespace tintavo::compose {
namespace {

cv::Mat flat(int w, int h, cv::Scalar bgra) { return cv::Mat(h, w, CV_8UC4, bgra); }

int visible(const cv::Mat& bgra) {
    std::vector<cv::Mat> ch;
    cv::split(bgra, ch);
    return cv::countNonZero(ch[3]);
}

int largest_alpha(const cv::Mat& bgra) {
    std::vector<cv::Mat> ch;
    cv::split(bgra, ch);
    double most = 0;
    cv::minMaxLoc(ch[3], nullptr, &most);
    return static_cast<int>(most);
}

cv::Mat& motion(Scratch& scratch, const cv::Mat& older, const cv::Mat& newest, double amount) {
    const std::array<cv::Mat, 2> frames{older, newest};
    return _motion_frame(scratch, frames, amount);
}

TEST(MotionFrame, AStillPictureOrAChangeBelow18GivesNothing) {
    Scratch scratch;
    const cv::Mat a = scenes::canvas(160, 90);
    EXPECT_EQ(visible(motion(scratch, a, a.clone(), 1.0)), 0);

    // One block changes by 17, then by 18, in a single channel.
    for (const int change : {17, 18}) {
        cv::Mat b = a.clone();
        cv::Mat block = b(cv::Rect(60, 30, 20, 12));
        std::vector<cv::Mat> ch;
        cv::split(block, ch);
        cv::Mat green = ch[1];
        green.setTo(100);
        cv::Mat before = a(cv::Rect(60, 30, 20, 12)).clone();
        for (int y = 0; y < block.rows; ++y)
            for (int x = 0; x < block.cols; ++x) {
                cv::Vec4b p = before.at<cv::Vec4b>(y, x);
                p[1] = static_cast<std::uint8_t>(p[1] >= 128 ? p[1] - change : p[1] + change);
                block.at<cv::Vec4b>(y, x) = p;
            }
        const cv::Mat& out = motion(scratch, a, b, 1.0);
        if (change == 17)
            EXPECT_EQ(visible(out), 0);
        else
            EXPECT_GT(visible(out), 0);
        EXPECT_EQ(cv::norm(out, reference::motion_frame(a, b, 1.0), cv::NORM_INF), 0) << change;
    }
}

TEST(MotionFrame, OneFrameGivesAnAllZeroPictureOfItsSize) {
    Scratch scratch;
    const cv::Mat a = scenes::noise(33, 21, 3);
    const cv::Mat& out = _motion_frame(scratch, std::span<const cv::Mat>(&a, 1), 1.0);
    EXPECT_EQ(out.size(), a.size());
    EXPECT_EQ(out.type(), CV_8UC4);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
    EXPECT_THROW((void)_motion_frame(scratch, {}, 1.0), std::invalid_argument);
}

TEST(MotionFrame, AlphaIsCappedBy59AtTheLeastAmountAnd90AtTheMost) {
    Scratch scratch;
    const cv::Mat a = flat(120, 80, {40, 40, 40, 255});
    cv::Mat b = a.clone();
    b(cv::Rect(30, 20, 50, 40)).setTo(cv::Scalar(240, 240, 240, 255));  // a block appears
    EXPECT_EQ(largest_alpha(motion(scratch, a, b, 0.04)), 59);
    EXPECT_EQ(largest_alpha(motion(scratch, a, b, 1.0)), 90);
}

TEST(MotionFrame, MatchesTheStepsAsWrittenOnScenes) {
    struct Case {
        const char* name;
        cv::Size size;
        int move_x, move_y;
        double amount;
    };
    const Case cases[] = {
        {"pan right", {213, 120}, 8, 0, 1.0},   {"pan left and down", {213, 120}, -12, 5, 0.5},
        {"diagonal", {160, 90}, 9, -9, 0.04},   {"tiny move", {160, 90}, 1, 0, 1.0},
        {"one pixel wide", {1, 40}, 0, 3, 1.0}, {"one row", {50, 1}, 4, 0, 1.0},
        {"small", {7, 5}, 2, 1, 0.7},           {"big pan", {300, 170}, 60, 0, 1.0},
    };
    const cv::Mat canvas = scenes::canvas(500, 300, 21);
    Scratch scratch;
    for (const Case& c : cases) {
        const cv::Mat a = scenes::view(canvas, 100, 80, c.size.width, c.size.height);
        const cv::Mat b =
            scenes::view(canvas, 100 - c.move_x, 80 - c.move_y, c.size.width, c.size.height);
        const cv::Mat& got = motion(scratch, a, b, c.amount);
        EXPECT_EQ(cv::norm(got, reference::motion_frame(a, b, c.amount), cv::NORM_INF), 0)
            << c.name;
    }
    // Unrelated noise frames change everywhere, so the whole picture is worked.
    const cv::Mat n1 = scenes::noise(96, 54, 1), n2 = scenes::noise(96, 54, 2);
    EXPECT_EQ(
        cv::norm(motion(scratch, n1, n2, 1.0), reference::motion_frame(n1, n2, 1.0), cv::NORM_INF),
        0);
}

TEST(MotionFrame, AFrameLeavesNothingBehindForTheNext) {
    // The work buffers are reused: after a change everywhere, a small change must come out as
    // if the buffers were new, and so must a still picture and a pan.
    Scratch scratch;
    const cv::Mat canvas = scenes::canvas(300, 200, 9);
    const cv::Mat a = scenes::view(canvas, 40, 40, 200, 120);
    cv::Mat b = a.clone();
    b(cv::Rect(150, 20, 12, 9)).setTo(cv::Scalar(255, 0, 255, 255));
    const cv::Mat n1 = scenes::noise(200, 120, 4), n2 = scenes::noise(200, 120, 5);
    const cv::Mat pan = scenes::view(canvas, 27, 40, 200, 120);
    const std::pair<const cv::Mat*, const cv::Mat*> sequence[] = {
        {&n1, &n2}, {&a, &b}, {&n2, &n1}, {&a, &a}, {&a, &pan}, {&a, &b}};
    for (const auto& [older, newest] : sequence) {
        const cv::Mat& got = motion(scratch, *older, *newest, 1.0);
        ASSERT_EQ(cv::norm(got, reference::motion_frame(*older, *newest, 1.0), cv::NORM_INF), 0);
    }
}

TEST(MotionFrame, ReturnsTheSameBufferEveryFrameOfASize) {
    Scratch scratch;
    const cv::Mat a = scenes::noise(64, 36, 1), b = scenes::noise(64, 36, 2);
    cv::Mat& first = motion(scratch, a, b, 1.0);
    const std::uint8_t* data = first.data;
    cv::Mat& second = motion(scratch, b, a, 1.0);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.data, data);
    EXPECT_EQ(&scratch._scratch(36, 64).out, &second);
    EXPECT_EQ(scratch.size(), 1u);
    (void)motion(scratch, scenes::noise(30, 20, 1), scenes::noise(30, 20, 2), 1.0);
    EXPECT_EQ(scratch.size(), 2u);
    EXPECT_EQ(scratch._scratch(36, 64).out.data, data);
}

TEST(Scratch, ANewSetStartsZeroed) {
    Scratch scratch;
    ScratchSet& set = scratch._scratch(9, 13);
    EXPECT_EQ(set.delta.size(), cv::Size(13, 9));
    EXPECT_EQ(set.mask.type(), CV_8UC1);
    EXPECT_EQ(set.out.type(), CV_8UC4);
    EXPECT_EQ(cv::countNonZero(set.delta) + cv::countNonZero(set.mask) +
                  cv::countNonZero(set.out.reshape(1)),
              0);
    EXPECT_THROW((void)scratch._scratch(0, 5), std::invalid_argument);
}

TEST(Flow, APanByThreeStepsGivesMinusThreeSteps) {
    const cv::Mat canvas = scenes::canvas(900, 500);
    const cv::Mat a = scenes::view(canvas, 120, 70, 640, 360);
    const int step = 640 / 48;                                             // 13
    const cv::Mat b = scenes::view(canvas, 120 - 3 * step, 70, 640, 360);  // content moves right
    EXPECT_EQ(_flow(a, b), cv::Point(-3 * step, 0));
    const cv::Mat c = scenes::view(canvas, 120, 70 + 2 * step, 640, 360);  // content moves up
    EXPECT_EQ(_flow(a, c), cv::Point(0, 2 * step));
    EXPECT_EQ(_flow(a, a), cv::Point(0, 0));
}

TEST(Flow, AMovePastHalfTheSampledWidthWrapsToTheOtherSign) {
    // 624 columns sample to 48 every 13: a roll by whole steps rolls the samples exactly.
    const cv::Mat a = scenes::view(scenes::canvas(700, 300), 0, 0, 624, 240);
    EXPECT_EQ(_flow(a, scenes::rolled(a, 3 * 13, 0)), cv::Point(-3 * 13, 0));
    EXPECT_EQ(_flow(a, scenes::rolled(a, 23 * 13, 0)), cv::Point(-23 * 13, 0));
    // From half the sampled width on, the peak reads as a move the other way.
    EXPECT_EQ(_flow(a, scenes::rolled(a, 24 * 13, 0)), cv::Point(24 * 13, 0));
    EXPECT_EQ(_flow(a, scenes::rolled(a, 27 * 13, 0)), cv::Point((48 - 27) * 13, 0));
    EXPECT_EQ(_flow(a, scenes::rolled(a, -30 * 13, 0)), cv::Point(-(48 - 30) * 13, 0));
}

TEST(Slide, MovesWithoutWrappingAndUncoversZeros) {
    cv::Mat image(4, 5, CV_8UC1);
    for (int i = 0; i < 20; ++i) image.data[i] = static_cast<std::uint8_t>(i + 1);
    cv::Mat into(4, 5, CV_8UC1, cv::Scalar(99));
    _slide(image, 2, 1, into);
    const std::uint8_t expected[4][5] = {
        {0, 0, 0, 0, 0}, {0, 0, 1, 2, 3}, {0, 0, 6, 7, 8}, {0, 0, 11, 12, 13}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(into.at<std::uint8_t>(y, x), expected[y][x]) << y << x;
    _slide(image, -1, -3, into);
    EXPECT_EQ(into.at<std::uint8_t>(0, 0), 17);
    EXPECT_EQ(into.at<std::uint8_t>(0, 3), 20);
    EXPECT_EQ(cv::countNonZero(into), 4);
    for (const cv::Point far : {cv::Point(5, 0), cv::Point(0, -4), cv::Point(-100, 100)}) {
        _slide(image, far.x, far.y, into);
        EXPECT_EQ(cv::countNonZero(into), 0) << far;
    }
}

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
        EXPECT_EQ(kernel.rows, 2 * c.length + 1);
        EXPECT_NEAR(cv::sum(kernel)[0], 1.0, 1e-6);
        // The centre weighs 2.4 times a line pixel.
        const float centre = kernel.at<float>(c.length, c.length);
        float line = 0;
        for (int i = 0; i < kernel.rows * kernel.cols; ++i)
            if (kernel.at<float>(i) != 0 && kernel.at<float>(i) != centre)
                line = kernel.at<float>(i);
        EXPECT_NEAR(centre / line, 2.4, 1e-5);
    }
}

TEST(Smear, StreaksAlongTheMotionAndLeavesShortMotionsAlone) {
    cv::Mat image = cv::Mat::zeros(21, 31, CV_8UC4);
    image.at<cv::Vec4b>(10, 20) = {255, 255, 255, 255};
    const cv::Mat out = _smear(image, 10, 0, 0.36);  // length 4, along +x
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
        const cv::Mat same = _smear(image, small.x, small.y, 0.36);
        EXPECT_EQ(same.data, image.data) << small;
    }
}

TEST(EdgeOverlay, CapsAndGainsFollowTheAmount) {
    // A hard edge reaches the cap; a faint one shows its level times the gain.
    cv::Mat hard = cv::Mat(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    hard.colRange(10, 20).setTo(cv::Scalar(255, 255, 255));
    EXPECT_EQ(largest_alpha(_edge_overlay(hard, 0.04)), 37);
    EXPECT_EQ(largest_alpha(_edge_overlay(hard, 1.0)), 84);

    cv::Mat faint = cv::Mat(20, 20, CV_8UC3, cv::Scalar(100, 100, 100));
    faint.colRange(10, 20).setTo(cv::Scalar(104, 100, 100));
    cv::Mat soft;
    cv::GaussianBlur(faint, soft, {0, 0}, 1.05);
    const int level = std::abs(faint.at<cv::Vec3b>(5, 10)[0] - soft.at<cv::Vec3b>(5, 10)[0]);
    ASSERT_GE(level, 1);
    ASSERT_LE(level * 3, 6);
    EXPECT_EQ(visible(_edge_overlay(faint, 0.04)), 0) << "gain 3 keeps a faint edge under 7";
    const cv::Mat strong = _edge_overlay(faint, 1.0);
    EXPECT_EQ(strong.at<cv::Vec4b>(5, 10)[3], level * 8);
    EXPECT_EQ(strong.at<cv::Vec4b>(5, 10)[0], 104) << "the picture's own pixel";
    EXPECT_EQ(strong.at<cv::Vec4b>(5, 2), cv::Vec4b()) << "no detail, no overlay";
}

TEST(EdgeOverlay, MatchesTheStepsAsWrittenForThreeAndFourChannels) {
    const cv::Mat scene = scenes::canvas(150, 90, 4);
    for (double amount : {0.04, 0.5, 1.0}) {
        EXPECT_EQ(cv::norm(_edge_overlay(scene, amount), reference::edge_overlay(scene, amount),
                           cv::NORM_INF),
                  0);
        cv::Mat bgr;
        cv::cvtColor(scene, bgr, cv::COLOR_BGRA2BGR);
        EXPECT_EQ(cv::norm(_edge_overlay(bgr, amount), reference::edge_overlay(bgr, amount),
                           cv::NORM_INF),
                  0);
    }
}

TEST(MatchFilter, IdentityKeepsColoursAndBrightnessAddsAQuarter) {
    cv::Mat ramp(1, 256, CV_8UC4);
    for (int i = 0; i < 256; ++i)
        ramp.at<cv::Vec4b>(0, i) = {static_cast<std::uint8_t>(i),
                                    static_cast<std::uint8_t>(255 - i),
                                    static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i)};
    cv::Mat same = ramp.clone();
    const ColorMatrix identity = identity_matrix();
    _match_filter(same, &identity);
    EXPECT_EQ(cv::norm(same, ramp, cv::NORM_INF), 0);
    _match_filter(same, nullptr);
    EXPECT_EQ(cv::norm(same, ramp, cv::NORM_INF), 0);

    const ColorMatrix brighter = build_matrix(FilterSet{.brightness = 0.25});
    cv::Mat lifted = ramp.clone();
    _match_filter(lifted, &brighter);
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
    _match_filter(px, &m);
    EXPECT_EQ(px.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 100, 77));
}

TEST(Premultiply, ScalesColourByAlpha) {
    cv::Mat px(1, 4, CV_8UC4);
    px.at<cv::Vec4b>(0, 0) = {10, 128, 255, 255};
    px.at<cv::Vec4b>(0, 1) = {10, 128, 255, 0};
    px.at<cv::Vec4b>(0, 2) = {255, 255, 255, 128};
    px.at<cv::Vec4b>(0, 3) = {100, 3, 201, 64};
    cv::Mat expected = px.clone();
    reference::premultiply(expected);
    _premultiply(px);
    EXPECT_EQ(px.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 128, 255, 255));
    EXPECT_EQ(px.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(px.at<cv::Vec4b>(0, 2), cv::Vec4b(128, 128, 128, 128));
    EXPECT_EQ(cv::norm(px, expected, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace tintavo::compose
