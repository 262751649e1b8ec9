/*
 * Holds render_trail_frame to reference::trail_frame byte for byte, and its bool result to whether
 * the picture has any nonzero byte. The parameterised cases start each from a fresh Scratch and a
 * filled buffer, so they check single frames. The sequence tests keep one Scratch and one block of
 * memory across frames, which checks what is carried over between calls. Whoever changes the
 * buffer's bytes between two renders has to call forget_present before the next one.
 */
#include "compose/trail_frame.hpp"

#include <gtest/gtest.h>

#include "compose/reference.hpp"
#include "compose/scenes.hpp"

namespace tintavo::compose {
namespace {

// One pair of captures of size small, rendered into a present buffer of size full. An amount or
// sharpen of 0 leaves that part out of the frame.
struct Case {
    // Becomes part of the GoogleTest test name, so it must be unique in the list and use only
    // letters, digits and underscores.
    const char* name;
    cv::Size small;
    cv::Size full;
    int move_x, move_y;  // content motion from the previous capture to the newest
    double amount, sharpen;
    bool first_frame;  // no previous capture
    FilterSet filters;
};

class TrailFrame : public ::testing::TestWithParam<Case> {};

TEST_P(TrailFrame, GivesTheBytesOfTheStepsAsWritten) {
    const Case& c = GetParam();
    // The extra 200 x 120 pixels leave a margin of 100 columns and 60 rows on each side of the
    // first view. A move beyond that would put the second view outside the canvas, and OpenCV
    // would throw.
    const cv::Mat canvas = scenes::canvas(c.small.width + 200, c.small.height + 120, 5);
    const cv::Mat previous = scenes::view(canvas, 100, 60, c.small.width, c.small.height);
    // The view moves against the content: with move_x 13 it starts at column 87, so what stood at
    // column 50 of the previous capture stands at 63 in this one.
    const cv::Mat newest =
        scenes::view(canvas, 100 - c.move_x, 60 - c.move_y, c.small.width, c.small.height);
    const ColorMatrix matrix = build_matrix(c.filters);
    const cv::Mat expected = reference::trail_frame(c.first_frame ? nullptr : &previous, newest,
                                                    c.amount, c.sharpen, &matrix, c.full);
    Scratch scratch;
    cv::Mat present(c.full, CV_8UC4, cv::Scalar::all(0xAB));  // every byte must be written
    const bool shown = render_trail_frame(scratch, c.first_frame ? nullptr : &previous, newest,
                                          c.amount, c.sharpen, &matrix, present);
    // NORM_INF is the largest difference of any single byte, so 0 means equal pictures, with no
    // tolerance for rounding.
    EXPECT_EQ(cv::norm(present, expected, cv::NORM_INF), 0);
    // countNonZero takes one channel only; reshape(1) shows the same bytes as one channel four
    // times as wide, so colour and alpha both count.
    EXPECT_EQ(shown, cv::countNonZero(expected.reshape(1)) > 0);
}

const FilterSet LOOK = {.brightness = 0.05, .contrast = 1.3, .saturation = 1.4, .hue = -20.0};

// Several sizes do not scale by a whole number, such as 213 to 640 or 112 to 225, so rounding at
// the borders is compared too. The sharpen_only case has amount 0, and the first_frame cases pass
// a null previous capture although they name a move.
INSTANTIATE_TEST_SUITE_P(
    Scenes, TrailFrame,
    ::testing::Values(
        Case{"still", {160, 90}, {480, 270}, 0, 0, 1.0, 0, false, FilterSet{}},
        Case{"pan", {213, 120}, {640, 360}, 13, 0, 1.0, 0, false, LOOK},
        Case{"pan_faint", {213, 120}, {640, 360}, -8, 4, 0.04, 0, false, FilterSet{}},
        Case{"pan_and_sharpen", {213, 120}, {640, 360}, 13, -4, 0.8, 0.6, false, LOOK},
        Case{"sharpen_only", {160, 90}, {480, 270}, 13, 0, 0, 1.0, false, LOOK},
        Case{"sharpen_still", {160, 90}, {480, 270}, 0, 0, 0.5, 0.04, false, FilterSet{}},
        Case{"first_frame", {160, 90}, {480, 270}, 13, 0, 1.0, 0, true, FilterSet{}},
        Case{"first_frame_sharpen", {160, 90}, {480, 270}, 13, 0, 1.0, 0.3, true, LOOK},
        Case{"third_scale", {177, 100}, {533, 300}, 9, 9, 1.0, 0.2, false, LOOK},
        Case{"half_scale", {200, 112}, {400, 225}, 0, 12, 0.5, 0, false, LOOK},
        Case{"tiny", {3, 2}, {9, 7}, 1, 0, 1.0, 1.0, false, LOOK}),
    [](const ::testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

TEST(TrailFrameEdges, NoiseChangingEverywhereMatchesToo) {
    const cv::Mat a = scenes::noise(120, 68, 8), b = scenes::noise(120, 68, 9);
    const ColorMatrix matrix = build_matrix(LOOK);
    const cv::Size full(360, 204);
    Scratch scratch;
    cv::Mat present(full, CV_8UC4);
    // The second pass reuses the scratch and buffer of the first without forgetting them, so
    // turning sharpening on must not depend on a fresh start.
    for (const double sharpen : {0.0, 1.0}) {
        render_trail_frame(scratch, &a, b, 1.0, sharpen, &matrix, present);
        EXPECT_EQ(cv::norm(present, reference::trail_frame(&a, b, 1.0, sharpen, &matrix, full),
                           cv::NORM_INF),
                  0);
    }
}

TEST(TrailFrameEdges, AStillPictureClearsThePresentBufferAndSaysSo) {
    const cv::Mat a = scenes::canvas(160, 90);
    Scratch scratch;
    cv::Mat present(270, 480, CV_8UC4, cv::Scalar::all(200));
    EXPECT_FALSE(render_trail_frame(scratch, &a, a, 1.0, 0, nullptr, present));
    EXPECT_EQ(cv::countNonZero(present.reshape(1)), 0);
    present.setTo(cv::Scalar::all(200));
    // The last frame drew nothing, so by the scratch's record there is nothing to clear. Without
    // this call the 200s just filled in could stay.
    scratch.forget_present();  // written behind the trail's back
    EXPECT_FALSE(render_trail_frame(scratch, &a, a, 0, 0, nullptr, present)) << "both off";
    EXPECT_EQ(cv::countNonZero(present.reshape(1)), 0);
}

TEST(TrailFrameEdges, WritesIntoTheCallersMemoryAndKeepsItsBuffers) {
    const cv::Mat canvas = scenes::canvas(400, 200);
    const cv::Mat a = scenes::view(canvas, 50, 50, 160, 90),
                  b = scenes::view(canvas, 37, 50, 160, 90);
    // present only borrows these bytes, so the vector has to outlive it and must not be resized
    // while it is in use.
    std::vector<std::uint8_t> memory(480 * 270 * 4, 0xCD);
    cv::Mat present(270, 480, CV_8UC4, memory.data());  // a top-down surface, rows of 4 * width
    Scratch scratch;
    ASSERT_TRUE(render_trail_frame(scratch, &a, b, 1.0, 0.5, nullptr, present));
    // An output Mat that was given new storage would point elsewhere, and the caller's surface
    // would stay at 0xCD.
    EXPECT_EQ(present.data, memory.data());
    const cv::Mat expected = reference::trail_frame(&a, b, 1.0, 0.5, nullptr, present.size());
    EXPECT_EQ(cv::norm(cv::Mat(270, 480, CV_8UC4, memory.data()), expected, cv::NORM_INF), 0);

    // set_for takes rows first, then columns. This finds the set the render made; swapped
    // arguments would ask for another size, and the count of 1 below would fail.
    ScratchSet& set = scratch.set_for(90, 160);
    const std::uint8_t* out = set.out.data;
    ASSERT_TRUE(render_trail_frame(scratch, &b, a, 1.0, 0.5, nullptr, present));
    EXPECT_EQ(set.out.data, out);
    EXPECT_EQ(scratch.size(), 1u);
}

// One scratch and one present buffer across frames, as the trail window runs them: each frame
// writes zeros only where the last one wrote, so nothing a frame left may show in the next.
TEST(TrailFrameSequence, MixedFramesIntoOneBufferGiveEachFramesBytes) {
    const cv::Mat canvas = scenes::canvas(520, 300, 11);
    const cv::Mat a = scenes::view(canvas, 100, 60, 213, 120);
    const cv::Mat pan = scenes::view(canvas, 87, 60, 213, 120);
    const cv::Mat tilt = scenes::view(canvas, 80, 75, 213, 120);
    const cv::Mat n1 = scenes::noise(213, 120, 3), n2 = scenes::noise(213, 120, 4);
    const cv::Mat cut = scenes::view(scenes::canvas(300, 200, 2), 40, 30, 213, 120);
    const cv::Mat c = scenes::view(canvas, 100, 60, 160, 90);
    const cv::Mat d = scenes::view(canvas, 91, 64, 160, 90);
    const ColorMatrix matrix = build_matrix(LOOK);
    const cv::Size big(640, 360), small(480, 270);
    // The order of the rows matters, as each frame has to remove what the one before it drew: tilt
    // again follows noise that changed everywhere, and both off follows a pan. The two smaller
    // frames change the row length in the same memory, and the last row changes it back.
    const struct {
        const char* name;
        const cv::Mat *previous, *newest;
        double amount, sharpen;
        cv::Size full;
    } frames[] = {
        {"pan", &a, &pan, 1.0, 0, big},
        {"still", &pan, &pan, 1.0, 0, big},
        {"still again", &pan, &pan, 1.0, 0, big},
        {"tilt", &pan, &tilt, 1.0, 0, big},
        {"noise", &n1, &n2, 1.0, 0, big},
        {"tilt again", &a, &tilt, 1.0, 0, big},
        {"scene cut", &tilt, &cut, 1.0, 0, big},
        {"pan, sharpen", &a, &pan, 0.8, 0.6, big},
        {"pan after sharpen", &a, &pan, 1.0, 0, big},
        {"both off", &a, &pan, 0, 0, big},
        {"first frame", nullptr, &pan, 1.0, 0, big},
        {"smaller", &c, &d, 1.0, 0, small},
        {"smaller, still", &d, &d, 1.0, 0, small},
        {"back to the size", &pan, &a, 1.0, 0, big},
    };
    // Sized for the larger picture, 640 * 360 * 4 = 921600 bytes; the smaller frames use the first
    // 518400 of them.
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(big.area()) * 4, 0x5A);
    Scratch scratch;
    for (const auto& f : frames) {
        // A new header on the same address for each frame. Row 10 starts at byte 25600 at the big
        // size but at 19200 at the small one, so a record of drawn areas from one size does not
        // fit the other.
        cv::Mat present(f.full, CV_8UC4, memory.data());
        const bool shown = render_trail_frame(scratch, f.previous, *f.newest, f.amount, f.sharpen,
                                              &matrix, present);
        const cv::Mat expected =
            reference::trail_frame(f.previous, *f.newest, f.amount, f.sharpen, &matrix, f.full);
        EXPECT_EQ(cv::norm(present, expected, cv::NORM_INF), 0) << f.name;
        EXPECT_EQ(shown, cv::countNonZero(expected.reshape(1)) > 0) << f.name;
    }
}

TEST(TrailFrameSequence, AForgottenBufferIsWrittenWhole) {
    const cv::Mat canvas = scenes::canvas(400, 200);
    const cv::Mat a = scenes::view(canvas, 50, 50, 160, 90),
                  b = scenes::view(canvas, 37, 50, 160, 90);
    std::vector<std::uint8_t> memory(480 * 270 * 4, 0);
    cv::Mat present(270, 480, CV_8UC4, memory.data());
    Scratch scratch;
    // This frame must draw something, so that the scratch holds a record of a partly drawn buffer
    // when the bytes are replaced.
    ASSERT_TRUE(render_trail_frame(scratch, &a, b, 1.0, 0, nullptr, present));
    // A new surface at the same address, with other bytes in it.
    std::fill(memory.begin(), memory.end(), std::uint8_t{0x77});
    scratch.forget_present();
    // A still pair draws nothing, so the zeros checked below come from clearing alone. Clearing
    // just what the first frame drew would leave 0x77 elsewhere.
    EXPECT_FALSE(render_trail_frame(scratch, &b, b, 1.0, 0, nullptr, present));
    EXPECT_EQ(cv::countNonZero(present.reshape(1)), 0);
}

}  // namespace
}  // namespace tintavo::compose
