/*
 * Keeps a small layered window centred on the aim point and repaints it as the engine's state
 * changes. Each update decides whether the window should be visible, draws into a canvas kept
 * between calls, and compares a stamp of the result with the last one. Only a changed stamp leads
 * to a push, which copies the canvas to a new surface and moves the window in the same step. The
 * free functions for aiming and stacking order hold no state.
 */
#include "overlay/crosshair_window.hpp"

#include <cstring>

#include "platform/win_constants.hpp"

namespace tintavo::overlay {
namespace {

// Takes long long so that two int edges can be added without overflow; half of such a sum fits an
// int again.
int floor_half(long long value) { return static_cast<int>(floor_div(value, 2)); }

// With moving and sizing switched off, the empty Bounds passed by the two functions below has no
// effect.
constexpr std::uint32_t RAISE_FLAGS =
    platform::POS_NOMOVE | platform::POS_NOSIZE | platform::POS_NOACTIVATE;

// The picture is only ever copied into a fresh surface; no stretching happens.
constexpr int NO_STRETCH = platform::STRETCH_MODE_COLORONCOLOR;

}  // namespace

// A window from (100, 50) to (1700, 950) is 1600 by 900 and gives (900, 500). No foreground
// window, an unreadable rectangle or one exactly 500 wide falls through to the screen's centre.
AimPoint aim_point(platform::Windows& windows, platform::Desktop& desktop, platform::Hwnd panel) {
    const platform::Hwnd front = windows.foreground_window();
    if (front != 0 && front != panel) {
        if (const auto rect = windows.window_rect(front)) {
            const long long width = static_cast<long long>(rect->right) - rect->left;
            const long long height = static_cast<long long>(rect->bottom) - rect->top;
            if (width > AIM_MIN_WIDTH && height > AIM_MIN_HEIGHT) {
                return {floor_half(static_cast<long long>(rect->left) + rect->right),
                        floor_half(static_cast<long long>(rect->top) + rect->bottom)};
            }
        }
    }
    return {floor_half(desktop.system_metrics(platform::SM_CXSCREEN)),
            floor_half(desktop.system_metrics(platform::SM_CYSCREEN))};
}

void raise_topmost(platform::Windows& windows, platform::Hwnd window) {
    if (window == 0) return;
    windows.set_window_pos(window, platform::INSERT_TOPMOST, platform::Bounds{}, RAISE_FLAGS);
}

void drop_topmost(platform::Windows& windows, platform::Hwnd window) {
    if (window == 0) return;
    windows.set_window_pos(window, platform::INSERT_NOTOPMOST, platform::Bounds{}, RAISE_FLAGS);
}

CrosshairWindow::CrosshairWindow(platform::Windows& windows, platform::Desktop& desktop)
    : windows_(windows), desktop_(desktop) {
    platform::WindowClass host;
    host.name = HOST_CLASS;
    host.procedure = platform::WindowProcedure::passthrough;
    host.arrow_cursor = true;
    host.black_background = true;
    // The result is dropped because the handle from create_window alone decides whether this
    // object works.
    static_cast<void>(windows_.register_class(host));

    platform::WindowRequest spec;
    spec.ex_style = RETICLE_EX_STYLE;
    spec.class_name = HOST_CLASS;
    spec.title = RETICLE_TITLE;
    spec.style = platform::STYLE_POPUP;
    spec.place = platform::Bounds{0, 0, RETICLE_SIZE, RETICLE_SIZE};
    hwnd_ = windows_.create_window(spec);
}

CrosshairWindow::~CrosshairWindow() {
    if (hwnd_ != 0) static_cast<void>(windows_.destroy_window(hwnd_));
}

void CrosshairWindow::update(const FilterSet& filters, const Crosshair& crosshair,
                             bool engine_enabled, platform::Hwnd panel, bool held) {
    if (hwnd_ == 0) return;
    // Without the zero test, a missing panel and a missing foreground window would compare equal
    // and hide the crosshair.
    const bool panel_focused = panel != 0 && panel == windows_.foreground_window();
    const bool show =
        engine_enabled && !panel_focused && !held && (filters.holo || crosshair.enabled);
    if (!show) {
        // Hiding leaves stamp_ as it is, so a return with the same stamp shows the window without
        // a new push.
        if (shown_) {
            windows_.show_window(hwnd_, platform::SHOW_HIDE);
            shown_ = false;
        }
        return;
    }

    const bool drawn = draw_reticle(canvas_, filters.holo, crosshair, picture_for(crosshair));
    AimPoint aim = aim_point(windows_, desktop_, panel);
    aim.x += static_cast<int>(clamped_offset(crosshair.offset_x));
    aim.y += static_cast<int>(clamped_offset(crosshair.offset_y));
    ReticleStamp stamp = reticle_stamp(filters.holo, crosshair, aim.x, aim.y);
    if (drawn && stamp_ != stamp) {
        // The aim point is the picture's centre, while the window is placed by its top-left
        // corner. The window moves only here, so a shift that leaves the stamp equal leaves it in
        // place.
        static_cast<void>(push(aim.x - RETICLE_CENTRE, aim.y - RETICLE_CENTRE));
        // Stored even after a failed push: the next attempt waits for the next change.
        stamp_ = std::move(stamp);
    }
    // Comes after the push, so a window that reappears already has its new picture and place.
    if (!shown_) {
        windows_.show_window(hwnd_, platform::SHOW_NOACTIVATE);
        raise_topmost(windows_, hwnd_);
        shown_ = true;
    }
}

// The returned pointer refers to picture_, so it holds only until the next decode.
const CrosshairPicture* CrosshairWindow::picture_for(const Crosshair& crosshair) {
    if (!crosshair.enabled || crosshair.style != IMAGE_STYLE) return nullptr;
    if (!(picture_source_ == crosshair.image)) {
        picture_ = crosshair_picture(crosshair);
        // Stored even when decoding gave nothing, so unreadable text is not decoded again on every
        // pass.
        picture_source_ = crosshair.image;
    }
    return picture_ ? &*picture_ : nullptr;
}

bool CrosshairWindow::push(int x, int y) {
    auto surface = windows_.create_surface(RETICLE_SIZE, RETICLE_SIZE, NO_STRETCH);
    if (!surface) return false;
    const auto& pixels = canvas_.pixels();
    // memcpy counts bytes: the canvas must hold byte elements and match the surface in size and
    // layout.
    std::memcpy(surface->bits(), pixels.data(), pixels.size());
    return windows_.update_layered_window(hwnd_, platform::Bounds{x, y, RETICLE_SIZE, RETICLE_SIZE},
                                          *surface);
}

}  // namespace tintavo::overlay
