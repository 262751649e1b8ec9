// The WindowCalls seam: what the application frame asks of the window manager for its own
// control panel and process: DPI awareness before any window exists, finding a window by its
// class and title (a first copy's panel), showing, moving and bringing a window forward, and its
// icons. Each call maps onto the Win32 call named beside it. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/window_name.hpp"

namespace tintavo::platform {

inline constexpr int SHOW_NORMAL = 5;                      // SW_SHOW
inline constexpr int SHOW_MINIMIZE = 6;                    // SW_MINIMIZE
inline constexpr int SHOW_RESTORE = 9;                     // SW_RESTORE
inline constexpr std::uint32_t POS_SHOWWINDOW = 0x0040u;   // SWP_SHOWWINDOW
inline constexpr std::uint32_t MESSAGE_SETICON = 0x0080u;  // WM_SETICON
inline constexpr std::uintptr_t WINDOW_ICON_SMALL = 0;     // ICON_SMALL
inline constexpr std::uintptr_t WINDOW_ICON_BIG = 1;       // ICON_BIG
inline constexpr std::intptr_t AWARENESS_CONTEXT_PER_MONITOR_V2 =
    -4;                                          // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
inline constexpr int AWARENESS_PER_MONITOR = 2;  // PROCESS_PER_MONITOR_DPI_AWARE

enum class CallOutcome {
    missing,  // the function is not there on this system
    failed,   // it is there and reported failure
    done,
};

class WindowCalls {
  public:
    virtual ~WindowCalls() = default;

    // SetProcessDpiAwarenessContext (user32), looked up at run time.
    virtual CallOutcome set_process_dpi_awareness_context(std::intptr_t context) = 0;
    // SetProcessDpiAwareness (shcore), looked up at run time.
    virtual CallOutcome set_process_dpi_awareness(int awareness) = 0;
    // SetProcessDPIAware (user32), looked up at run time.
    virtual CallOutcome set_process_dpi_aware() = 0;

    // FindWindowW(class, title): a top-level window of that class with exactly that title, 0
    // when none.
    [[nodiscard]] virtual std::uintptr_t find_window(const WindowName& name) = 0;
    // ShowWindow; whether the window was visible before.
    virtual bool show_window(std::uintptr_t window, int command) = 0;
    virtual bool set_foreground_window(std::uintptr_t window) = 0;
    // SetWindowPos(window, insert_after, x, y, cx, cy, flags).
    virtual bool set_window_pos(std::uintptr_t window, std::uintptr_t insert_after, int x, int y,
                                int width, int height, std::uint32_t flags) = 0;
    // LoadImageW(NULL, file, IMAGE_ICON, size, size, LR_LOADFROMFILE): 0 when it fails. The
    // icon lives as long as the process.
    [[nodiscard]] virtual std::uintptr_t load_icon(const std::filesystem::path& file, int size) = 0;
    // PostMessageW.
    virtual bool post_message(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                              std::intptr_t lparam) = 0;
};

}  // namespace tintavo::platform
