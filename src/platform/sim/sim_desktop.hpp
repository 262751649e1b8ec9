// The simulated desktop: one model behind every simulated seam. Tests build it in C++ or from
// JSON; the Linux program builds it from the TINTAVO_SIM_DESKTOP file. Every platform call made
// through a simulated seam is logged, so a test can assert on the calls the program made.
//
// How it behaves where the program can tell:
// - Modes written with CDS_UPDATEREGISTRY | CDS_NORESET wait for the commit. The commit applies
//   them all, then rearranges the desktop the way Windows does: a monitor whose size changed
//   leaves its neighbours touching it (horizontal gaps close, overlaps are pushed apart); a panel
//   whose desktop size is not its own size is driven at its preferred timing, with the scaling
//   its fixed output asks for; the driver's scaling drops back to its default.
// - SetDisplayConfig takes positions, sizes, scaling and the panel signal as supplied.
// - The NVIDIA driver reads and writes the program's pointer-linked records in place.
// The model is guarded by one lock; every call may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/display_config.hpp"
#include "platform/nv_driver.hpp"
#include "support/record.hpp"

namespace tintavo::platform {
class Environment;
class Files;
}  // namespace tintavo::platform

namespace tintavo::platform::sim {

// One row of a monitor's mode table: a size and its refresh rates.
struct SimModeSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> rates;
};

struct SimTiming {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hz = 0;
};

// An NVIDIA output: its display id, the ids of displays cloned on the same path, the driver's
// scaling of the path.
struct SimNvidia {
    std::uint32_t id = 0;
    std::vector<std::uint32_t> clones;
    std::uint32_t scaling = 0;
};

struct SimMonitor {
    std::string device;  // \\.\DISPLAY1
    std::int32_t x = 0;  // desktop position and size (the source mode)
    std::int32_t y = 0;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t bits = 32;
    bool primary = false;
    std::uint32_t dpi = 96;
    std::uint32_t orientation = 0;   // DMDO_*
    std::uint32_t fixed_output = 0;  // DMDFO_*
    std::uint32_t scaling = 1;       // DisplayConfig path scaling
    std::vector<SimModeSize> modes;
    SimTiming panel;                // the panel's own timing, reported as its preferred mode
    bool reports_preferred = true;  // DisplayConfigGetDeviceInfo for the preferred mode works
    TargetMode signal{};            // the timing the panel is driven with now
    Rational refresh;               // the path target's refreshRate
    std::optional<SimNvidia> nvidia;
    bool attached = true;       // false: unplugged or switched off
    bool info_readable = true;  // false: GetMonitorInfoW fails for it

    // Set by the model when the monitor is added.
    MonitorHandle handle = 0;
    std::uint32_t source_id = 0;
    std::uint32_t target_id = 0;
    std::optional<DevMode> pending;  // stored with CDS_NORESET, applied by the commit

    // The refresh rate the display settings report: the signal's vertical rate, rounded.
    [[nodiscard]] std::uint32_t hz() const;
};

// A top-level window. `process` is the image path of its process: nothing when the process
// cannot be opened, an empty text when its path cannot be read.
struct SimWindow {
    Hwnd hwnd = 0;  // set by the model
    std::string class_name;
    std::string title;
    Rect rect;
    bool rect_readable = true;
    bool shown = true;
    bool topmost = false;
    std::optional<std::string> process;
    // The id of its process; 0 when opened: the model gives it a process of its own.
    unsigned long process_id = 0;
};

// Failures a test can ask for. Results in a queue are used up one per call.
struct SimFaults {
    std::map<std::string, std::int32_t> test_results;   // device -> result of a CDS_TEST
    std::map<std::string, std::int32_t> write_results;  // device -> result of a stored write
    std::deque<std::int32_t> commit_results;            // a failed commit applies nothing
    std::deque<std::int32_t> set_config_results;        // a failed SetDisplayConfig applies nothing
    bool buffer_sizes_fail = false;
    bool query_fails = false;
    // The next this many queries answer ERROR_INSUFFICIENT_BUFFER, as when a monitor is
    // plugged in or out between the size call and the query.
    int query_races = 0;
    std::set<std::string> source_name_failures;  // devices whose source name cannot be read
    // NVIDIA
    bool nv_export_missing = false;
    std::set<std::uint32_t> nv_missing_ids;
    std::int32_t nv_initialize_status = 0;
    std::deque<std::int32_t> nv_get_results;  // statuses of the next get calls (0 proceeds)
};

