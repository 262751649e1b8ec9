/*
 * Works on the panel's native window through the platform's window calls: rescues it from
 * off-screen and brings it forward, reports its rectangle, and sets its icon. A handle of 0 means
 * there is no native window to act on, and the methods that take a handle skip their native calls
 * for it.
 */
#include "main/panel_window.hpp"

#include <algorithm>

#include "platform/win_constants.hpp"

namespace tintavo {

namespace {

constexpr int SMALLEST_ON_SCREEN = 200;
constexpr int ALLOWED_OVERHANG = 40;

}  // namespace

platform::Hwnd PanelWindow::native_hwnd(const platform::ShellWindow& window) const {
    return window.native_handle();
}

void PanelWindow::bring_window_forward(platform::Hwnd hwnd) {
    if (hwnd == 0) return;
    if (const auto rect = calls_.window_rect(hwnd)) {
        const int width = rect->right - rect->left;
        const int height = rect->bottom - rect->top;
        const int screen_w = desktop_.system_metrics(platform::SM_CXSCREEN);
        const int screen_h = desktop_.system_metrics(platform::SM_CYSCREEN);
        const int virtual_x = desktop_.system_metrics(platform::SM_XVIRTUALSCREEN);
        const int virtual_y = desktop_.system_metrics(platform::SM_YVIRTUALSCREEN);
        const int virtual_w = desktop_.system_metrics(platform::SM_CXVIRTUALSCREEN);
        const int virtual_h = desktop_.system_metrics(platform::SM_CYVIRTUALSCREEN);
        // Each value is how far the window sticks out past one edge, negative when it is inside.
        // On a single 1920 wide screen, a window from 1900 to 2700 has over_right 780 and is moved
        // to x = (1920 - 800) / 2 = 560; one starting at -30 has over_left 30 and stays. The
        // virtual origin is negative when a monitor lies left of or above the primary one.
        const int over_left = virtual_x - rect->left;
        const int over_top = virtual_y - rect->top;
        const int over_right = rect->right - (virtual_x + virtual_w);
        const int over_bottom = rect->bottom - (virtual_y + virtual_h);
        const bool off_screen =
            width < SMALLEST_ON_SCREEN || height < SMALLEST_ON_SCREEN ||
            std::max({over_left, over_top, over_right, over_bottom}) > ALLOWED_OVERHANG;
        // The max with 0 keeps the top left corner, and so the title bar, reachable when the
        // window is larger than the screen.
        if (off_screen)
            calls_.set_window_pos(hwnd, 0,
                                  {std::max(0, (screen_w - width) / 2),
                                   std::max(0, (screen_h - height) / 2), width, height},
                                  platform::POS_SHOWWINDOW);
    }
    // Reached even when the rectangle could not be read, so the window is still shown.
    calls_.show_window(hwnd, platform::SHOW_NORMAL);
    calls_.set_foreground_window(hwnd);
}

std::optional<WindowRect> PanelWindow::window_rect(platform::Hwnd hwnd) {
    if (hwnd == 0) return std::nullopt;
    const auto rect = calls_.window_rect(hwnd);
    if (!rect) return std::nullopt;
    return WindowRect{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
}

void PanelWindow::apply_window_icon(platform::ShellWindow& window, platform::Hwnd hwnd) {
    const std::filesystem::path icon = bundle_ / "assets" / "logo.ico";
    if (!files_.is_file(icon)) return;
    if (window.offers_icon()) {
        try {
            window.set_icon(icon);
        } catch (const std::exception& e) {
            // A shell that refuses the icon does not stop the native messages below.
            log_.log(std::string("icon: ") + e.what());
        }
    }
    if (hwnd == 0) return;
    // Each size is loaded on its own, so one that fails leaves the other in place.
    if (const auto big = calls_.load_icon(icon, 32))
        calls_.post_message(hwnd, platform::MESSAGE_SETICON, platform::WINDOW_ICON_BIG,
                            static_cast<std::intptr_t>(big));
    if (const auto small = calls_.load_icon(icon, 16))
        calls_.post_message(hwnd, platform::MESSAGE_SETICON, platform::WINDOW_ICON_SMALL,
                            static_cast<std::intptr_t>(small));
}

}  // namespace tintavo
