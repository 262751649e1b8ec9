// Win32 DisplayConfig: display settings, display devices and the DisplayConfig functions. The
// seam's path and mode records are laid out as Windows lays them out, which the assertions below
// hold to; records cross the boundary by copying their bytes.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/display_config.hpp"
#include "platform/native.hpp"
#include "platform/win32/wide.hpp"

namespace tintavo::platform::win32 {

namespace {

// Forwards display settings and DisplayConfig calls to Windows and translates the records both
// ways. DEVMODEW and the device-info requests are converted field by field, while paths and modes
// go through copy_records as raw bytes, so these assertions stop the build if a size or checked
// offset drifts. The usual path is to ask for buffer sizes, query into arrays of that size, and
// hand paths and modes back to set_display_config. Output arguments are written only on success,
// and methods returning a number pass on Windows' own result code.
static_assert(sizeof(TargetMode) == 48 && sizeof(DISPLAYCONFIG_TARGET_MODE) == 48);
static_assert(sizeof(DISPLAYCONFIG_VIDEO_SIGNAL_INFO) == 48);
// The pixel rate takes 8 bytes and the horizontal frequency 8 more, which puts vSyncFreq at 16;
// its two 32-bit halves then put activeSize at 24.
static_assert(offsetof(DISPLAYCONFIG_VIDEO_SIGNAL_INFO, vSyncFreq) == 16);
static_assert(offsetof(DISPLAYCONFIG_VIDEO_SIGNAL_INFO, activeSize) == 24);

static_assert(sizeof(Luid) == sizeof(LUID) &&
              offsetof(Luid, high_part) == offsetof(LUID, HighPart));
static_assert(sizeof(Rational) == sizeof(DISPLAYCONFIG_RATIONAL));

static_assert(sizeof(PathSourceInfo) == sizeof(DISPLAYCONFIG_PATH_SOURCE_INFO) &&
              sizeof(PathSourceInfo) == 20);
static_assert(offsetof(PathSourceInfo, id) == offsetof(DISPLAYCONFIG_PATH_SOURCE_INFO, id));
static_assert(offsetof(PathSourceInfo, mode_info_idx) ==
              offsetof(DISPLAYCONFIG_PATH_SOURCE_INFO, modeInfoIdx));
static_assert(offsetof(PathSourceInfo, status_flags) ==
              offsetof(DISPLAYCONFIG_PATH_SOURCE_INFO, statusFlags));

// The sum is 8 for the adapter LUID, 8 for the refresh rate and eight 4-byte fields, 48 in all, so
// there is no padding to account for.
static_assert(sizeof(PathTargetInfo) == sizeof(DISPLAYCONFIG_PATH_TARGET_INFO) &&
              sizeof(PathTargetInfo) == 48);
static_assert(offsetof(PathTargetInfo, id) == offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, id));
static_assert(offsetof(PathTargetInfo, mode_info_idx) ==
              offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, modeInfoIdx));
static_assert(offsetof(PathTargetInfo, output_technology) ==
              offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, outputTechnology));
static_assert(offsetof(PathTargetInfo, rotation) ==
              offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, rotation));
static_assert(offsetof(PathTargetInfo, scaling) ==
              offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, scaling));
static_assert(offsetof(PathTargetInfo, refresh_rate) ==
              offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, refreshRate));
static_assert(offsetof(PathTargetInfo, scan_line_ordering) ==
              offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, scanLineOrdering));
static_assert(offsetof(PathTargetInfo, target_available) ==
              offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, targetAvailable));
static_assert(offsetof(PathTargetInfo, status_flags) ==
              offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, statusFlags));

// 20 bytes of source, 48 of target and 4 of flags make 72.
static_assert(sizeof(PathInfo) == sizeof(DISPLAYCONFIG_PATH_INFO) && sizeof(PathInfo) == 72);
static_assert(offsetof(PathInfo, target_info) == offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo));
static_assert(offsetof(PathInfo, flags) == offsetof(DISPLAYCONFIG_PATH_INFO, flags));

static_assert(sizeof(SourceMode) == sizeof(DISPLAYCONFIG_SOURCE_MODE) && sizeof(SourceMode) == 20);
static_assert(offsetof(SourceMode, pixel_format) ==
              offsetof(DISPLAYCONFIG_SOURCE_MODE, pixelFormat));
static_assert(offsetof(SourceMode, x) == offsetof(DISPLAYCONFIG_SOURCE_MODE, position));

