/*
 * Drives the trail window through `ColorLayer::show`, where one call is one turn, and reads the
 * outcome from simulated windows and a log of platform calls. A test paints the screen, shows the
 * layer, moves the square and shows it again, since motion appears only once two turns have seen
 * different pictures. The fixture keeps the square's position, and `windows` and `log` are shared
 * by the whole test, so a test clears the log before it counts the calls of a single turn.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "layer_fixture.hpp"

namespace tintavo::compose::testing {
namespace {

// A colour layer over a black screen with a bright square that tests move between turns.
class TrailFixture : public LayerFixture {
  protected:
    // Left edge of the square, counted from the left edge of each monitor. It carries on through a
    // test, so repeated moves add up.
    int square_x = 200;

    TrailFixture() { paint(); }

    void paint() {
        // The second square lies 1920 further right, past the 1920-wide MONITOR_1, so a test can
        // change monitors and still find a moving square.
        cv::Mat screen = cv::Mat::zeros(1440, 4480, CV_8UC4);
        for (int left : {square_x, 1920 + square_x}) {
            cv::rectangle(screen, cv::Rect(left, 300, 240, 240), cv::Scalar(250, 240, 230, 255),
                          cv::FILLED);
        }
        windows.set_screen_picture(screen);
    }
    // Changes only the screen; the trail learns of it at the next `show`. The default of 90 pixels
    // is 30 on the 640 x 360 surface used for MONITOR_1.
    void move(int dx = 90) {
        square_x += dx;
        paint();
    }
    // Looked up afresh each time, so it follows the window being made and destroyed. It is 0 while
    // there is none.
    platform::Hwnd trail() {
        const auto found = windows.find("TintavoTrail");
        return found.empty() ? 0 : found.front();
    }
    // The largest alpha of the picture last pushed into the trail window; -1 when none.
    int presented_alpha() {
        const auto state = windows.window(trail());
        if (!state || state->content.empty()) return -1;
        std::vector<cv::Mat> planes;
        cv::split(state->content, planes);
        double most = 0;
        cv::minMaxLoc(planes[3], nullptr, &most);
        return static_cast<int>(most);
    }
    // Counts pushes even when the picture pushed is all clear, which `presented_alpha` alone could
    // not tell from no push.
    int updates() {
        const auto state = windows.window(trail());
        return state ? state->layered_updates : 0;
    }
};

// Both strengths stay under 0.04, at 0.03 and 0.039, and the picture moves in between, so only the
// threshold can keep the trail away. The next test starts the trail at exactly 0.04.
TEST_F(TrailFixture, BelowTheThresholdNoTrailWindowIsMade) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1), 0.03, 0.03);
    move();
    color.show(MONITOR_1, brightness(0.1), 0.039, 0.0);
    EXPECT_EQ(trail(), 0u);
    EXPECT_EQ(log.count("StretchBlt"), 0u);
}

TEST_F(TrailFixture, TheTrailWindowIsALayeredClickThroughWindowAboveTheColor) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1), 0.04);
    ASSERT_NE(trail(), 0u);
    const auto state = windows.window(trail());
    EXPECT_EQ(state->title, "TintavoTrail");
    EXPECT_EQ(state->ex_style, 0x080800A8u);
    EXPECT_EQ(state->style, 0x80000000u);
    EXPECT_EQ(state->affinity, 0x11u);
    EXPECT_TRUE(state->shown);
    EXPECT_EQ(state->place, MONITOR_1);
    EXPECT_EQ(windows.send_message(trail(), 0x84, 0, 0), -1);
    EXPECT_TRUE(color.trail_shown());
    // The list runs from the topmost window down, so the trail must come first and the colour
    // window directly beneath it.
    const auto order = windows.windows();
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0].hwnd, trail());
    EXPECT_EQ(order[1].hwnd, color.hwnd());

    // Every turn lifts it again, even when nothing moved.
    log.clear();
    color.show(MONITOR_1, brightness(0.1), 0.04);
    EXPECT_EQ(log.calls("SetWindowPos"),
              std::vector<std::string>{"SetWindowPos " + std::to_string(trail()) +
                                       " topmost 0 0 1920 1080 16"});
}

TEST_F(TrailFixture, TheAmountSetsTheAlphaCapAndIsCappedAtOne) {
    const struct {
        double blur;
        int cap;
    } cases[] = {{0.04, 59}, {0.5, 74}, {1.0, 90}, {1.7, 90}};
    // The square goes on moving from pass to pass, from 200 to 560 at the end, and still lies well
    // inside the monitor. The last case asks for 1.7 and must give the same 90 as 1.0.
    for (const auto& c : cases) {
        ColorLayer& color = opened();
        color.show(MONITOR_1, identity_matrix(), c.blur);
        EXPECT_EQ(presented_alpha(), 0) << "one frame shows no motion";
        move();
        color.show(MONITOR_1, identity_matrix(), c.blur);
        EXPECT_EQ(presented_alpha(), c.cap) << c.blur;
    }
}

TEST_F(TrailFixture, AStillPicturePresentsTheAllClearPicture) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, identity_matrix(), 0.8);
    color.show(MONITOR_1, identity_matrix(), 0.8);
    // The second turn pushes a picture too, although nothing moved.
    EXPECT_EQ(updates(), 2);
    EXPECT_EQ(presented_alpha(), 0);
    // `countNonZero` takes a single channel, hence the reshape. It checks the colour bytes as well
    // as alpha, so no colour may be left under a zero alpha.
    EXPECT_EQ(cv::countNonZero(windows.window(trail())->content.reshape(1)), 0);
}

TEST_F(TrailFixture, TheFirstCaptureAfterHidingIsTransparent) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    move();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    ASSERT_GT(presented_alpha(), 0);
    color.hide();
    EXPECT_FALSE(windows.window(trail())->shown);
    EXPECT_FALSE(color.trail_shown());
    // The square moves while the trail is hidden. If frames from before `hide` were kept, the next
    // turn would show this jump as motion; an alpha of 0 proves that the history starts over, and
    // one more move brings the trail back.
    move();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    EXPECT_TRUE(windows.window(trail())->shown);
    EXPECT_EQ(presented_alpha(), 0);
    move();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    EXPECT_GT(presented_alpha(), 0);
}

TEST_F(TrailFixture, HidingKeepsTheWindowAndTheSurfaces) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    const platform::Hwnd made = trail();
    color.hide();
    EXPECT_EQ(trail(), made);
    EXPECT_EQ(windows.live_surfaces(), SHUTTER_CAP + 1);  // the shutter's and the present one
    // From here on the log holds only the second `show`, so the zero counts mean that it reuses
    // the window and surfaces of the first.
    log.clear();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    EXPECT_EQ(log.count("CreateDIBSection"), 0u);
    EXPECT_EQ(log.count("CreateWindowExW"), 0u);
}

TEST_F(TrailFixture, AnotherSizeRebuildsTheSurfacesAndEmptiesTheShutter) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    move();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    ASSERT_GT(presented_alpha(), 0);
    log.clear();
    // The move makes sure that any frame kept from MONITOR_1 would show up as motion on MONITOR_2.
    move();
    color.show(MONITOR_2, identity_matrix(), 1.0);
    // 2560 x 1440 is cut to a third, 853 x 480, for the shutter's surfaces, which are made before
    // the one full-size surface. The live count afterwards is the same as for one monitor, so the
    // old set has been released.
    std::vector<std::string> made(SHUTTER_CAP, "CreateDIBSection 853 480 4");
    made.push_back("CreateDIBSection 2560 1440 3");
    EXPECT_EQ(log.calls("CreateDIBSection"), made);
    EXPECT_EQ(windows.live_surfaces(), SHUTTER_CAP + 1);
    EXPECT_EQ(presented_alpha(), 0);
    EXPECT_EQ(windows.window(trail())->place, MONITOR_2);
    move();
    color.show(MONITOR_2, identity_matrix(), 1.0);
    EXPECT_GT(presented_alpha(), 0);
}

// Widths up to 1600 are halved and larger ones divided by three, rounding down: 1600 gives 800,
// while 1601 gives 533. The height follows the width's divisor, so 1200 rows under a width of 1600
// become 600. The smallest case, 2 x 2, still leaves a surface of one pixel.
TEST_F(TrailFixture, TheSmallSurfaceIsAHalfOrAThirdOfTheMonitor) {
    const struct {
        int width, height;
        const char* small;
    } cases[] = {
        {1600, 900, "CreateDIBSection 800 450 4"},  {1600, 1200, "CreateDIBSection 800 600 4"},
        {1601, 900, "CreateDIBSection 533 300 4"},  {1920, 1080, "CreateDIBSection 640 360 4"},
        {2560, 1440, "CreateDIBSection 853 480 4"}, {3840, 2160, "CreateDIBSection 1280 720 4"},
        {2, 2, "CreateDIBSection 1 1 4"},
    };
    for (const auto& c : cases) {
        ColorLayer& color = opened();
        log.clear();
        color.show(Bounds{0, 0, c.width, c.height}, identity_matrix(), 0.3);
        const auto made = log.calls("CreateDIBSection");
        ASSERT_EQ(made.size(), SHUTTER_CAP + 1u);
        for (int i = 0; i < SHUTTER_CAP; ++i) EXPECT_EQ(made[i], c.small);  // the shutter's
        EXPECT_EQ(made[SHUTTER_CAP], "CreateDIBSection " + std::to_string(c.width) + " " +
                                         std::to_string(c.height) + " 3");
    }
}

TEST_F(TrailFixture, ARectangleUnderTwoPixelsCapturesNothing) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    move();
    color.show(MONITOR_1, identity_matrix(), 1.0);
    const int alpha = presented_alpha();
    ASSERT_GT(alpha, 0);
    log.clear();
    // A width of 1 ends the trail's turn before it captures, pushes or moves its window. The trail
    // is not hidden either: it stays up with its last picture, which is why the alpha read earlier
    // must still be there.
    color.show(Bounds{0, 0, 1, 1080}, identity_matrix(), 1.0);
    EXPECT_EQ(log.count("StretchBlt"), 0u);
    EXPECT_EQ(log.count("UpdateLayeredWindow"), 0u);
    EXPECT_EQ(log.calls("SetWindowPos").size(), 1u);  // the colour window only
    EXPECT_TRUE(windows.window(trail())->shown);
    EXPECT_EQ(presented_alpha(), alpha);
}

TEST_F(TrailFixture, SharpenAloneShowsTheEdgesOfAStillPicture) {
    ColorLayer& color = opened();
    // Blur is 0 and there is only one turn, so whatever is visible comes from sharpening, which
    // needs no second frame. 84 is the cap of the edge overlay at full amount.
    color.show(MONITOR_1, identity_matrix(), 0.0, 1.0);
    EXPECT_GT(presented_alpha(), 0);
    EXPECT_LE(presented_alpha(), 84);
}

TEST_F(TrailFixture, SurfacesThatCannotBeMadeAreTriedAgainNextTurn) {
    ColorLayer& color = opened();
    windows.fail_surfaces(1);
    // One surface fails, and none may stay alive from the incomplete set. The window is already
    // made and shown by then, but it gets no picture.
    color.show(MONITOR_1, identity_matrix(), 1.0);
    EXPECT_EQ(log.count("StretchBlt"), 0u);
    EXPECT_EQ(updates(), 0);
    EXPECT_TRUE(windows.window(trail())->shown);
    EXPECT_EQ(windows.live_surfaces(), 0);
    color.show(MONITOR_1, identity_matrix(), 1.0);
    // The next turn makes the full set and captures once, without the layer being opened again.
    EXPECT_EQ(log.count("StretchBlt"), 1u);
    EXPECT_EQ(windows.live_surfaces(), SHUTTER_CAP + 1);
}

TEST_F(TrailFixture, ARefusedCaptureExclusionBlocksTheTrailForGood) {
    windows.refuse_capture_exclusion_for("TintavoTrail");
    ColorLayer& color = opened();
    // Three turns at full strength would give three attempts if the refusal were not remembered.
    // The log has to show a single trail window, made and destroyed again, while the colour window
    // goes on showing its matrix.
    for (int turn = 0; turn < 3; ++turn) {
        color.show(MONITOR_1, brightness(0.1), 1.0, 1.0);
        move();
    }
    EXPECT_EQ(log.count("CreateWindowExW"), 2u);  // the colour window and one trail attempt
    EXPECT_EQ(trail(), 0u);
    EXPECT_EQ(log.count("DestroyWindow"), 1u);
    EXPECT_EQ(log.count("StretchBlt"), 0u);
    EXPECT_TRUE(color.shown());
    EXPECT_TRUE(shown_matrix());
}

TEST_F(TrailFixture, AFailureInsideTheTrailHidesItAndTheColorGoesOn) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1), 1.0);
    move();
    color.show(MONITOR_1, brightness(0.1), 1.0);
    ASSERT_GT(presented_alpha(), 0);
    // The capture throws inside `show`, which must swallow the error, hide the trail and leave the
    // colour shown. The frames gathered before are dropped as well: the first turn after recovery
    // has a moved square and still presents alpha 0.
    windows.set_capture_throws(true);
    EXPECT_NO_THROW(color.show(MONITOR_1, brightness(0.1), 1.0));
    EXPECT_FALSE(windows.window(trail())->shown);
    EXPECT_TRUE(color.shown());
    windows.set_capture_throws(false);
    move();
    color.show(MONITOR_1, brightness(0.1), 1.0);
    EXPECT_TRUE(windows.window(trail())->shown);
    EXPECT_EQ(presented_alpha(), 0);  // started afresh
}

TEST_F(TrailFixture, BothStrengthsAtZeroHideTheTrail) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1), 1.0);
    ASSERT_TRUE(windows.window(trail())->shown);
    // Hides just as `hide` does for the trail, with the surfaces kept for the next time, while the
    // layer itself is still being shown.
    color.show(MONITOR_1, brightness(0.1), 0.0, 0.0);
    EXPECT_FALSE(windows.window(trail())->shown);
    EXPECT_EQ(windows.live_surfaces(), SHUTTER_CAP + 1);
}

TEST_F(TrailFixture, CloseDestroysTheTrailWindowAndItsSurfaces) {
    ColorLayer& color = opened();
    color.show(MONITOR_1, brightness(0.1), 1.0);
    // Unlike hiding, closing gives everything back: no window and no surface may remain, and the
    // layer's own handle for the trail must read 0.
    color.close();
    EXPECT_TRUE(windows.windows().empty());
    EXPECT_EQ(windows.live_surfaces(), 0);
    EXPECT_EQ(color.trail_hwnd(), 0u);
}

}  // namespace
}  // namespace tintavo::compose::testing
