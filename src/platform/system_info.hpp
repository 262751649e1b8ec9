// The SystemInfo seam: what the diagnostics report asks of the system and no other part of the
// program needs: the version of Windows (and of Wine beneath it), the DPI awareness in force,
// the WebView2 runtime the loader finds, and a folder's free space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tintavo::platform {

// The fields of RTL_OSVERSIONINFOW the report shows.
struct OsVersionInfo {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::string service_pack;  // szCSDVersion
};

// GetAwarenessFromDpiAwarenessContext's answer for the thread's context, with per-monitor v2
// (which that function reports as per-monitor) told apart.
enum class DpiAwareness { unknown, unaware, system, per_monitor, per_monitor_v2 };

struct BrowserVersion {
    bool loader = false;      // WebView2Loader.dll and its function were found
    std::int32_t result = 0;  // GetAvailableCoreWebView2BrowserVersionString's HRESULT
    std::string version;      // "" when no runtime is installed
};

class SystemInfo {
  public:
    virtual ~SystemInfo() = default;

    // The simulated desktop answers from its model, and says so in the report.
    [[nodiscard]] virtual bool simulated() const = 0;
    // RtlGetVersion of ntdll: its NTSTATUS (0 is success).
    [[nodiscard]] virtual std::int32_t rtl_get_version(OsVersionInfo& out) = 0;
    // wine_get_version of ntdll; nothing when not running under Wine.
    [[nodiscard]] virtual std::optional<std::string> wine_version() = 0;
    [[nodiscard]] virtual DpiAwareness dpi_awareness() = 0;
    // GetAvailableCoreWebView2BrowserVersionString(nullptr, ...) through the loader beside the
    // executable.
    [[nodiscard]] virtual BrowserVersion webview2_version() = 0;
    // Bytes free for this user on the volume of `folder`; nothing when it cannot be read.
    [[nodiscard]] virtual std::optional<std::uint64_t> free_space(
        const std::filesystem::path& folder) = 0;
};

}  // namespace tintavo::platform
