// The Desktop seam: monitors and system metrics (the windows on it are the Windows seam's).
// Every call may come from any thread.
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

    // GetSystemMetrics(index); 0 for an index the system does not know.
    [[nodiscard]] virtual int system_metrics(int index) = 0;
};

}  // namespace tintavo::platform
