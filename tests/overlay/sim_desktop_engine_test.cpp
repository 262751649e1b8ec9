// The engine on the whole simulated desktop: simulated windows, compositor and screen picture.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>

#include "compose/com.hpp"
#include "feed_from_records.hpp"
#include "overlay/overlay_service.hpp"
#include "overlay/reticle.hpp"
#include "platform/native.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_magnifier.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "store/defaults.hpp"

namespace tintavo::overlay {
namespace {

namespace sim = platform::sim;

// A picture with detail everywhere, panned by `shift` pixels.
cv::Mat screen(int shift) {
    cv::Mat picture(1080, 1920, CV_8UC4);
    for (int y = 0; y < picture.rows; ++y) {
        auto* row = picture.ptr<std::uint8_t>(y);
        for (int x = 0; x < picture.cols; ++x) {
            // Squares are 48 pixels wide and move with `shift`: at x = 40, y = 0, a shift of 0
            // gives 40 / 48 = 0, light, and a shift of 12 gives 52 / 48 = 1, dark.
            const int u = x + shift;
            const bool light = ((u / 48) + (y / 48)) % 2 == 0;
            row[x * 4 + 0] = static_cast<std::uint8_t>(light ? 230 : 20);
            // The green ramp steps by 7 across and 3 down and wraps at 256, so neighbouring pixels
            // differ inside a square too.
            row[x * 4 + 1] = static_cast<std::uint8_t>((u * 7 + y * 3) % 256);
            row[x * 4 + 2] = static_cast<std::uint8_t>(light ? 40 : 210);
            row[x * 4 + 3] = 255;
        }
    }
    return picture;
}

// Members are built in the order written, so `desktop` and `log` exist before the parts that refer
// to them, and `service`, which uses nearly all the others, is destroyed first. The constructor's
// body runs after that, so the monitor is added once the service exists but before a test starts
// it.
struct SimDesk {
    SimDesk() {
        desktop.add_monitor(sim::make_monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 144, true));
    }
    sim::SimDesktop desktop;
    sim::SimDesktopSeam desktop_seam{desktop};
    sim::SimKeyboard keyboard;
    sim::SimMagnifier magnifier;
    sim::SimLog log;
    sim::SimWindows windows{desktop, log};
    sim::SimWinRt winrt{desktop, log};
    std::unique_ptr<platform::Processes> processes = platform::make_native_processes();
    // Stepped pacing leaves the passes to the test, which asks for them with `run_passes`.
    OverlayService service{desktop_seam, keyboard,   windows,        winrt,
                           magnifier,    *processes, Pacing::stepped};

    // Gives nullopt for no window and also for two or more, so a duplicate window fails the
    // caller's ASSERT_TRUE just as a missing one does.
    [[nodiscard]] std::optional<sim::SimWindowState> only(const std::string& class_name) const {
        const auto found = windows.find(class_name);
        if (found.size() != 1) return std::nullopt;
        return windows.window(found.front());
    }
};

TEST(EngineOnTheSimulatedDesktop, ShowsColorTrailAndCrosshair) {
    SimDesk desk;
    const Record filters =
        merged(neutral_filters(), {{"contrast", 1.35}, {"brightness", 0.08}, {"motionBlur", 0.5}});
    const Record crosshair = merged(DEFAULT_CROSSHAIR, {{"enabled", true}});
    desk.windows.set_screen_picture(screen(0));
    desk.service.start();
    desk.service.update(testing::engine_feed(filters, crosshair, true));
    desk.service.run_passes(1);

    EXPECT_EQ(desk.service.status(), "On Display 1");
    const auto color = desk.only("TintavoCompose");
    ASSERT_TRUE(color);
    EXPECT_TRUE(color->shown);
    EXPECT_EQ(color->place, (platform::Bounds{0, 0, 1920, 1080}));
    const auto presented = desk.winrt.presentation(color->hwnd);
    ASSERT_TRUE(presented && presented->matrix);
    // The expected matrix is built from the same filter record with the program's own functions,
    // so this checks that the values reach the compositor unchanged, not the colour arithmetic.
    const auto expected = compose::matrix_5x4(build_matrix(filter_set_from(filters)));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ((*presented->matrix)[i], static_cast<float>(expected[i]));
    }

    const auto reticle = desk.only("TintavoHost");
    ASSERT_TRUE(reticle);
    EXPECT_TRUE(reticle->shown);
    EXPECT_TRUE(reticle->topmost);
    // A 180 by 180 window centred on the monitor: 1920 / 2 - 90 = 870 from the left and 1080 / 2 -
    // 90 = 450 from the top.
    EXPECT_EQ(reticle->place, (platform::Bounds{960 - 90, 540 - 90, 180, 180}));
    const auto picture = render_reticle(filter_set_from(filters).holo, crosshair_from(crosshair));
    ASSERT_TRUE(picture);
    // The byte counts must agree first, as memcmp below reads the full length from both buffers.
    ASSERT_EQ(reticle->content.total() * reticle->content.elemSize(), picture->pixels.size());
    EXPECT_EQ(std::memcmp(reticle->content.data, picture->pixels.data(), picture->pixels.size()),
              0);
    EXPECT_EQ(desk.service.last_pause().count(), 1000);

    // The picture moves: the trail window appears over the monitor.
    for (int step = 1; step <= 4; ++step) {
        // The shifts are 12, 24, 36 and 48, so each pass finds a picture unlike the one before it.
        // At 48 the light and dark squares have changed places.
        desk.windows.set_screen_picture(screen(step * 12));
        desk.service.run_passes(1);
    }
    const auto trail = desk.only("TintavoTrail");
    ASSERT_TRUE(trail);
    EXPECT_TRUE(trail->shown);
    EXPECT_EQ(trail->place, (platform::Bounds{0, 0, 1920, 1080}));
    EXPECT_EQ(reticle->layered_updates, 1);  // the crosshair stayed where it was

    // Stopping has to take down the colour, crosshair and trail windows alike.
    desk.service.stop();
    EXPECT_TRUE(desk.windows.windows().empty());
}

}  // namespace
}  // namespace tintavo::overlay
