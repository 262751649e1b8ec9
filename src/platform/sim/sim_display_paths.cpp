// The simulated DisplayConfig interface: one active path per attached monitor, with a source
// mode (the desktop) and a target mode (the panel signal) each.
#include <algorithm>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_internal.hpp"
#include "platform/win_constants.hpp"

namespace tintavo::platform::sim {

namespace {

// Answers the DisplayConfig calls from the model's monitors. A caller asks for the buffer sizes,
// queries paths and modes, edits them and hands them back to set_display_config; the ids in a path
// also serve to ask for its source name or preferred mode. Path i owns mode entries 2i (source)
// and 2i+1 (target), and both directions rely on the same rotation offset. Each call holds the
// model's lock throughout and logs its result, failures included.
constexpr std::uint32_t SOURCE_IN_USE = 0x1;
constexpr std::uint32_t TARGET_IN_USE = 0x1;

}  // namespace

// The caller must hold the lock. The pointer refers into state_.monitors and goes stale once that
// vector grows or is replaced. Detached monitors are not found, so their ids count as invalid.
SimMonitor* SimDesktop::find_source(const Luid& adapter, std::uint32_t source_id) {
    if (!(adapter == ADAPTER)) return nullptr;
    for (SimMonitor& m : state_.monitors)
        if (m.attached && m.source_id == source_id) return &m;
    return nullptr;
}

// The same lookup by target id, with the same conditions on the lock and on the pointer's life.
SimMonitor* SimDesktop::find_target(const Luid& adapter, std::uint32_t target_id) {
    if (!(adapter == ADAPTER)) return nullptr;
    for (SimMonitor& m : state_.monitors)
        if (m.attached && m.target_id == target_id) return &m;
    return nullptr;
}

// On failure both counts keep the values the caller passed in.
std::int32_t SimDesktop::get_display_config_buffer_sizes(std::uint32_t flags,
                                                         std::uint32_t& path_count,
                                                         std::uint32_t& mode_count) {
    std::lock_guard lock(mutex_);
    std::int32_t result = ERROR_SUCCESS;
    if (state_.faults.buffer_sizes_fail) {
        result = ERROR_GEN_FAILURE;
    } else if (flags != QDC_ONLY_ACTIVE_PATHS && flags != QDC_ALL_PATHS) {
        result = ERROR_INVALID_PARAMETER;
    } else {
        const auto n = static_cast<std::uint32_t>(
            std::count_if(state_.monitors.begin(), state_.monitors.end(),
                          [](const SimMonitor& m) { return m.attached; }));
        path_count = n;
        // Each path needs a source and a target mode, so three attached monitors give 3 paths and
        // 6 modes.
        mode_count = 2 * n;
    }
    log("GetDisplayConfigBufferSizes", {{"flags", flags}, {"result", result}});
    return result;
}

// The counts are the buffer capacities on entry and the entries written on success. Failure
// changes neither counts nor buffers.
std::int32_t SimDesktop::query_display_config(std::uint32_t flags, std::uint32_t& path_count,
                                              PathInfo* paths, std::uint32_t& mode_count,
                                              ModeInfo* modes) {
    std::lock_guard lock(mutex_);
    std::vector<const SimMonitor*> active;
    for (const SimMonitor& m : state_.monitors)
        if (m.attached) active.push_back(&m);
    const auto n = static_cast<std::uint32_t>(active.size());
    std::int32_t result = ERROR_SUCCESS;
    if (state_.faults.query_fails) {
        result = ERROR_GEN_FAILURE;
    } else if (state_.faults.query_races > 0) {
        // Used up one per call, ahead of the checks on flags and buffers: with 2 set, two queries
        // fail and the third is answered normally.
        --state_.faults.query_races;
        result = ERROR_INSUFFICIENT_BUFFER;
    } else if (flags != QDC_ONLY_ACTIVE_PATHS && flags != QDC_ALL_PATHS) {
        result = ERROR_INVALID_PARAMETER;
    } else if (path_count < n || mode_count < 2 * n || (n > 0 && (!paths || !modes))) {
        result = ERROR_INSUFFICIENT_BUFFER;
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            const SimMonitor& m = *active[i];
            PathInfo& p = paths[i];
            // Clears whatever the caller's buffer held, so fields not set below read as their
            // defaults.
            p = PathInfo{};
            // The third argument is the index into modes: the second monitor (i = 1) has its
            // source at 2 and its target at 3.
            p.source_info = {ADAPTER, m.source_id, 2 * i, SOURCE_IN_USE};
            p.target_info.adapter_id = ADAPTER;
            p.target_info.id = m.target_id;
            p.target_info.mode_info_idx = 2 * i + 1;
            p.target_info.output_technology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL;
            // Orientations count from 0 and DisplayConfig rotations from 1, so DMDO_90 (1) is
            // reported as 2. set_display_config subtracts the 1 again.
            p.target_info.rotation = m.orientation + 1;
            p.target_info.scaling = m.scaling;
            p.target_info.refresh_rate = m.refresh;
            p.target_info.scan_line_ordering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
            p.target_info.target_available = 1;
            p.target_info.status_flags = TARGET_IN_USE;
            p.flags = DISPLAYCONFIG_PATH_ACTIVE;

            ModeInfo& source = modes[2 * i];
            source = ModeInfo{};
            source.info_type = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
            source.id = m.source_id;
            source.adapter_id = ADAPTER;
            // The pixel format is fixed at 32 bits per pixel, whatever the monitor's bits field
            // says.
            source.set_source_mode({m.width, m.height, DISPLAYCONFIG_PIXELFORMAT_32BPP, m.x, m.y});

            ModeInfo& target = modes[2 * i + 1];
            target = ModeInfo{};
            target.info_type = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
            target.id = m.target_id;
            target.adapter_id = ADAPTER;
            target.mode = m.signal;
        }
        path_count = n;
        mode_count = 2 * n;
    }
    log("QueryDisplayConfig", {{"flags", flags}, {"result", result}});
    return result;
}

