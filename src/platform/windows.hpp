// The Windows seam: every window the program touches, its own and other programs'. Its own:
// classes, creation and destruction, place, z-order and visibility, layered pictures, display
// affinity, per-window DPI, icons and the message pump. Others': the window in front, their
// rectangles, titles and processes, finding one by class and title, and asking one to close.
// Also the pixel surfaces the layered windows are drawn from and screen capture, and the
// process's DPI awareness, set before any window exists. Each call maps onto the Win32 call
// named beside it with the same flags and results, so callers keep the platform's order and
// count of calls.
//
// Thread safety: the program's windows and surfaces belong to the thread that made them (the
// engine thread for the overlays); the calls on other windows, the queries and the DPI
// awareness may come from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"  // Hwnd, Rect
#include "platform/window_name.hpp"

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

// SetWindowPos
inline constexpr Hwnd INSERT_TOPMOST = static_cast<Hwnd>(-1);    // HWND_TOPMOST
inline constexpr Hwnd INSERT_NOTOPMOST = static_cast<Hwnd>(-2);  // HWND_NOTOPMOST
inline constexpr std::uint32_t POS_NOSIZE = 0x0001u;
inline constexpr std::uint32_t POS_NOMOVE = 0x0002u;
inline constexpr std::uint32_t POS_NOZORDER = 0x0004u;
inline constexpr std::uint32_t POS_NOACTIVATE = 0x0010u;
inline constexpr std::uint32_t POS_SHOWWINDOW = 0x0040u;
inline constexpr std::uint32_t POS_HIDEWINDOW = 0x0080u;

// ShowWindow
inline constexpr int SHOW_HIDE = 0;        // SW_HIDE
inline constexpr int SHOW_NOACTIVATE = 4;  // SW_SHOWNOACTIVATE
inline constexpr int SHOW_NORMAL = 5;      // SW_SHOW
inline constexpr int SHOW_MINIMIZE = 6;    // SW_MINIMIZE
inline constexpr int SHOW_RESTORE = 9;     // SW_RESTORE

inline constexpr std::uint32_t AFFINITY_NONE = 0x00u;
inline constexpr std::uint32_t AFFINITY_EXCLUDE_FROM_CAPTURE = 0x11u;  // WDA_EXCLUDEFROMCAPTURE

inline constexpr std::uint32_t MESSAGE_SETICON = 0x0080u;    // WM_SETICON
inline constexpr std::uint32_t MESSAGE_NCHITTEST = 0x0084u;  // WM_NCHITTEST
inline constexpr std::intptr_t HIT_TRANSPARENT = -1;         // HTTRANSPARENT
inline constexpr std::uintptr_t WINDOW_ICON_SMALL = 0;       // ICON_SMALL
inline constexpr std::uintptr_t WINDOW_ICON_BIG = 1;         // ICON_BIG

inline constexpr std::uint32_t LAYERED_ALPHA = 0x02u;  // LWA_ALPHA

inline constexpr int STRETCH_MODE_COLORONCOLOR = 3;
inline constexpr int STRETCH_MODE_HALFTONE = 4;

inline constexpr std::intptr_t AWARENESS_CONTEXT_PER_MONITOR_V2 =
    -4;                                          // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
inline constexpr int AWARENESS_PER_MONITOR = 2;  // PROCESS_PER_MONITOR_DPI_AWARE

// The result of a call looked up at run time.
enum class CallOutcome {
    missing,  // the function is not there on this system
    failed,   // it is there and reported failure
    done,
};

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

// Another program's process, held open (a process handle on Windows) while it is waited on.
class RunningProcess {
  public:
    virtual ~RunningProcess() = default;
    [[nodiscard]] virtual unsigned long id() const = 0;
    // Waits until the process has ended, at most `timeout` (WaitForSingleObject; POSIX polls).
    // True when it has ended.
    [[nodiscard]] virtual bool wait_for_exit(std::chrono::milliseconds timeout) = 0;
    // Force-ends it (TerminateProcess; SIGKILL). False when that was refused.
    virtual bool terminate() = 0;
};

class Windows {
  public:
    virtual ~Windows() = default;

    // ---- the process's DPI awareness, each looked up at run time ----------------------------

