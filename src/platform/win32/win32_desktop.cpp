// Win32 Desktop: monitors, the foreground window and its process.
#include <windows.h>

#include "platform/win32/wide.hpp"
#include "platform/win32/win32_backends.hpp"

namespace tintavo::platform::win32 {

namespace {

class ProcessHandle {
  public:
    explicit ProcessHandle(HANDLE h) : h_(h) {}
    ~ProcessHandle() {
        if (h_ != nullptr) ::CloseHandle(h_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    [[nodiscard]] HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

Rect to_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

HWND to_hwnd(Hwnd window) { return reinterpret_cast<HWND>(window); }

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
        info.cbSize = sizeof(info);
        if (!::GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) return std::nullopt;
        MonitorInfo out;
        out.monitor = to_rect(info.rcMonitor);
        out.work = to_rect(info.rcWork);
        out.flags = info.dwFlags;
        out.device = narrow(info.szDevice);
        return out;
    }

    Hwnd foreground_window() override { return reinterpret_cast<Hwnd>(::GetForegroundWindow()); }

    std::optional<Rect> window_rect(Hwnd window) override {
        RECT r{};
        if (!::GetWindowRect(to_hwnd(window), &r)) return std::nullopt;
        return to_rect(r);
    }

    std::string window_title(Hwnd window) override {
        const int length = ::GetWindowTextLengthW(to_hwnd(window));
        if (length <= 0) return {};
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const int got = ::GetWindowTextW(to_hwnd(window), text.data(), length + 1);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return narrow(text);
    }

    std::optional<std::string> process_image_path(Hwnd window) override {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(to_hwnd(window), &pid);
        const ProcessHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (process.get() == nullptr) return std::nullopt;
        wchar_t path[260];
        DWORD size = 260;
        if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) return std::string();
        return narrow(std::wstring_view(path, size));
    }

    int system_metrics(int index) override { return ::GetSystemMetrics(index); }
};

}  // namespace

std::unique_ptr<Desktop> make_desktop() { return std::make_unique<Win32Desktop>(); }

}  // namespace tintavo::platform::win32