// Type and id take 4 bytes each and the adapter LUID 8, so the 48-byte union starts at 16 and ends
// at 64.
static_assert(sizeof(ModeInfo) == sizeof(DISPLAYCONFIG_MODE_INFO) && sizeof(ModeInfo) == 64);
static_assert(alignof(ModeInfo) == alignof(DISPLAYCONFIG_MODE_INFO));
static_assert(offsetof(ModeInfo, id) == offsetof(DISPLAYCONFIG_MODE_INFO, id));
static_assert(offsetof(ModeInfo, adapter_id) == offsetof(DISPLAYCONFIG_MODE_INFO, adapterId));
// Target and source modes share one union, so a single offset has to match both members.
static_assert(offsetof(ModeInfo, mode) == offsetof(DISPLAYCONFIG_MODE_INFO, targetMode) &&
              offsetof(ModeInfo, mode) == offsetof(DISPLAYCONFIG_MODE_INFO, sourceMode));

// The 20-byte header plus width and height ends at 28; targetMode needs 8-byte alignment and so
// starts at 32, and its 48 bytes end at 80.
static_assert(sizeof(DISPLAYCONFIG_TARGET_PREFERRED_MODE) == 80 &&
              offsetof(DISPLAYCONFIG_TARGET_PREFERRED_MODE, targetMode) == 32);

// The count is in records, not bytes. The assertions inside reject types of different size or with
// non-trivial copying, but they cannot see a field that moved; the offset checks above do that.
template <class To, class From>
void copy_records(To* to, const From* from, std::size_t count) {
    static_assert(sizeof(To) == sizeof(From));
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (count > 0) std::memcpy(static_cast<void*>(to), from, sizeof(To) * count);
}

// The fields mask goes through as given, and Windows acts only on members whose bit is set: a
// width of 1920 without DM_PELSWIDTH has no effect. Members not copied here stay zero.
DEVMODEW to_devmode(const DevMode& mode) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    dm.dmFields = mode.fields;
    dm.dmPosition.x = mode.x;
    dm.dmPosition.y = mode.y;
    dm.dmDisplayOrientation = mode.orientation;
    dm.dmDisplayFixedOutput = mode.fixed_output;
    dm.dmBitsPerPel = mode.bits;
    dm.dmPelsWidth = mode.width;
    dm.dmPelsHeight = mode.height;
    dm.dmDisplayFlags = mode.display_flags;
    dm.dmDisplayFrequency = mode.frequency;
    return dm;
}

// Mirrors to_devmode member for member, mask included, so a mode that was read can be changed and
// sent back. A new field has to be added to both.
DevMode from_devmode(const DEVMODEW& dm) {
    DevMode mode;
    mode.fields = dm.dmFields;
    mode.x = dm.dmPosition.x;
    mode.y = dm.dmPosition.y;
    mode.orientation = dm.dmDisplayOrientation;
    mode.fixed_output = dm.dmDisplayFixedOutput;
    mode.bits = dm.dmBitsPerPel;
    mode.width = dm.dmPelsWidth;
    mode.height = dm.dmPelsHeight;
    mode.display_flags = dm.dmDisplayFlags;
    mode.frequency = dm.dmDisplayFrequency;
    return mode;
}

LUID to_luid(const Luid& id) {
    LUID out;
    out.LowPart = id.low_part;
    out.HighPart = id.high_part;
    return out;
}

class Win32DisplayConfig final : public DisplayConfig {
  public:
    // An empty device becomes null, which Windows takes as the display the calling thread is on.
    // Counting mode_number up from 0 until the result is false lists the modes;
    // ENUM_CURRENT_SETTINGS asks for the one in use.
    bool enum_display_settings(std::string_view device, std::uint32_t mode_number, DevMode& mode,
                               std::uint32_t flags) override {
        const std::wstring name = widen(device);
        DEVMODEW dm{};
        dm.dmSize = sizeof(dm);
        if (!::EnumDisplaySettingsExW(device.empty() ? nullptr : name.c_str(), mode_number, &dm,
                                      flags))
            return false;
        mode = from_devmode(dm);
        return true;
    }

    // Returns a DISP_CHANGE code, where 0 is success and failures are negative. With
    // CDS_UPDATEREGISTRY and CDS_NORESET the mode is only stored, and commit_display_settings puts
    // it into effect.
    std::int32_t change_display_settings(std::string_view device, const DevMode& mode,
                                         std::uint32_t flags) override {
        const std::wstring name = widen(device);
        DEVMODEW dm = to_devmode(mode);
        return ::ChangeDisplaySettingsExW(name.c_str(), &dm, nullptr, flags, nullptr);
    }

    std::int32_t commit_display_settings() override {
        // Null device and mode with no flags make Windows apply what the registry holds, so
        // changes stored for several displays take effect together.
        return ::ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
    }

