// Reading the system: current modes, attached devices, DisplayConfig paths, panel signals, and
// the layout snapshot and refresh built from them.
#include <cstring>

#include "platform/raw_bytes.hpp"
#include "platform/win_constants.hpp"
#include "resolution/display_layouts.hpp"

namespace tintavo::resolution {

namespace {

using namespace platform;

// A panel the driver reports as 1080 by 1920 matches a mode of 1920 by 1080, so a turned monitor
// is recognised whichever way round its sides are given.
bool same_size_either_way(const NvPanel& panel, long long width, long long height) {
    return (panel.w == width && panel.h == height) || (panel.w == height && panel.h == width);
}

// The first NVIDIA panel at that position with that size in either orientation.
const NvPanel* nv_panel_at(const std::vector<NvPanel>& panels, long long x, long long y,
                           long long width, long long height) {
    // Position must agree exactly. The pointer leads into the caller's vector, so it holds only
    // while that vector lives and does not change; null means no panel matched.
    for (const NvPanel& p : panels)
        if (p.x == x && p.y == y && same_size_either_way(p, width, height)) return &p;
    return nullptr;
}

// Id and detail are always replaced together, so an item never pairs one panel's id with another
// panel's timing. Its size and position stay as they are.
void put_nv(LayoutItem& item, const NvPanel& panel) {
    item.nv_id = panel.id;
    item.nv_detail = panel.detail;
}

}  // namespace

SavedMode CurrentMode::saved_mode() const {
    SavedMode out;
    out.device = device;
    out.width = width;
    out.height = height;
    out.hz = hz;
    out.bits = bits;
    return out;
}

double signal_hz(const Signal& signal) {
    // The signal is kept as raw bytes: the 64-bit pixel rate and the horizontal rate fill bytes
    // 0-15, so the vertical rate's numerator sits at 16 and its denominator at 20. 143981 over
    // 1000 gives 143.981 Hz.
    const std::uint32_t numerator = load_u32(signal.data() + 16);
    const std::uint32_t denominator = load_u32(signal.data() + 20);
    if (denominator == 0) return 0.0;
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

DevMode DisplayLayouts::blank_mode() const { return DevMode{}; }

// The index is a mode number or ENUM_CURRENT_SETTINGS for the live mode. Each call fills a record
// of its own, so a failed call hands nothing half-filled to the caller.
std::optional<DevMode> DisplayLayouts::read(std::string_view device, std::uint32_t index) {
    DevMode mode = blank_mode();
    if (!config_.enum_display_settings(device, index, mode, 0)) return std::nullopt;
    return mode;
}

std::optional<CurrentMode> DisplayLayouts::current_mode(std::string_view device) {
    const std::optional<DevMode> mode = read(device, ENUM_CURRENT_SETTINGS);
    if (!mode || mode->width == 0 || mode->height == 0) return std::nullopt;
    CurrentMode out;
    out.device = std::string(device);
    out.width = mode->width;
    out.height = mode->height;
    // A rate of 0 passes through here, while snapshot_layout stores 60 in its place.
    out.hz = mode->frequency;
    out.bits = mode->bits == 0 ? 32 : mode->bits;
    out.x = mode->x;
    out.y = mode->y;
    out.orientation = mode->orientation;
    out.fixed = mode->fixed_output;
    return out;
}

std::vector<std::string> DisplayLayouts::attached_devices() {
    std::vector<std::string> out;
    DisplayDevice device;
    // The enumeration ends at the first index Windows refuses. A detached device is skipped
    // without ending it, so attached devices after it are still found.
    for (std::uint32_t i = 0; config_.enum_display_devices(i, device); ++i) {
        if (device.state_flags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)
            out.push_back(device.device_name);
        // The next call starts from a fresh record, with no name or flags left over from this
        // device.
        device = DisplayDevice{};
    }
    return out;
}

DisplayQueryResult DisplayLayouts::query_display() {
    DisplayQueryResult out;
    // A monitor plugged in or out between the two calls makes the query answer
    // ERROR_INSUFFICIENT_BUFFER; the sizes are then asked for again.
    while (out.attempts < DISPLAY_QUERY_ATTEMPTS) {
        ++out.attempts;
        std::uint32_t path_count = 0;
        std::uint32_t mode_count = 0;
        out.code =
            config_.get_display_config_buffer_sizes(QDC_ONLY_ACTIVE_PATHS, path_count, mode_count);
        // Zero paths or modes ends the query with the success code and no records, which callers
        // must tell apart from a failure by looking at the code.
        if (out.code != ERROR_SUCCESS || path_count == 0 || mode_count == 0) return out;
        DisplayQuery q;
        q.paths.resize(path_count);
        q.modes.resize(mode_count);
        out.code = config_.query_display_config(QDC_ONLY_ACTIVE_PATHS, path_count, q.paths.data(),
                                                mode_count, q.modes.data());
        // The buffers of this try are dropped and sized anew. When the last try ends here too, the
        // loop stops and this code is what the caller gets.
        if (out.code == ERROR_INSUFFICIENT_BUFFER) continue;
        if (out.code != ERROR_SUCCESS) return out;
        // The counts are stored after the query, which may fill fewer records than the size call
        // announced. Loops over the result are bounded by these counts, not by the vectors' sizes.
        q.path_count = path_count;
        q.mode_count = mode_count;
        out.query = std::move(q);
        return out;
    }
    return out;
}

// Gives the GDI device name of the path's source, the link between a DisplayConfig path and the
// names attached_devices returns. Callers skip a path whose name cannot be read.
std::optional<std::string> DisplayLayouts::source_name(const PathInfo& path) {
    SourceDeviceName request;
    request.adapter_id = path.source_info.adapter_id;
    request.id = path.source_info.id;
    if (config_.get_source_name(request) != ERROR_SUCCESS) return std::nullopt;
    return request.view_gdi_device_name;
}

PanelState DisplayLayouts::panel_state() {
    PanelState out;
    const std::optional<DisplayQuery> q = query_display().query;
    if (!q) return out;
    for (std::uint32_t i = 0; i < q->path_count; ++i) {
        const PathInfo& path = q->paths[i];
        const std::optional<std::string> name = source_name(path);
        if (!name) continue;
        PanelEntry entry;
        entry.scaling = path.target_info.scaling;
        const std::uint32_t t = path.target_info.mode_info_idx;
        // A path without a target mode carries an invalid index that is larger than any count, so
        // the range test must come before the array access. Such a path keeps its scaling but has
        // no signal.
        if (t < q->mode_count && q->modes[t].info_type == DISPLAYCONFIG_MODE_INFO_TYPE_TARGET)
            entry.signal = q->modes[t].mode;
        out[upper_ascii(*name)] = entry;  // a later path of the same name wins
    }
    return out;
}

std::optional<Signal> DisplayLayouts::preferred_signal(const PathInfo& path) {
    TargetPreferredMode request;
    request.adapter_id = path.target_info.adapter_id;
    request.id = path.target_info.id;
    // A successful answer with a zero side counts as no preferred mode.
    if (config_.get_target_preferred_mode(request) != ERROR_SUCCESS || request.width == 0 ||
        request.height == 0)
        return std::nullopt;
    return request.target_mode;
}

Layout DisplayLayouts::snapshot_layout() {
    // Panel and driver state are each read once, before the loop. DisplayConfig data is then
    // joined to a device by name and NVIDIA data by position and size.
    const PanelState panels = panel_state();
    const std::vector<NvPanel> nv = nvidia_.nv_state();
    Layout layout;
    for (const std::string& device : attached_devices()) {
        const std::optional<DevMode> mode = read(device, ENUM_CURRENT_SETTINGS);
        if (!mode || mode->width == 0) continue;
        const auto panel = panels.find(upper_ascii(device));
        // A monitor with no known path, or with scaling 0, is saved with 1, so every item of a
        // snapshot has a scaling for pin_positions to write back.
        const std::uint32_t scaling =
            panel == panels.end() || panel->second.scaling == 0 ? 1 : panel->second.scaling;
        LayoutItem item;
        item.device = device;
        item.x = mode->x;
        item.y = mode->y;
        item.width = mode->width;
        item.height = mode->height;
        item.hz = mode->frequency == 0 ? 60 : mode->frequency;
        item.bits = mode->bits == 0 ? 32 : mode->bits;
        item.orientation = mode->orientation;
        item.fixed = mode->fixed_output;
        item.scaling = scaling;
        if (panel != panels.end() && panel->second.signal) item.signal = panel->second.signal;
        if (const NvPanel* p = nv_panel_at(nv, mode->x, mode->y, mode->width, mode->height))
            put_nv(item, *p);
        layout.push_back(std::move(item));
    }
    return layout;
}

// Only signal, rate and NVIDIA data are refreshed; position, scaling, orientation and depth stay
// as saved. A signal or panel that cannot be found now leaves the earlier value in place.
void DisplayLayouts::remember_panel(Layout& layout, SavedMode* home, std::string_view device) {
    if (layout.empty()) return;
    const PanelState panels = panel_state();
    const std::vector<NvPanel> nv = nvidia_.nv_state();
    for (LayoutItem& item : layout) {
        const std::string name = item.device.value_or("");
        if (name.empty()) continue;
        const std::optional<CurrentMode> now = current_mode(name);
        // A monitor already stretched keeps what was saved before its stretch.
        if (!now || now->width != item.width.value_or(0) || now->height != item.height.value_or(0))
            continue;
        const auto panel = panels.find(upper_ascii(name));
        if (panel != panels.end() && panel->second.signal) item.signal = panel->second.signal;
        item.hz = now->hz;
        // Reached only for a monitor still at its saved size, so the home rate is also protected
        // from a stretched mode.
        if (home != nullptr && !device.empty() && upper_ascii(name) == upper_ascii(device))
            home->hz = now->hz;
        if (const NvPanel* p =
                nv_panel_at(nv, item.x.value_or(0), item.y.value_or(0), now->width, now->height))
            put_nv(item, *p);
    }
}

}  // namespace tintavo::resolution
