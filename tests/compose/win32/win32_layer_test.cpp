// The colour layer and the window system against the real platform (under Wine in the test
// run, where Windows.UI.Composition is missing and capture exclusion is refused).
#include <gtest/gtest.h>

#include <cstring>

#include "compose/color_layer.hpp"
#include "platform/clock.hpp"
#include "platform/native.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "platform/win32/wine.hpp"
#include "platform/windows.hpp"
#include "platform/winrt.hpp"

namespace tintavo::compose {
namespace {

using platform::Bounds;

// Small enough that the real surfaces made from it stay cheap: 320 x 200 at 4 bytes a pixel is
// 256,000 bytes.
const Bounds PLACE{0, 0, 320, 200};

TEST(Win32ColorLayer, OpenReportsAMissingCompositorWithItsErrorText) {
    const auto windows = platform::make_native_windows();
    const auto winrt = platform::make_native_winrt();
    platform::SteadyClock clock;
    ColorLayer layer(*windows, *winrt, clock);
    std::string error;
    try {
        layer.open();
    } catch (const ComError& failure) {
        error = failure.what();
    }
    // Holds on both paths: after a failed `open` the layer keeps the same text that the exception
    // carried, and after a successful one both are empty.
    EXPECT_EQ(layer.error(), error);
    RecordProperty("error", error);
    if (platform::win32::running_under_wine()) {
        ASSERT_TRUE(error.starts_with("Color engine error: ")) << error;
        EXPECT_GT(error.size(), std::strlen("Color engine error: "));
        // `show` has to be harmless after a failed `open`: it must not throw, and neither the
        // colour nor the trail may appear, even with both strengths at 1.
        layer.show(PLACE, brightness_matrix(0.2), 1.0, 1.0);
        EXPECT_FALSE(layer.shown());
        EXPECT_EQ(layer.trail_hwnd(), 0u);
    } else {
        EXPECT_EQ(error, "");
    }
    // Closing is valid whether or not `open` succeeded, and leaves no window handle behind.
    layer.close();
    EXPECT_EQ(layer.hwnd(), 0u);
}

TEST(Win32ColorLayer, TheTrailNeedsCaptureExclusion) {
    // The simulated compositor over the real windows: the colour pass opens, and the trail
    // starts only where the colour window could be excluded from capture.
    platform::sim::SimDesktop desktop;
    platform::sim::SimLog log;
    platform::sim::SimWinRt winrt(desktop, log);
    const auto windows = platform::make_native_windows();
    platform::SteadyClock clock;
    ColorLayer layer(*windows, winrt, clock);
    ASSERT_NO_THROW(layer.open());
    layer.show(PLACE, brightness_matrix(0.2), 1.0, 1.0);
    EXPECT_TRUE(layer.shown());
    EXPECT_EQ(windows->send_message(layer.hwnd(), platform::MESSAGE_NCHITTEST, 0, 0),
              platform::HIT_TRANSPARENT);
    // Wine refuses capture exclusion, so the trail stays away although both strengths are 1. The
    // colour pass does not depend on it and has been found shown above.
    if (platform::win32::running_under_wine()) {
        EXPECT_EQ(layer.trail_hwnd(), 0u);
        EXPECT_FALSE(layer.trail_shown());
    } else {
        EXPECT_NE(layer.trail_hwnd(), 0u);
    }
    layer.close();
    // Read after `close`, so that mistakes made while tearing down the compositor objects count
    // too.
    EXPECT_TRUE(winrt.misuse().empty());
}

TEST(Win32Windows, OverlayWindowsSurfacesAndLayeredUpdates) {
    const auto windows = platform::make_native_windows();
    EXPECT_TRUE(windows->register_class(
        {"TintavoTestHost", platform::WindowProcedure::passthrough, true, true}));
    // A class name can be registered only once. The second attempt reports false and the first
    // registration stays usable, as the host window made from it below shows.
    EXPECT_FALSE(windows->register_class(
        {"TintavoTestHost", platform::WindowProcedure::passthrough, true, true}));
    EXPECT_TRUE(windows->register_class(
        {"TintavoTestOverlay", platform::WindowProcedure::click_through, false, false}));
    const platform::Hwnd host =
        windows->create_window({platform::EX_LAYERED | platform::EX_TOOLWINDOW, "TintavoTestHost",
                                "TintavoTest", platform::STYLE_POPUP, PLACE});
    const platform::Hwnd overlay = windows->create_window(
        {platform::EX_LAYERED | platform::EX_TRANSPARENT | platform::EX_TOPMOST |
             platform::EX_TOOLWINDOW | platform::EX_NOACTIVATE,
         "TintavoTestOverlay", "TintavoTest", platform::STYLE_POPUP, PLACE});
    ASSERT_NE(host, 0u);
    ASSERT_NE(overlay, 0u);
    // An unknown class gives a handle of 0 instead of an exception, so callers have to check the
    // result.
    EXPECT_EQ(windows->create_window({0, "NoSuchClass", "", platform::STYLE_POPUP, PLACE}), 0u);
    EXPECT_EQ(windows->send_message(overlay, platform::MESSAGE_NCHITTEST, 0, 0),
              platform::HIT_TRANSPARENT);
    // The same message gets a different answer from the host, so the transparent hit comes from
    // the overlay's `click_through` procedure and is not what any window would say.
    EXPECT_NE(windows->send_message(host, platform::MESSAGE_NCHITTEST, 0, 0),
              platform::HIT_TRANSPARENT);
    EXPECT_GT(windows->dpi_for_window(overlay), 0u);
    if (platform::win32::running_under_wine()) {
        EXPECT_FALSE(
            windows->set_window_display_affinity(overlay, platform::AFFINITY_EXCLUDE_FROM_CAPTURE));
    }

    auto surface =
        windows->create_surface(PLACE.width, PLACE.height, platform::STRETCH_MODE_COLORONCOLOR);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->width(), PLACE.width);
    // The cast comes first so that the product is computed in `size_t`. With 0x40 in all four
    // bytes no colour exceeds its alpha, which is what premultiplied pixels require.
    std::memset(surface->bits(), 0x40, static_cast<std::size_t>(PLACE.width) * PLACE.height * 4);
    EXPECT_TRUE(windows->update_layered_window(overlay, PLACE, *surface));
    // The result tells whether the window was visible before, not whether the call worked: false
    // on this first show, and true for the hide further down.
    EXPECT_FALSE(windows->show_window(overlay, platform::SHOW_NOACTIVATE));
    EXPECT_TRUE(windows->set_window_pos(overlay, platform::INSERT_TOPMOST, Bounds{10, 10, 320, 200},
                                        platform::POS_NOACTIVATE));
    windows->pump_messages();
    // 80 x 50 is a quarter of PLACE in each direction, so the capture has to shrink the screen
    // while copying it.
    auto small = windows->create_surface(80, 50, platform::STRETCH_MODE_HALFTONE);
    ASSERT_TRUE(small);
    EXPECT_TRUE(windows->capture_screen(*small, PLACE));
    EXPECT_TRUE(windows->show_window(overlay, platform::SHOW_HIDE));
    EXPECT_TRUE(windows->destroy_window(overlay));
    EXPECT_TRUE(windows->destroy_window(host));
    // The handle is no longer valid after the first destroy, so a second one must report false.
    EXPECT_FALSE(windows->destroy_window(overlay));
}

}  // namespace
}  // namespace tintavo::compose