    bool enum_display_devices(std::uint32_t index, DisplayDevice& device) override {
        DISPLAY_DEVICEW dd{};
        dd.cb = sizeof(dd);
        // The null device name asks for adapters rather than the monitors on one of them. False
        // marks an index past the end, which is how a caller's loop stops.
        if (!::EnumDisplayDevicesW(nullptr, index, &dd, 0)) return false;
        device.device_name = narrow(dd.DeviceName);
        device.device_string = narrow(dd.DeviceString);
        device.state_flags = dd.StateFlags;
        return true;
    }

    std::int32_t get_display_config_buffer_sizes(std::uint32_t flags, std::uint32_t& path_count,
                                                 std::uint32_t& mode_count) override {
        UINT32 paths = 0;
        UINT32 modes = 0;
        // The sizes fit only the present setup: a display plugged in before the query can make
        // them too small.
        const LONG result = ::GetDisplayConfigBufferSizes(flags, &paths, &modes);
        if (result == ERROR_SUCCESS) {
            path_count = paths;
            mode_count = modes;
        }
        return result;
    }

    // The counts are capacities on the way in and records filled on the way out. With room for 8
    // paths and 2 found, two are copied and path_count becomes 2. The caller's arrays must hold at
    // least the counts passed in.
    std::int32_t query_display_config(std::uint32_t flags, std::uint32_t& path_count,
                                      PathInfo* paths, std::uint32_t& mode_count,
                                      ModeInfo* modes) override {
        std::vector<DISPLAYCONFIG_PATH_INFO> wpaths(path_count);
        std::vector<DISPLAYCONFIG_MODE_INFO> wmodes(mode_count);
        UINT32 pc = path_count;
        UINT32 mc = mode_count;
        const LONG result =
            ::QueryDisplayConfig(flags, &pc, wpaths.data(), &mc, wmodes.data(), nullptr);
        // ERROR_INSUFFICIENT_BUFFER can land here if the setup grew since the sizes were read.
        // Counts and arrays are still as the caller passed them, so it has to fetch new sizes
        // before trying again.
        if (result != ERROR_SUCCESS) return result;
        copy_records(paths, wpaths.data(), pc);
        copy_records(modes, wmodes.data(), mc);
        path_count = pc;
        mode_count = mc;
        return result;
    }

    std::int32_t set_display_config(std::uint32_t path_count, const PathInfo* paths,
                                    std::uint32_t mode_count, const ModeInfo* modes,
                                    std::uint32_t flags) override {
        // SetDisplayConfig takes non-const pointers, so it is given copies and the caller's arrays
        // stay const. Zero counts copy nothing, which suits flags that choose a topology without
        // supplying one.
        std::vector<DISPLAYCONFIG_PATH_INFO> wpaths(path_count);
        std::vector<DISPLAYCONFIG_MODE_INFO> wmodes(mode_count);
        copy_records(wpaths.data(), paths, path_count);
        copy_records(wmodes.data(), modes, mode_count);
        return ::SetDisplayConfig(path_count, wpaths.data(), mode_count, wmodes.data(), flags);
    }

    std::int32_t get_source_name(SourceDeviceName& request) override {
        DISPLAYCONFIG_SOURCE_DEVICE_NAME name{};
        name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        // Type and size together tell DisplayConfigGetDeviceInfo which structure follows the
        // header; a size that does not match the type makes the call fail.
        name.header.size = sizeof(name);
        name.header.adapterId = to_luid(request.adapter_id);
        name.header.id = request.id;
        const LONG result = ::DisplayConfigGetDeviceInfo(&name.header);
        if (result == ERROR_SUCCESS) request.view_gdi_device_name = narrow(name.viewGdiDeviceName);
        return result;
    }

    std::int32_t get_target_preferred_mode(TargetPreferredMode& request) override {
        DISPLAYCONFIG_TARGET_PREFERRED_MODE mode{};
        mode.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE;
        mode.header.size = sizeof(mode);
        mode.header.adapterId = to_luid(request.adapter_id);
        // This id names a target, whereas get_source_name sends a source id; both are relative to
        // the adapter in the header.
        mode.header.id = request.id;
        const LONG result = ::DisplayConfigGetDeviceInfo(&mode.header);
        if (result != ERROR_SUCCESS) return result;
        request.width = mode.width;
        request.height = mode.height;
        // The length comes from the destination, so target_mode must not be larger than the 48
        // bytes of targetMode.
        std::memcpy(request.target_mode.data(), &mode.targetMode, request.target_mode.size());
        return result;
    }
};

}  // namespace

}  // namespace tintavo::platform::win32

namespace tintavo::platform {

std::unique_ptr<DisplayConfig> make_native_display_config() {
    return std::make_unique<win32::Win32DisplayConfig>();
}

}  // namespace tintavo::platform