    // SetProcessDpiAwarenessContext (user32).
    virtual CallOutcome set_process_dpi_awareness_context(std::intptr_t context) = 0;
    // SetProcessDpiAwareness (shcore).
    virtual CallOutcome set_process_dpi_awareness(int awareness) = 0;
    // SetProcessDPIAware (user32).
    virtual CallOutcome set_process_dpi_aware() = 0;

    // ---- the program's own windows ---------------------------------------------------------

    // RegisterClassW with class style 0 and the program's module; false when refused (for
    // example a class already registered).
    virtual bool register_class(const WindowClass& window_class) = 0;
    // CreateWindowExW; 0 when no window results.
    virtual Hwnd create_window(const WindowRequest& request) = 0;
    virtual bool destroy_window(Hwnd window) = 0;
    // SetWindowDisplayAffinity; false when refused.
    virtual bool set_window_display_affinity(Hwnd window, std::uint32_t affinity) = 0;
    // GetDpiForWindow, looked up at run time; 0 when unknown.
    [[nodiscard]] virtual unsigned dpi_for_window(Hwnd window) = 0;
    // SendMessageW: runs the window's procedure.
    virtual std::intptr_t send_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                                       std::intptr_t lparam) = 0;
    // Dispatches every message waiting in the calling thread's queue (PeekMessageW with
    // PM_REMOVE, TranslateMessage, DispatchMessageW) and never waits.
    virtual void pump_messages() = 0;
    // LoadImageW(NULL, file, IMAGE_ICON, size, size, LR_LOADFROMFILE): 0 when it fails. The
    // icon lives as long as the process; WM_SETICON hands it to a window.
    [[nodiscard]] virtual std::uintptr_t load_icon(const std::filesystem::path& file, int size) = 0;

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

    // ---- any top-level window ----------------------------------------------------------------

    // SetWindowPos(window, insert_after, x, y, cx, cy, flags).
    virtual bool set_window_pos(Hwnd window, Hwnd insert_after, const Bounds& place,
                                std::uint32_t flags) = 0;
    // ShowWindow; gives whether the window was visible before.
    virtual bool show_window(Hwnd window, int command) = 0;
    virtual bool set_foreground_window(Hwnd window) = 0;
    // PostMessageW.
    virtual bool post_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                              std::intptr_t lparam) = 0;
    // FindWindowW(class, title): a top-level window of that class with exactly that title, 0
    // when none.
    [[nodiscard]] virtual Hwnd find_window(const WindowName& name) = 0;
    // GetForegroundWindow: 0 when no window is in front.
    [[nodiscard]] virtual Hwnd foreground_window() = 0;
    // GetWindowRect; nothing when the call fails.
    [[nodiscard]] virtual std::optional<Rect> window_rect(Hwnd window) = 0;
    // GetWindowTextW; empty when the window has no title or is gone.
    [[nodiscard]] virtual std::string window_title(Hwnd window) = 0;
    // The full image path of the window's process: GetWindowThreadProcessId, OpenProcess with
    // PROCESS_QUERY_LIMITED_INFORMATION (no inheritance), QueryFullProcessImageNameW (flags 0,
    // 260 characters), handle closed. Nothing when the process cannot be opened; an empty text
    // when it opened but its path cannot be read.
    [[nodiscard]] virtual std::optional<std::string> process_image_path(Hwnd window) = 0;

    // Asks a running copy of `program` to close, so that it runs its closing handler. Windows:
    // WM_CLOSE posted to the top-level window of that class and title (FindWindowW), whose
    // process is opened first (GetWindowThreadProcessId, OpenProcess) so that its id stays its
    // own while it is waited on. POSIX: SIGTERM to this user's processes running `program`.
    // The processes asked; empty when nothing was asked.
    [[nodiscard]] virtual std::vector<std::unique_ptr<RunningProcess>> request_close(
        const WindowName& window, const std::filesystem::path& program) = 0;

    // The window's process, held open so its id stays its own while it is watched:
    // GetWindowThreadProcessId, then OpenProcess with SYNCHRONIZE |
    // PROCESS_QUERY_LIMITED_INFORMATION (no inheritance). Null when the window or its process
    // cannot be opened (gone, elevated, protected).
    [[nodiscard]] virtual std::unique_ptr<RunningProcess> open_window_process(Hwnd window) = 0;
};

}  // namespace tintavo::platform