// Works in two passes: every active path is validated and collected first, and the monitors change
// only afterwards. A refused call therefore leaves the desktop as it was.
std::int32_t SimDesktop::set_display_config(std::uint32_t path_count, const PathInfo* paths,
                                            std::uint32_t mode_count, const ModeInfo* modes,
                                            std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    // Every return goes through here, so refused and scripted calls appear in the log as well.
    const auto finish = [&](std::int32_t result) {
        log("SetDisplayConfig",
            {{"flags", flags}, {"paths", path_count}, {"modes", mode_count}, {"result", result}});
        return result;
    };
    // One scripted result is used up per call, before the arguments are looked at. A queued 0 only
    // lets the call continue, so the checks below can still refuse it.
    if (!state_.faults.set_config_results.empty()) {
        const std::int32_t scripted = state_.faults.set_config_results.front();
        state_.faults.set_config_results.pop_front();
        if (scripted != ERROR_SUCCESS) return finish(scripted);
    }
    // Only the supplied-configuration form is simulated.
    const std::uint32_t needed = SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_APPLY;
    // Both bits are required; further flag bits are accepted without effect. A null array is fine
    // when its count is 0.
    if ((flags & needed) != needed || (path_count > 0 && paths == nullptr) ||
        (mode_count > 0 && modes == nullptr))
        return finish(ERROR_INVALID_PARAMETER);

    // One validated path waiting to be applied. The pointers refer to the caller's arrays and the
    // model's monitors, which hold for the length of this call.
    struct Change {
        SimMonitor* monitor;
        SourceMode source;
        const PathInfo* path;
        const TargetMode* signal;
    };
    std::vector<Change> changes;
    for (std::uint32_t i = 0; i < path_count; ++i) {
        const PathInfo& p = paths[i];
        // A skipped path counts as left out, so its monitor is switched off below.
        if (!(p.flags & DISPLAYCONFIG_PATH_ACTIVE)) continue;
        SimMonitor* m = find_source(p.source_info.adapter_id, p.source_info.id);
        // Source and target must belong to the same attached monitor, so a path cannot drive one
        // monitor from another's source.
        if (m == nullptr || find_target(p.target_info.adapter_id, p.target_info.id) != m)
            return finish(ERROR_INVALID_PARAMETER);
        const std::uint32_t s = p.source_info.mode_info_idx;
        // The bound is tested before modes is indexed. An "invalid" index of 0xFFFFFFFF fails it
        // as well.
        if (s >= mode_count || modes[s].info_type != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE)
            return finish(ERROR_INVALID_PARAMETER);
        const SourceMode source = modes[s].source_mode();
        if (source.width == 0 || source.height == 0) return finish(ERROR_INVALID_PARAMETER);
        // Limits the rotation to 1 through 4, which also keeps the subtraction of 1 below from
        // wrapping around at 0.
        if (p.target_info.rotation < DISPLAYCONFIG_ROTATION_IDENTITY ||
            p.target_info.rotation > DISPLAYCONFIG_ROTATION_ROTATE270)
            return finish(ERROR_INVALID_PARAMETER);
        const std::uint32_t t = p.target_info.mode_info_idx;
        const TargetMode* signal = nullptr;
        // A target mode is optional: without a usable one the monitor keeps its present signal and
        // the path is still accepted.
        if (t < mode_count && modes[t].info_type == DISPLAYCONFIG_MODE_INFO_TYPE_TARGET)
            signal = &modes[t].mode;
        changes.push_back({m, source, &p, signal});
    }
    // A monitor left out of a supplied configuration is switched off.
    for (SimMonitor& m : state_.monitors) {
        // With no active path at all, every monitor goes off. This call cannot switch one back on,
        // because find_source skips detached monitors.
        if (!m.attached) continue;
        const bool kept = std::any_of(changes.begin(), changes.end(),
                                      [&](const Change& c) { return c.monitor == &m; });
        if (!kept) m.attached = false;
    }
    for (const Change& c : changes) {
        SimMonitor& m = *c.monitor;
        m.x = c.source.x;
        m.y = c.source.y;
        m.width = c.source.width;
        m.height = c.source.height;
        m.orientation = c.path->target_info.rotation - 1;
        m.scaling = c.path->target_info.scaling;
        // The path's rate and the signal are stored separately. The rate in the display settings
        // comes from the signal, so changing only refresh_rate does not alter it.
        m.refresh = c.path->target_info.refresh_rate;
        if (c.signal != nullptr) m.signal = *c.signal;
    }
    return finish(ERROR_SUCCESS);
}

