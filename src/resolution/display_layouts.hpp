// Display layouts: the state of every attached monitor before a change, written back in one
// batch, then positions, path scaling and panel timing repaired through DisplayConfig and, on
// NVIDIA systems, the driver. Layouts are records (JSON numbers, texts and lists) because they
// are kept in the state file; values that cannot be read as integers count as absent.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/display_config.hpp"
#include "resolution/nv_scaling.hpp"
#include "support/record.hpp"

namespace tintavo::resolution {

// Added to dmFields of every mode written or tested: position, orientation, depth, size,
// rate and fixed output.
inline constexpr std::uint32_t MODE_FIELDS = 0x205C00A0;
inline constexpr std::uint32_t PIN_FLAGS = 0x2A0;  // supplied config, apply, save to database
inline constexpr std::size_t SIGNAL_SIZE = 48;
inline constexpr double PREFERRED_TOLERANCE_HZ = 2.0;

using Signal = platform::TargetMode;

// The current-mode record: device, width, height, hz (as reported, 0 included), bits (32 for 0).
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

    [[nodiscard]] Record to_record() const;  // {device, width, height, hz, bits}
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

// Exactly `size` bytes from a byte string, or from a list of `size` items each read as an
// integer and masked with 255; nothing otherwise.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> _as_bytes(const Record& raw,
                                                                 std::size_t size);
// The vSyncFreq of a signal as a fraction; 0.0 when its denominator is 0.
[[nodiscard]] double _signal_hz(const Signal& signal);

class DisplayLayouts {
  public:
    DisplayLayouts(platform::DisplayConfig& config, NvScaling& nvidia)
        : config_(config), nvidia_(nvidia) {}

    // The layout of every attached monitor, in the order the display devices are reported.
    [[nodiscard]] Record snapshot_layout();
    // Writes the layout in one batch, pins it and runs the NVIDIA steps. Renames the items'
    // devices in place when Windows now uses other names. True when the modes were written and
    // both pinning passes succeeded.
    [[nodiscard]] bool apply_layout(Record& layout);
    // Writes saved positions, scaling and panel timing into the active paths; true when they
    // already matched or were set.
    [[nodiscard]] bool pin_positions(const Record& layout);
    // Nothing when the mode cannot be read or has a zero width or height.
    [[nodiscard]] std::optional<CurrentMode> current_mode(std::string_view device);
    // Switches one monitor to one size (layout may be null: the current one is taken).
    [[nodiscard]] ApplyResult _apply(std::string_view device, long long width, long long height,
                                     long long hz, long long bits, const Record* layout);
    // Refreshes the panel signal, rate and NVIDIA data of every item still at its saved size,
    // and the home record's hz for the device's item.
    void _remember_panel(Record& layout, Record* home, std::string_view device);

    // Inner steps.
    [[nodiscard]] platform::DevMode _blank_mode() const;
    [[nodiscard]] std::optional<platform::DevMode> _read(std::string_view device,
                                                         std::uint32_t index);
    [[nodiscard]] std::vector<std::string> _attached_devices();
    [[nodiscard]] PanelState _panel_state();
    [[nodiscard]] std::int32_t _write_mode(std::string_view device, const Record& item,
                                           std::uint32_t flags);
    [[nodiscard]] DisplayQueryResult _query_display();
    [[nodiscard]] std::optional<Signal> _preferred_signal(const platform::PathInfo& path);
    [[nodiscard]] bool _fill_panel(std::vector<platform::PathInfo>& paths,
                                   std::vector<platform::ModeInfo>& modes, std::size_t index,
                                   const std::optional<Size>& size, std::uint32_t mode_count,
                                   std::optional<Signal> signal, long long hz);
    void _rebind_devices(Record& layout);

  private:
    std::optional<std::string> source_name(const platform::PathInfo& path);

    platform::DisplayConfig& config_;
    NvScaling& nvidia_;
};

}  // namespace tintavo::resolution