struct SimCall {
    std::string name;  // the platform function, such as "SetDisplayConfig"
    Record args;       // its arguments and result, as an object
};

struct SimState {
    std::vector<SimMonitor> monitors;  // in enumeration order
    bool nvidia = false;               // NVIDIA's driver interface library is installed
    bool compositor = true;
    bool capture_exclusion = true;
    // false: the compositor's backdrop brush samples nothing, so a colour pass draws nothing
    // over other windows (a machine where the one-monitor pass stays dark).
    bool backdrop = true;
    // false: the Magnification API is missing, as under Wine.
    bool magnifier = true;
    // false: no notification area takes the program's icon (a desktop without a tray).
    bool notification_area = true;
    std::vector<SimWindow> windows;  // z-order, top first
    Hwnd foreground = 0;
    SimFaults faults;
    std::vector<std::pair<std::string, std::string>> renames_at_commit;  // old -> new name
    std::set<unsigned long> processes;  // the processes of the windows opened, while they run
};

// A monitor of the given desktop size and rate with that single mode, its own panel timing.
[[nodiscard]] SimMonitor make_monitor(std::string device, std::int32_t x, std::int32_t y,
                                      std::uint32_t width, std::uint32_t height, std::uint32_t hz,
                                      bool primary = false);

// The 48-byte timing a panel of that size is driven with at that rate.
[[nodiscard]] TargetMode make_signal(std::uint32_t width, std::uint32_t height, std::uint32_t hz);

class SimDesktop {
  public:
    SimDesktop();  // no monitors, no windows, no NVIDIA driver
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    // --- building and inspecting (tests, the headless shell) ---

    // Adds a monitor at the end of the enumeration order. A zero panel timing becomes the
    // monitor's own size at 60 Hz; an all-zero signal becomes the panel's timing; the current
    // mode joins the mode table.
    void add_monitor(SimMonitor monitor);
    // Replaces every monitor (from the "monitors" list of the desktop file).
    void replace_monitors(const Record& monitors);
    // Plugs a monitor in or out; false when there is no such device.
    bool set_attached(std::string_view device, bool attached);
    // Gives a device a new name at once, as a driver update does; false when there is none.
    bool rename_device(std::string_view old_name, std::string_view new_name);
    // The same, applied by the next commit of display settings.
    void rename_at_next_commit(std::string old_name, std::string new_name);

    // Opens a window at the top of the z-order; returns its handle.
    Hwnd open_window(SimWindow window);
    // Opens a window at the top and makes it the foreground window.
    Hwnd bring_to_front(SimWindow window);
    // 0: nothing in front.
    void set_foreground(Hwnd window);
    // Ends a process: its windows close (the foreground with them). False when no process of
    // that id runs.
    bool end_process(unsigned long id);
    [[nodiscard]] bool process_running(unsigned long id) const;

    // Runs change(SimState&) under the model's lock, for whatever the helpers do not cover.
    template <class Change>
    decltype(auto) edit(Change&& change) {
        std::lock_guard lock(mutex_);
        return change(state_);
    }
    [[nodiscard]] SimState snapshot() const;

    [[nodiscard]] std::vector<SimCall> calls() const;
    [[nodiscard]] std::vector<SimCall> calls(std::string_view name) const;
    // How many calls of that name were made since the log was last cleared.
    [[nodiscard]] std::size_t count(std::string_view name) const;
    void clear_log();

