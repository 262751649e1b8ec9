// The DisplayConfig seam: display settings (enumerate, test, store, commit), display devices,
// DisplayConfig paths and modes, and device-info queries. The path and mode records have the
// exact layout of their Windows counterparts, so the 48-byte target mode is the bytes Windows
// hands out. Result codes are the platform's. Every call may come from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tintavo::platform {

// The display variant of DEVMODEW, the fields this program reads and writes.
struct DevMode {
    std::uint32_t fields = 0;  // dmFields
    std::int32_t x = 0;        // dmPosition
    std::int32_t y = 0;
    std::uint32_t orientation = 0;    // dmDisplayOrientation
    std::uint32_t fixed_output = 0;   // dmDisplayFixedOutput
    std::uint32_t bits = 0;           // dmBitsPerPel
    std::uint32_t width = 0;          // dmPelsWidth
    std::uint32_t height = 0;         // dmPelsHeight
    std::uint32_t display_flags = 0;  // dmDisplayFlags
    std::uint32_t frequency = 0;      // dmDisplayFrequency

    friend bool operator==(const DevMode&, const DevMode&) = default;
};

// The fields of DISPLAY_DEVICEW.
struct DisplayDevice {
    std::string device_name;    // DeviceName, such as \\.\DISPLAY1
    std::string device_string;  // DeviceString
    std::uint32_t state_flags = 0;
};

struct Luid {
    std::uint32_t low_part = 0;
    std::int32_t high_part = 0;

    friend bool operator==(const Luid&, const Luid&) = default;
};

struct Rational {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;

    friend bool operator==(const Rational&, const Rational&) = default;
};

// DISPLAYCONFIG_PATH_SOURCE_INFO.
struct PathSourceInfo {
    Luid adapter_id;
    std::uint32_t id = 0;
    std::uint32_t mode_info_idx = 0;
    std::uint32_t status_flags = 0;
};

// DISPLAYCONFIG_PATH_TARGET_INFO.
struct PathTargetInfo {
    Luid adapter_id;
    std::uint32_t id = 0;
    std::uint32_t mode_info_idx = 0;
    std::uint32_t output_technology = 0;
    std::uint32_t rotation = 0;
    std::uint32_t scaling = 0;
    Rational refresh_rate;
    std::uint32_t scan_line_ordering = 0;
    std::int32_t target_available = 0;
    std::uint32_t status_flags = 0;
};

// DISPLAYCONFIG_PATH_INFO (72 bytes).
struct PathInfo {
    PathSourceInfo source_info;
    PathTargetInfo target_info;
    std::uint32_t flags = 0;
};

// DISPLAYCONFIG_TARGET_MODE: its DISPLAYCONFIG_VIDEO_SIGNAL_INFO as Windows lays it out. Bytes
// 16-19 and 20-23 are the vSyncFreq numerator and denominator (little-endian).
using TargetMode = std::array<std::uint8_t, 48>;

// DISPLAYCONFIG_SOURCE_MODE (20 bytes).
struct SourceMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixel_format = 0;
    std::int32_t x = 0;  // position
    std::int32_t y = 0;
};

// DISPLAYCONFIG_MODE_INFO (64 bytes): `mode` is the union, a target mode or, in its first 20
// bytes, a source mode, as `info_type` says.
struct alignas(8) ModeInfo {
    std::uint32_t info_type = 0;
    std::uint32_t id = 0;
    Luid adapter_id;
    TargetMode mode{};

    [[nodiscard]] SourceMode source_mode() const {
        SourceMode out;
        std::memcpy(&out, mode.data(), sizeof out);
        return out;
    }
    void set_source_mode(const SourceMode& source) {
        std::memcpy(mode.data(), &source, sizeof source);
    }
};

// DISPLAYCONFIG_SOURCE_DEVICE_NAME: in adapter_id and id, out view_gdi_device_name.
struct SourceDeviceName {
    Luid adapter_id;
    std::uint32_t id = 0;
    std::string view_gdi_device_name;
};

// DISPLAYCONFIG_TARGET_PREFERRED_MODE: in adapter_id and id, out the rest.
struct TargetPreferredMode {
    Luid adapter_id;
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TargetMode target_mode{};
};

class DisplayConfig {
  public:
    virtual ~DisplayConfig() = default;

    // EnumDisplaySettingsExW(device, mode_number, mode, flags); false when the call fails.
    [[nodiscard]] virtual bool enum_display_settings(std::string_view device,
                                                     std::uint32_t mode_number, DevMode& mode,
                                                     std::uint32_t flags) = 0;
    // ChangeDisplaySettingsExW(device, mode, null, flags, null): the DISP_CHANGE_* result.
    [[nodiscard]] virtual std::int32_t change_display_settings(std::string_view device,
                                                               const DevMode& mode,
                                                               std::uint32_t flags) = 0;
    // ChangeDisplaySettingsExW(null, null, null, 0, null): applies the modes stored with
    // CDS_NORESET in one step.
    [[nodiscard]] virtual std::int32_t commit_display_settings() = 0;
    // EnumDisplayDevicesW(null, index, info, 0); false past the last device.
    [[nodiscard]] virtual bool enum_display_devices(std::uint32_t index, DisplayDevice& device) = 0;

    // GetDisplayConfigBufferSizes: the Win32 error code.
    [[nodiscard]] virtual std::int32_t get_display_config_buffer_sizes(
        std::uint32_t flags, std::uint32_t& path_count, std::uint32_t& mode_count) = 0;
    // QueryDisplayConfig without a topology id. The counts give the room in the arrays and
    // come back as the numbers of records written.
    [[nodiscard]] virtual std::int32_t query_display_config(std::uint32_t flags,
                                                            std::uint32_t& path_count,
                                                            PathInfo* paths,
                                                            std::uint32_t& mode_count,
                                                            ModeInfo* modes) = 0;
    [[nodiscard]] virtual std::int32_t set_display_config(std::uint32_t path_count,
                                                          const PathInfo* paths,
                                                          std::uint32_t mode_count,
                                                          const ModeInfo* modes,
                                                          std::uint32_t flags) = 0;
    // DisplayConfigGetDeviceInfo with DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME.
    [[nodiscard]] virtual std::int32_t get_source_name(SourceDeviceName& request) = 0;
    // DisplayConfigGetDeviceInfo with DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE.
    [[nodiscard]] virtual std::int32_t get_target_preferred_mode(TargetPreferredMode& request) = 0;
};

}  // namespace tintavo::platform
