// The Desktop seam: monitors, the window in front, window rectangles and titles, a window's
// process image name and system metrics. Every call may come from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tintavo::platform {

// A window handle carried as an integer; 0 is no window.
using Hwnd = std::uintptr_t;
// A monitor handle (HMONITOR) carried as an integer.
using MonitorHandle = std::uintptr_t;

// A RECT: right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// The fields of MONITORINFOEXW.
struct MonitorInfo {
    Rect monitor;             // rcMonitor, virtual-screen pixels
    Rect work;                // rcWork
    std::uint32_t flags = 0;  // dwFlags (MONITORINFOF_PRIMARY is bit 0)
    std::string device;       // szDevice, such as \\.\DISPLAY1
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // EnumDisplayMonitors with no device context and no clip rectangle: every monitor of the
    // virtual screen, in the order the system enumerates them.
    [[nodiscard]] virtual std::vector<MonitorHandle> enum_display_monitors() = 0;
    // GetMonitorInfoW with a MONITORINFOEXW whose cbSize is set; nothing when the call fails.
    [[nodiscard]] virtual std::optional<MonitorInfo> get_monitor_info(MonitorHandle monitor) = 0;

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

    // GetSystemMetrics(index); 0 for an index the system does not know.
    [[nodiscard]] virtual int system_metrics(int index) = 0;
};

}  // namespace tintavo::platform