std::int32_t SimDesktop::get_source_name(SourceDeviceName& request) {
    std::lock_guard lock(mutex_);
    const SimMonitor* m = find_source(request.adapter_id, request.id);
    std::int32_t result = ERROR_SUCCESS;
    // An unknown id is reported ahead of a scripted failure, which is looked up by device name and
    // so needs the monitor. The name is written only on success.
    if (m == nullptr)
        result = ERROR_INVALID_PARAMETER;
    else if (state_.faults.source_name_failures.count(m->device) > 0)
        result = ERROR_GEN_FAILURE;
    else
        request.view_gdi_device_name = m->device;
    // Both info requests are logged under one function name; type tells them apart, 1 for the
    // source name and 3 for the preferred mode.
    log("DisplayConfigGetDeviceInfo", {{"type", 1}, {"id", request.id}, {"result", result}});
    return result;
}

std::int32_t SimDesktop::get_target_preferred_mode(TargetPreferredMode& request) {
    std::lock_guard lock(mutex_);
    const SimMonitor* m = find_target(request.adapter_id, request.id);
    std::int32_t result = ERROR_SUCCESS;
    if (m == nullptr) {
        result = ERROR_INVALID_PARAMETER;
    } else if (!m->reports_preferred) {
        result = ERROR_NOT_SUPPORTED;
    } else {
        request.width = m->panel.width;
        request.height = m->panel.height;
        // Built from the panel's own timing, not from the signal in use: a 60 Hz panel timing is
        // reported as 60 Hz even while the monitor is driven at 144.
        request.target_mode = make_signal(m->panel.width, m->panel.height, m->panel.hz);
    }
    log("DisplayConfigGetDeviceInfo", {{"type", 3}, {"id", request.id}, {"result", result}});
    return result;
}

}  // namespace tintavo::platform::sim
