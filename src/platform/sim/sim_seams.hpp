// The simulated seams: thin views of one SimDesktop, which they share by reference and which
// must outlive them.
#pragma once

#include "platform/desktop.hpp"
#include "platform/display_config.hpp"
#include "platform/nv_driver.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace tintavo::platform::sim {

// Keeps no copy of the monitor list or metrics, so each answer is the desktop's at the time of the
// call. Seams built over the same SimDesktop all reach that one object.
class SimDesktopSeam final : public Desktop {
  public:
    explicit SimDesktopSeam(SimDesktop& desktop) : desktop_(desktop) {}

    std::vector<MonitorHandle> enum_display_monitors() override {
        return desktop_.enum_display_monitors();
    }
    std::optional<MonitorInfo> get_monitor_info(MonitorHandle monitor) override {
        return desktop_.get_monitor_info(monitor);
    }
    int system_metrics(int index) override { return desktop_.system_metrics(index); }

  private:
    // A borrowed reference: the seam never destroys the desktop, and the reference member also
    // rules out assigning one seam to another.
    SimDesktop& desktop_;
};

// Result codes and booleans pass through untranslated, and nothing is checked, retried or stored
// here. A change in behaviour therefore belongs in SimDesktop.
class SimDisplayConfig final : public DisplayConfig {
  public:
    explicit SimDisplayConfig(SimDesktop& desktop) : desktop_(desktop) {}

    bool enum_display_settings(std::string_view device, std::uint32_t mode_number, DevMode& mode,
                               std::uint32_t flags) override {
        return desktop_.enum_display_settings(device, mode_number, mode, flags);
    }
    std::int32_t change_display_settings(std::string_view device, const DevMode& mode,
                                         std::uint32_t flags) override {
        return desktop_.change_display_settings(device, mode, flags);
    }
    std::int32_t commit_display_settings() override { return desktop_.commit_display_settings(); }
    bool enum_display_devices(std::uint32_t index, DisplayDevice& device) override {
        return desktop_.enum_display_devices(index, device);
    }
    std::int32_t get_display_config_buffer_sizes(std::uint32_t flags, std::uint32_t& path_count,
                                                 std::uint32_t& mode_count) override {
        return desktop_.get_display_config_buffer_sizes(flags, path_count, mode_count);
    }
    // Modelled on the Windows call, where the counts go in as array capacities and come back as
    // the entries filled. That is why they are references here; the caller sizes both arrays with
    // get_display_config_buffer_sizes first.
    std::int32_t query_display_config(std::uint32_t flags, std::uint32_t& path_count,
                                      PathInfo* paths, std::uint32_t& mode_count,
                                      ModeInfo* modes) override {
        return desktop_.query_display_config(flags, path_count, paths, mode_count, modes);
    }
    // Counts go by value and the arrays are const, so unlike the query this call reports nothing
    // back but its code.
    std::int32_t set_display_config(std::uint32_t path_count, const PathInfo* paths,
                                    std::uint32_t mode_count, const ModeInfo* modes,
                                    std::uint32_t flags) override {
        return desktop_.set_display_config(path_count, paths, mode_count, modes, flags);
    }
    std::int32_t get_source_name(SourceDeviceName& request) override {
        return desktop_.get_source_name(request);
    }
    std::int32_t get_target_preferred_mode(TargetPreferredMode& request) override {
        return desktop_.get_target_preferred_mode(request);
    }

  private:
    SimDesktop& desktop_;
};

// The desktop's driver calls carry an nv_ prefix because it already has display-config calls of
// its own. Dropping the prefix in set_display_config would aim at the other family.
class SimNvDriver final : public NvDriver {
  public:
    explicit SimNvDriver(SimDesktop& desktop) : desktop_(desktop) {}

    // The NvProc returned here or by query_interface is what the later calls expect as their first
    // argument. The seam never calls through it; it only hands it back to the model.
    NvProc load_export(std::string_view library, std::string_view export_name) override {
        return desktop_.nv_load_export(library, export_name);
    }
    NvProc query_interface(NvProc query, std::uint32_t id) override {
        return desktop_.nv_query_interface(query, id);
    }
    std::int32_t initialize(NvProc function) override { return desktop_.nv_initialize(function); }
    // Both pointers go on unchecked, so how null is treated is the model's decision.
    std::int32_t get_display_config(NvProc function, std::uint32_t* count,
                                    std::uint8_t* paths) override {
        return desktop_.nv_get_display_config(function, count, paths);
    }
    std::int32_t set_display_config(NvProc function, std::uint32_t count, std::uint8_t* paths,
                                    std::uint32_t flags) override {
        return desktop_.nv_set_display_config(function, count, paths, flags);
    }
    std::int32_t get_driver_and_branch_version(NvProc function, std::uint32_t* version,
                                               char* branch) override {
        return desktop_.nv_get_driver_and_branch_version(function, version, branch);
    }

  private:
    SimDesktop& desktop_;
};

}  // namespace tintavo::platform::sim