    // The monitors as the monitor list sees them now:
    // [{"device", "x", "y", "width", "height", "hz", "primary"}].
    [[nodiscard]] Record monitors_json() const;
    // The active DisplayConfig paths: [{"device", "x", "y", "sourceWidth", "sourceHeight",
    // "scaling", "refreshNumerator", "refreshDenominator"}].
    [[nodiscard]] Record paths_json() const;

    // --- the platform calls behind the simulated seams (each one logged) ---

    std::vector<MonitorHandle> enum_display_monitors();
    std::optional<MonitorInfo> get_monitor_info(MonitorHandle monitor);
    int system_metrics(int index);

    bool enum_display_settings(std::string_view device, std::uint32_t mode_number, DevMode& mode,
                               std::uint32_t flags);
    std::int32_t change_display_settings(std::string_view device, const DevMode& mode,
                                         std::uint32_t flags);
    std::int32_t commit_display_settings();
    bool enum_display_devices(std::uint32_t index, DisplayDevice& device);
    std::int32_t get_display_config_buffer_sizes(std::uint32_t flags, std::uint32_t& path_count,
                                                 std::uint32_t& mode_count);
    std::int32_t query_display_config(std::uint32_t flags, std::uint32_t& path_count,
                                      PathInfo* paths, std::uint32_t& mode_count, ModeInfo* modes);
    std::int32_t set_display_config(std::uint32_t path_count, const PathInfo* paths,
                                    std::uint32_t mode_count, const ModeInfo* modes,
                                    std::uint32_t flags);
    std::int32_t get_source_name(SourceDeviceName& request);
    std::int32_t get_target_preferred_mode(TargetPreferredMode& request);

    NvProc nv_load_export(std::string_view library, std::string_view export_name);
    NvProc nv_query_interface(NvProc query, std::uint32_t id);
    std::int32_t nv_initialize(NvProc function);
    std::int32_t nv_get_display_config(NvProc function, std::uint32_t* count, std::uint8_t* paths);
    std::int32_t nv_set_display_config(NvProc function, std::uint32_t count, std::uint8_t* paths,
                                       std::uint32_t flags);
    std::int32_t nv_get_driver_and_branch_version(NvProc function, std::uint32_t* version,
                                                  char* branch);

  private:
    class Log;

    void log(std::string name, Record args);
    void add_monitor_locked(SimMonitor monitor);
    SimMonitor* find_device(std::string_view device);
    SimMonitor* find_source(const Luid& adapter, std::uint32_t source_id);
    SimMonitor* find_target(const Luid& adapter, std::uint32_t target_id);
    std::vector<SimMonitor*> nv_outputs();
    void apply_pending();
    void close_gaps();
    std::int32_t nv_fill_paths(std::uint32_t* count, std::uint8_t* paths);

    mutable std::mutex mutex_;
    SimState state_;
    std::unique_ptr<Log> log_;
    MonitorHandle next_monitor_ = 0x10001;
    std::uint32_t next_source_ = 0;
    Hwnd next_window_ = 0x20010;
    unsigned long next_process_ = 0x1004;
};

// The desktop file's monitor list, read into monitors; throws ValueError with a readable
// message for a malformed entry.
[[nodiscard]] std::vector<SimMonitor> monitors_from_json(const Record& monitors);
// A window from {"title", "process", "x", "y", "width", "height"} (process null: not openable).
[[nodiscard]] SimWindow window_from_json(const Record& window);
// A desktop from the desktop file's content.
[[nodiscard]] std::unique_ptr<SimDesktop> desktop_from_json(const Record& desktop);
// One primary \\.\DISPLAY1 monitor, 1920x1080 at 144 Hz, with the usual 4:3 and 5:4 modes, no
// NVIDIA driver, nothing in front.
[[nodiscard]] std::unique_ptr<SimDesktop> default_desktop();
// The desktop named by TINTAVO_SIM_DESKTOP, or the default desktop when it is unset or empty.
// Throws ValueError naming the file when it cannot be read or is malformed.
[[nodiscard]] std::unique_ptr<SimDesktop> load_desktop(const Environment& environment,
                                                       const Files& files);

}  // namespace tintavo::platform::sim
