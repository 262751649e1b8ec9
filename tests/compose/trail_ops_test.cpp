/*
 * Checks motion_frame, the step that turns a change between captures into a BGRA picture, and the
 * Scratch buffers it works in. Results are compared with reference::motion_frame byte for byte,
 * and a few limits are pinned by number: the change that starts to show and the caps on alpha.
 * Several tests run different frames through one Scratch, because its buffers are kept per picture
 * size and a frame must not show what an earlier one left in them.
 */
#include "compose/trail_ops.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>

#include "compose/reference.hpp"
#include "compose/scenes.hpp"

namespace tintavo::compose {
namespace {

// Passes the two frames in the order motion_frame expects, older first. The array holds Mat
// headers that share the callers' pixels. The result refers to the scratch's own buffer for that
// size, so the next call with the same size overwrites it; check it before calling again.
cv::Mat& motion(Scratch& scratch, const cv::Mat& older, const cv::Mat& newest, double amount) {
    const std::array<cv::Mat, 2> frames{older, newest};
    return motion_frame(scratch, frames, amount);
}

TEST(MotionFrame, AStillPictureOrAChangeBelow18GivesNothing) {
    Scratch scratch;
    const cv::Mat a = scenes::canvas(160, 90);
    // The clone has equal pixels at another address, so the empty result has to come from the
    // pixels and not from both arguments being one Mat.
    EXPECT_EQ(scenes::visible(motion(scratch, a, a.clone(), 1.0)), 0);

    // One block changes by 17, then by 18, in a single channel.
    for (const int change : {17, 18}) {
        cv::Mat b = a.clone();
        // A header into b without a copy, so writing to block changes b itself.
        cv::Mat block = b(cv::Rect(60, 30, 20, 12));
        std::vector<cv::Mat> ch;
        cv::split(block, ch);
        cv::Mat green = ch[1];
        green.setTo(100);
        cv::Mat before = a(cv::Rect(60, 30, 20, 12)).clone();
        for (int y = 0; y < block.rows; ++y)
            for (int x = 0; x < block.cols; ++x) {
                cv::Vec4b p = before.at<cv::Vec4b>(y, x);
                // Moves away from the nearer end of the range so the byte cannot wrap: with a
                // change of 18, 250 becomes 232 and 100 becomes 118. The difference is then exact
                // at each pixel of the block.
                p[1] = static_cast<std::uint8_t>(p[1] >= 128 ? p[1] - change : p[1] + change);
                block.at<cv::Vec4b>(y, x) = p;
            }
        const cv::Mat& out = motion(scratch, a, b, 1.0);
        // Pins the limit from both sides: 17 is still dropped, 18 is the first change that shows.
        if (change == 17)
            EXPECT_EQ(scenes::visible(out), 0);
        else
            EXPECT_GT(scenes::visible(out), 0);
        EXPECT_EQ(cv::norm(out, reference::motion_frame(a, b, 1.0), cv::NORM_INF), 0) << change;
    }
}

TEST(MotionFrame, OneFrameGivesAnAllZeroPictureOfItsSize) {
    Scratch scratch;
    const cv::Mat a = scenes::noise(33, 21, 3);
    // With a single frame there is nothing to compare it with, so the result is an empty picture
    // and not an error; an empty span, below, throws.
    const cv::Mat& out = motion_frame(scratch, std::span<const cv::Mat>(&a, 1), 1.0);
    EXPECT_EQ(out.size(), a.size());
    EXPECT_EQ(out.type(), CV_8UC4);
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
    EXPECT_THROW((void)motion_frame(scratch, {}, 1.0), std::invalid_argument);
}

TEST(MotionFrame, AlphaIsCappedBy59AtTheLeastAmountAnd90AtTheMost) {
    Scratch scratch;
    const cv::Mat a = cv::Mat(80, 120, CV_8UC4, cv::Scalar(40, 40, 40, 255));
    cv::Mat b = a.clone();
    // The block differs by 200 in each colour channel, far above the limit of 18, so the largest
    // alpha shows the cap and not the strength of the change.
    b(cv::Rect(30, 20, 50, 40)).setTo(cv::Scalar(240, 240, 240, 255));  // a block appears
    EXPECT_EQ(scenes::largest_alpha(motion(scratch, a, b, 0.04)), 59);
    EXPECT_EQ(scenes::largest_alpha(motion(scratch, a, b, 1.0)), 90);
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
    // Large enough for the widest case: big pan is 300 x 170 and its second view starts at column
    // 40, so both views end inside 500 x 300.
    const cv::Mat canvas = scenes::canvas(500, 300, 21);
    // Shared by the cases on purpose: 213 x 120 and 160 x 90 each come twice, so the second run
    // meets used buffers.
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
    // Noise fills the buffers first, then a 12 x 9 block follows, where any leftover would stand
    // out. The later pairs do the same for a still picture, and for a block after a pan.
    const std::pair<const cv::Mat*, const cv::Mat*> sequence[] = {
        {&n1, &n2}, {&a, &b}, {&n2, &n1}, {&a, &a}, {&a, &pan}, {&a, &b}};
    for (const auto& [older, newest] : sequence) {
        const cv::Mat& got = motion(scratch, *older, *newest, 1.0);
        // ASSERT stops at the first mismatch, since the frames after it would run on buffers
        // already in doubt.
        ASSERT_EQ(cv::norm(got, reference::motion_frame(*older, *newest, 1.0), cv::NORM_INF), 0);
    }
}

TEST(MotionFrame, ChangesAcrossTheWordsOfTheBlockRecordAndTheirClearing) {
    // 600 columns keep two words of blocks a row; the changes sit by the 512th column, where
    // one word ends, so reach, blur and clearing all cross it, and frames follow each other.
    Scratch scratch;
    const cv::Mat canvas = scenes::canvas(700, 260, 5);
    const cv::Mat a = scenes::view(canvas, 40, 40, 600, 150);
    // Each patch starts from a fresh copy of a, so a pair with a differs in that one rectangle
    // only.
    const auto patch = [&](cv::Rect r, cv::Scalar color) {
        cv::Mat b = a.clone();
        b(r).setTo(color);
        return b;
    };
    // Covers columns 500 to 510, just short of the word's end, while right starts at 513, just
    // past it. edge reaches the last column and row of the 600 x 150 view.
    const cv::Mat left = patch({500, 60, 11, 9}, {255, 0, 255, 255});
    const cv::Mat right = patch({513, 20, 6, 30}, {0, 255, 0, 255});
    const cv::Mat edge = patch({590, 140, 10, 10}, {0, 0, 255, 255});
    const cv::Mat pan = scenes::view(canvas, 29, 44, 600, 150);
    // The still pair after edge must clear the corner again. The last pair differs on both sides
    // of the word's end at once.
    const std::pair<const cv::Mat*, const cv::Mat*> sequence[] = {
        {&a, &left}, {&a, &right}, {&a, &pan}, {&a, &edge}, {&a, &a}, {&left, &right}};
    for (const auto& [older, newest] : sequence) {
        const cv::Mat& got = motion(scratch, *older, *newest, 1.0);
        ASSERT_EQ(cv::norm(got, reference::motion_frame(*older, *newest, 1.0), cv::NORM_INF), 0);
    }
}

TEST(MotionFrame, ReturnsTheSameBufferEveryFrameOfASize) {
    Scratch scratch;
    const cv::Mat a = scenes::noise(64, 36, 1), b = scenes::noise(64, 36, 2);
    cv::Mat& first = motion(scratch, a, b, 1.0);
    // Taken before the second call, as first and second turn out to be the same object and could
    // not show a new allocation by themselves.
    const std::uint8_t* data = first.data;
    cv::Mat& second = motion(scratch, b, a, 1.0);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.data, data);
    EXPECT_EQ(&scratch.set_for(36, 64).out, &second);
    EXPECT_EQ(scratch.size(), 1u);
    (void)motion(scratch, scenes::noise(30, 20, 1), scenes::noise(30, 20, 2), 1.0);
    EXPECT_EQ(scratch.size(), 2u);
    // Adding a set for another size must leave the first set's pixels where they were.
    EXPECT_EQ(scratch.set_for(36, 64).out.data, data);
}

TEST(Scratch, ANewSetStartsZeroed) {
    Scratch scratch;
    ScratchSet& set = scratch.set_for(9, 13);
    // set_for takes rows, then columns, but cv::Size is width, then height, so (9, 13) reads back
    // as 13 x 9.
    EXPECT_EQ(set.out.size(), cv::Size(13, 9));
    EXPECT_EQ(set.out.type(), CV_8UC4);
    EXPECT_EQ(cv::countNonZero(set.out.reshape(1)), 0);
    EXPECT_THROW((void)scratch.set_for(0, 5), std::invalid_argument);
}

}  // namespace
}  // namespace tintavo::compose
