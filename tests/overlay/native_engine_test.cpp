// The engine on the real desktop of the Windows build. Under Wine there is no
// Windows.UI.Composition: the colour layer fails to open, and there is no Magnification.dll for
// compatibility mode either. The status must say so, and the crosshair must still work.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "feed_from_records.hpp"
#include "overlay/overlay_service.hpp"
#include "platform/desktop.hpp"
#include "platform/keyboard.hpp"
#include "platform/magnifier.hpp"
#include "platform/native.hpp"
#include "platform/windows.hpp"
#include "platform/winrt.hpp"
#include "store/defaults.hpp"

namespace tintavo::overlay {
namespace {

TEST(NativeEngine, TheCrosshairWorksWhenTheColorLayerCannotOpen) {
    const auto desktop = platform::make_native_desktop();
    const auto keyboard = platform::make_native_keyboard();
    const auto windows = platform::make_native_windows();
    const auto winrt = platform::make_native_winrt();
    const auto magnifier = platform::make_native_magnifier();
    const auto processes = platform::make_native_processes();
    // Timed pacing: the engine thread pumps its messages on every pass, which reading the
    // title of its window from this thread (WM_GETTEXT) waits for.
    OverlayService service(*desktop, *keyboard, *windows, *winrt, *magnifier, *processes);
    service.start();
    service.update(
        testing::engine_feed(merged(neutral_filters(), {{"contrast", 1.35}, {"brightness", 0.08}}),
                             merged(DEFAULT_CROSSHAIR, {{"enabled", true}}), true, 0x78));
    service.run_passes(2);

    const std::string status = service.status();
    EXPECT_EQ(status.rfind("Color engine error: ", 0), 0u) << status;
    const std::string unavailable = "; compatibility mode is unavailable too";
    ASSERT_GT(status.size(), unavailable.size()) << status;
    EXPECT_EQ(status.substr(status.size() - unavailable.size()), unavailable) << status;
    EXPECT_EQ(service.color_method_in_use(), "screen");
    const platform::Hwnd crosshair = service.crosshair_hwnd();
    ASSERT_NE(crosshair, 0u);
    EXPECT_EQ(windows->window_title(crosshair), "TintavoReticle");
    const auto rect = windows->window_rect(crosshair);
    ASSERT_TRUE(rect);
    // Pushed to the aim point: away from the corner it was created in. (Other test programs may
    // bring their windows to the front meanwhile, so the exact point is not compared here.)
    EXPECT_FALSE(rect->left == 0 && rect->top == 0);
    EXPECT_EQ(rect->right - rect->left, 180);
    EXPECT_EQ(rect->bottom - rect->top, 180);

    service.stop();
    EXPECT_EQ(service.crosshair_hwnd(), 0u);
    EXPECT_EQ(windows->window_title(crosshair), "");
}

}  // namespace
}  // namespace tintavo::overlay
#endif
