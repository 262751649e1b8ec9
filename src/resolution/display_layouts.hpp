// Display layouts: the state of every attached monitor before a change, written back in one
// batch, then positions, path scaling and panel timing repaired through DisplayConfig and, on
// NVIDIA systems, the driver. Layouts are plain values (resolution/saved_mode.hpp) that the
// state file keeps.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/display_config.hpp"
#include "resolution/nv_scaling.hpp"
#include "resolution/saved_mode.hpp"

namespace tintavo::resolution {

// Added to dmFields of every mode written or tested: position, orientation, depth, size,
// rate and fixed output.
inline constexpr std::uint32_t MODE_FIELDS = 0x205C00A0;
inline constexpr std::uint32_t PIN_FLAGS = 0x2A0;  // supplied config, apply, save to database
inline constexpr double PREFERRED_TOLERANCE_HZ = 2.0;

// A monitor's current mode: hz as reported (0 included), bits 32 for 0.
struct CurrentMode {
    std::string device;
    long long width = 0;
    long long height = 0;
    long long hz = 0;
    long long bits = 32;
    long long x = 0;
    long long y = 0;
    long long orientation = 0;
    long long fixed = 0;

    // The saved native mode of this monitor: device, width, height, hz and bits, no layout.
    [[nodiscard]] SavedMode saved_mode() const;
};

struct PanelEntry {
    std::uint32_t scaling = 0;
    std::optional<Signal> signal;
};
// Keyed by the upper-cased display device name.
using PanelState = std::map<std::string, PanelEntry>;

struct DisplayQuery {
    std::vector<platform::PathInfo> paths;
    std::vector<platform::ModeInfo> modes;
    std::uint32_t path_count = 0;
    std::uint32_t mode_count = 0;
};

// Size call and query, as many times as a monitor plugged in or out between them may take.
inline constexpr int DISPLAY_QUERY_ATTEMPTS = 5;

// The active paths, or the result code the query ended with: ERROR_INSUFFICIENT_BUFFER after
// DISPLAY_QUERY_ATTEMPTS tries means the configuration never held still long enough, and
// ERROR_SUCCESS without records that there is no active path.
struct DisplayQueryResult {
    std::int32_t code = 0;
    int attempts = 0;
    std::optional<DisplayQuery> query;
};

struct Size {
    long long width = 0;
    long long height = 0;
};

struct ApplyResult {
    bool ok = false;
    std::string message;
};

// The key under which a display device name is looked up: Windows compares the names
// ignoring ASCII case.
[[nodiscard]] inline std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The vSyncFreq of a signal as a fraction; 0.0 when its denominator is 0.
[[nodiscard]] double signal_hz(const Signal& signal);

class DisplayLayouts {
  public:
    DisplayLayouts(platform::DisplayConfig& config, NvScaling& nvidia)
        : config_(config), nvidia_(nvidia) {}

    // The layout of every attached monitor, in the order the display devices are reported.
    [[nodiscard]] Layout snapshot_layout();
    // Writes the layout in one batch, pins it and runs the NVIDIA steps. Renames the items'
    // devices in place when Windows now uses other names. True when the modes were written and
    // both pinning passes succeeded.
    [[nodiscard]] bool apply_layout(Layout& layout);
    // Writes saved positions, scaling and panel timing into the active paths; true when they
    // already matched or were set.
    [[nodiscard]] bool pin_positions(const Layout& layout);
    // Nothing when the mode cannot be read or has a zero width or height.
    [[nodiscard]] std::optional<CurrentMode> current_mode(std::string_view device);
    // Switches one monitor to one size (layout may be null or empty: the current one is taken).
    [[nodiscard]] ApplyResult apply(std::string_view device, long long width, long long height,
                                    long long hz, long long bits, const Layout* layout);
    // Refreshes the panel signal, rate and NVIDIA data of every item still at its saved size,
    // and the saved mode's hz (home may be null) for the device's item.
    void remember_panel(Layout& layout, SavedMode* home, std::string_view device);

    // Inner steps.
    [[nodiscard]] platform::DevMode blank_mode() const;
    [[nodiscard]] std::optional<platform::DevMode> read(std::string_view device,
                                                        std::uint32_t index);
    [[nodiscard]] std::vector<std::string> attached_devices();
    [[nodiscard]] PanelState panel_state();
    [[nodiscard]] std::int32_t write_mode(std::string_view device, const LayoutItem& item,
                                          std::uint32_t flags);
    [[nodiscard]] DisplayQueryResult query_display();
    [[nodiscard]] std::optional<Signal> preferred_signal(const platform::PathInfo& path);
    [[nodiscard]] bool fill_panel(std::vector<platform::PathInfo>& paths,
                                  std::vector<platform::ModeInfo>& modes, std::size_t index,
                                  const std::optional<Size>& size, std::uint32_t mode_count,
                                  std::optional<Signal> signal, long long hz);
    void rebind_devices(Layout& layout);

  private:
    std::optional<std::string> source_name(const platform::PathInfo& path);

    platform::DisplayConfig& config_;
    NvScaling& nvidia_;
};

}  // namespace tintavo::resolution
