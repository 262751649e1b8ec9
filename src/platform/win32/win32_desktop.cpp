// Win32 Desktop: monitors and system metrics.
#include <windows.h>

#include "platform/desktop.hpp"
#include "platform/native.hpp"
#include "platform/win32/wide.hpp"

namespace tintavo::platform::win32 {

namespace {

// Answers monitor queries straight from Windows, with nothing cached between calls. Enumeration
// passes its result vector through the callback's LPARAM, and the handles gathered there are what
// get_monitor_info takes. Rectangles keep right and bottom as edges, not sizes, and device names
// come out as UTF-8.
Rect to_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    reinterpret_cast<std::vector<MonitorHandle>*>(list)->push_back(
        reinterpret_cast<MonitorHandle>(monitor));
    return TRUE;  // always continue
}

class Win32Desktop final : public Desktop {
  public:
    std::vector<MonitorHandle> enum_display_monitors() override {
        std::vector<MonitorHandle> out;
        ::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
        return out;
    }

    std::optional<MonitorInfo> get_monitor_info(MonitorHandle monitor) override {
        MONITORINFOEXW info{};
        // cbSize has to be the size of the EX structure: it tells GetMonitorInfoW that there is
        // room for szDevice, and the call fails when it is left unset.
        info.cbSize = sizeof(info);
        if (!::GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) return std::nullopt;
        MonitorInfo out;
        out.monitor = to_rect(info.rcMonitor);
        out.work = to_rect(info.rcWork);
        out.flags = info.dwFlags;
        out.device = narrow(info.szDevice);
        return out;
    }

    int system_metrics(int index) override { return ::GetSystemMetrics(index); }
};

}  // namespace

}  // namespace tintavo::platform::win32

namespace tintavo::platform {

std::unique_ptr<Desktop> make_native_desktop() { return std::make_unique<win32::Win32Desktop>(); }

}  // namespace tintavo::platform
