// SystemInfo on the simulated desktop: a Windows 10 machine of the model's making, no Wine,
// no WebView2 runtime, the awareness the program's calls put in force on the simulated
// windows, and the real free space of the real folders the Linux build writes to.
#pragma once

#include "platform/sim/sim_windows.hpp"
#include "platform/system_info.hpp"

namespace tintavo::platform::sim {

// The version the simulated desktop stands for: Windows 10 22H2. A function, not a constant:
// the record holds a string, which not every compiler takes in a constant expression.
inline OsVersionInfo sim_os_version() { return {10, 0, 19045, {}}; }

class SimSystemInfo final : public SystemInfo {
  public:
    explicit SimSystemInfo(const SimWindows& windows) : windows_(windows) {}

    bool simulated() const override { return true; }
    std::int32_t rtl_get_version(OsVersionInfo& out) override;
    std::optional<std::string> wine_version() override { return std::nullopt; }
    DpiAwareness dpi_awareness() override { return windows_.dpi_awareness(); }
    BrowserVersion webview2_version() override { return {}; }
    std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) override;

  private:
    const SimWindows& windows_;
};

}  // namespace tintavo::platform::sim
