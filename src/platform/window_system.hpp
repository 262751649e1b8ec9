// The WindowSystem seam: the overlay windows of the engine thread and their pixels. Each call
// maps onto one Win32 call (named beside it) with the same flags and results, so callers keep
// the platform's order and count of calls.
//
// Thread safety: windows and surfaces belong to the thread that made them (the engine thread);
// a backend may be read for diagnostics from other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/desktop.hpp"  // Hwnd

namespace tintavo::platform {

// A window's place on the virtual screen in physical pixels: x, y, width, height, as
// SetWindowPos takes them.
struct Bounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Win32 values, under names that do not collide with <windows.h> macros.
inline constexpr std::uint32_t STYLE_POPUP = 0x80000000u;
inline constexpr std::uint32_t EX_TOPMOST = 0x00000008u;
inline constexpr std::uint32_t EX_TRANSPARENT = 0x00000020u;
inline constexpr std::uint32_t EX_TOOLWINDOW = 0x00000080u;
inline constexpr std::uint32_t EX_LAYERED = 0x00080000u;
inline constexpr std::uint32_t EX_NOREDIRECTIONBITMAP = 0x00200000u;
inline constexpr std::uint32_t EX_NOACTIVATE = 0x08000000u;

inline constexpr Hwnd INSERT_TOPMOST = static_cast<Hwnd>(-1);    // HWND_TOPMOST
inline constexpr Hwnd INSERT_NOTOPMOST = static_cast<Hwnd>(-2);  // HWND_NOTOPMOST
inline constexpr std::uint32_t POS_NOSIZE = 0x0001u;
inline constexpr std::uint32_t POS_NOMOVE = 0x0002u;
inline constexpr std::uint32_t POS_NOACTIVATE = 0x0010u;

inline constexpr int SHOW_HIDE = 0;        // SW_HIDE
inline constexpr int SHOW_NOACTIVATE = 4;  // SW_SHOWNOACTIVATE

inline constexpr std::uint32_t AFFINITY_NONE = 0x00u;
inline constexpr std::uint32_t AFFINITY_EXCLUDE_FROM_CAPTURE = 0x11u;  // WDA_EXCLUDEFROMCAPTURE

inline constexpr std::uint32_t MESSAGE_NCHITTEST = 0x0084u;  // WM_NCHITTEST
inline constexpr std::intptr_t HIT_TRANSPARENT = -1;         // HTTRANSPARENT

inline constexpr std::uint32_t LAYERED_ALPHA = 0x02u;  // LWA_ALPHA

inline constexpr int STRETCH_MODE_COLORONCOLOR = 3;
inline constexpr int STRETCH_MODE_HALFTONE = 4;

enum class WindowProcedure {
    passthrough,    // every message to DefWindowProcW
    click_through,  // WM_NCHITTEST answers HTTRANSPARENT, the rest to DefWindowProcW
};

struct WindowClass {
    std::string name;
    WindowProcedure procedure = WindowProcedure::passthrough;
    bool arrow_cursor = false;      // LoadCursorW(NULL, IDC_ARROW)
    bool black_background = false;  // GetStockObject(BLACK_BRUSH)
};

struct WindowRequest {
    std::uint32_t ex_style = 0;
    std::string class_name;
    std::string title;
    std::uint32_t style = 0;
    Bounds place;  // no parent, no menu
};

// A memory DC with a 32-bit top-down BGRA DIB section selected into it. The destructor selects
// the replaced object back and deletes the bitmap and the DC.
class Surface {
  public:
    virtual ~Surface() = default;
    [[nodiscard]] virtual int width() const = 0;
    [[nodiscard]] virtual int height() const = 0;
    // width * height * 4 bytes, rows top-down, exactly 4 * width bytes a row.
    [[nodiscard]] virtual std::uint8_t* bits() = 0;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    // RegisterClassW with class style 0 and the program's module; false when refused (for
    // example a class already registered).
    virtual bool register_class(const WindowClass& window_class) = 0;
    // CreateWindowExW; 0 when no window results.
    virtual Hwnd create_window(const WindowRequest& request) = 0;
    virtual bool destroy_window(Hwnd window) = 0;
    // SetWindowPos(window, insert_after, x, y, cx, cy, flags).
    virtual bool set_window_pos(Hwnd window, Hwnd insert_after, const Bounds& place,
                                std::uint32_t flags) = 0;
    // ShowWindow; gives whether the window was visible before.
    virtual bool show_window(Hwnd window, int command) = 0;
    // SetWindowDisplayAffinity; false when refused.
    virtual bool set_window_display_affinity(Hwnd window, std::uint32_t affinity) = 0;
    // GetDpiForWindow; 0 when unknown.
    [[nodiscard]] virtual unsigned dpi_for_window(Hwnd window) = 0;
    // SendMessageW: runs the window's procedure.
    virtual std::intptr_t send_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                                       std::intptr_t lparam) = 0;
    // Dispatches every message waiting in the calling thread's queue (PeekMessageW with
    // PM_REMOVE, TranslateMessage, DispatchMessageW) and never waits.
    virtual void pump_messages() = 0;

    // A width x height surface (CreateCompatibleDC and CreateDIBSection on the screen DC, the
    // section selected, the stretch mode set); null when the DC, the bitmap or its memory is
    // missing, with whatever was made deleted.
    virtual std::unique_ptr<Surface> create_surface(int width, int height, int stretch_mode) = 0;
    // StretchBlt(into, 0, 0, w, h, screen, source..., SRCCOPY) between GetDC(NULL) and
    // ReleaseDC. Windows excluded from capture are not in the picture.
    virtual bool capture_screen(Surface& into, const Bounds& source) = 0;
    // BitBlt(into, 0, 0, w, h, screen, x, y, SRCCOPY | CAPTUREBLT) between GetDC(NULL) and
    // ReleaseDC: the screen as shown, layered windows included, those excluded from capture
    // left out. One to one: `into` has the source's size (false otherwise).
    virtual bool capture_screen_with_layers(Surface& into, const Bounds& source) = 0;
    // UpdateLayeredWindow(window, screen DC, place, surface from (0, 0), key 0,
    // {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}, ULW_ALPHA) with premultiplied pixels.
    virtual bool update_layered_window(Hwnd window, const Bounds& place, Surface& source) = 0;
    // SetLayeredWindowAttributes(window, key, alpha, flags). A layered window shows nothing
    // until this or UpdateLayeredWindow has been called on it; once this has been called,
    // UpdateLayeredWindow on that window fails.
    virtual bool set_layered_window_attributes(Hwnd window, std::uint32_t color_key,
                                               std::uint8_t alpha, std::uint32_t flags) = 0;
};

// The real windows of the platform (Windows build only).
[[nodiscard]] std::unique_ptr<WindowSystem> make_native_window_system();

}  // namespace tintavo::platform
