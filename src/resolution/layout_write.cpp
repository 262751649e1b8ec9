// Writing layouts: the batch of stored modes and its commit, the two pinning passes through
// DisplayConfig with the NVIDIA steps between and after them, and the switch of one monitor.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/raw_bytes.hpp"
#include "platform/win_constants.hpp"
#include "resolution/display_layouts.hpp"

namespace tintavo::resolution {

namespace {

using namespace platform;

// The failures of apply in the order it meets them: the current mode cannot be read, the test
// refuses the size, or writing and pinning the layout fails.
constexpr const char* NOT_AVAILABLE = "That monitor is not available.";
constexpr const char* REJECTED = "This monitor rejected that size.";
constexpr const char* NOT_CHANGED = "Windows could not change the resolution.";

// DISP_CHANGE_RESTART counts as success because Windows accepted the mode, even though it needs a
// restart to take effect.
bool succeeded(std::int32_t result) {
    return result == DISP_CHANGE_SUCCESSFUL || result == DISP_CHANGE_RESTART;
}

// An item without a scaling compares unequal, so it is left out of both NVIDIA steps.
bool is_stretched(const LayoutItem& item) {
    return item.scaling == static_cast<long long>(DISPLAYCONFIG_SCALING_STRETCHED);
}

// 0 stands for no saved id: nvidia_fullscreen then finds the panel by size, and nvidia_lock_scale
// drops the entry.
std::uint32_t nv_id_of(const LayoutItem& item) {
    return static_cast<std::uint32_t>(item.nv_id.value_or(0));
}

// What one layout item asks of its active path. An empty field leaves that part of the path alone,
// and hz 0 rules out the preferred-signal fallback in fill_panel.
struct Wanted {
    std::optional<std::pair<long long, long long>> position;
    std::optional<Size> size;
    std::optional<std::uint32_t> scaling;
    std::optional<Signal> signal;
    long long hz = 0;
};

}  // namespace

std::int32_t DisplayLayouts::write_mode(std::string_view device, const LayoutItem& item,
                                        std::uint32_t flags) {
    // Starting from the live mode keeps whatever the item does not carry. A device whose mode
    // cannot be read starts from a blank record.
    DevMode mode = read(device, ENUM_CURRENT_SETTINGS).value_or(blank_mode());
    mode.width = static_cast<std::uint32_t>(item.width.value_or(0));
    mode.height = static_cast<std::uint32_t>(item.height.value_or(0));
    mode.frequency = static_cast<std::uint32_t>(nonzero_or(item.hz, 60));
    mode.bits = static_cast<std::uint32_t>(nonzero_or(item.bits, 32));
    // Position, orientation and fixed output are replaced only when the item has them. Otherwise
    // the live values are written back, since MODE_FIELDS marks these fields as set in any case.
    if (item.x) mode.x = static_cast<std::int32_t>(*item.x);
    if (item.y) mode.y = static_cast<std::int32_t>(*item.y);
    if (item.orientation) mode.orientation = static_cast<std::uint32_t>(*item.orientation);
    if (item.fixed) mode.fixed_output = static_cast<std::uint32_t>(*item.fixed);
    mode.fields |= MODE_FIELDS;
    return config_.change_display_settings(device, mode, flags);
}

bool DisplayLayouts::apply_layout(Layout& layout) {
    if (layout.empty()) return false;
    bool written = true;
    for (const LayoutItem& item : layout) {
        const std::string device = item.device.value_or("");
        // CDS_NORESET stores the mode in the registry without switching to it, so no monitor
        // changes until the commit and Windows sees the new arrangement as a whole.
        if (device.empty()) continue;
        // A failed write still lets the others go ahead, so the batch stays whole.
        if (!succeeded(write_mode(device, item, CDS_UPDATEREGISTRY | CDS_NORESET))) written = false;
    }
    // The commit runs even after a failed write and puts the modes that were stored into effect.
    // The failure is reported afterwards, and pinning and the NVIDIA steps are then left out.
    const std::int32_t committed = config_.commit_display_settings();
    if (!written || !succeeded(committed)) return false;

    const bool first = pin_positions(layout);
    // These steps return nothing, so a system without an NVIDIA driver does not change the result.
    for (const LayoutItem& item : layout) {
        if (!is_stretched(item)) continue;
        nvidia_.nvidia_fullscreen(item.width.value_or(0), item.height.value_or(0), nv_id_of(item),
                                  item.nv_detail);
    }
    // pin_positions finds its paths by device name, so names that moved to other monitors during
    // the mode changes must be corrected before the second pass.
    rebind_devices(layout);
    // The second pass repairs what the driver step may have moved or rescaled. If all still
    // matches, it makes no display change.
    const bool second = pin_positions(layout);
    std::vector<std::uint32_t> ids;
    for (const LayoutItem& item : layout)
        if (is_stretched(item)) ids.push_back(nv_id_of(item));
    // Comes after both pinning passes, so no path scaling is written over what it sets.
    nvidia_.nvidia_lock_scale(ids);
    return first && second;
}

bool DisplayLayouts::pin_positions(const Layout& layout) {
    if (layout.empty()) return false;
    std::map<std::string, Wanted> wanted;
    // Only a position or a scaling gives this pass something to do. A layout whose items have
    // sizes, rates or signals alone returns false without a query.
    bool anything = false;
    for (const LayoutItem& item : layout) {
        const std::string device = item.device.value_or("");
        if (device.empty()) continue;
        Wanted w;
        if (item.x && item.y) w.position = std::pair{*item.x, *item.y};
        if (item.width && item.height) w.size = Size{*item.width, *item.height};
        if (item.scaling) w.scaling = static_cast<std::uint32_t>(*item.scaling);
        w.signal = item.signal;
        w.hz = item.hz.value_or(0);
        anything = anything || w.position || w.scaling;
        // Two items for one device, even if spelled in different case, share a key, and the later
        // one wins.
        wanted[upper_ascii(device)] = w;
    }
    if (!anything) return false;

    std::optional<DisplayQuery> q = query_display().query;
    if (!q) return false;
    bool changed = false;
    for (std::uint32_t i = 0; i < q->path_count; ++i) {
        PathInfo& path = q->paths[i];
        const std::optional<std::string> name = source_name(path);
        if (!name) continue;
        const auto found = wanted.find(upper_ascii(*name));
        if (found == wanted.end()) continue;
        const Wanted& w = found->second;
        if (w.scaling && *w.scaling != path.target_info.scaling) {
            path.target_info.scaling = *w.scaling;
            changed = true;
        }
        // Size and timing are forced only on stretched paths; an item with no scaling compares
        // unequal here. fill_panel is called for its edits as well as its answer, so it must not
        // be placed behind a test of changed.
        if (w.scaling == DISPLAYCONFIG_SCALING_STRETCHED &&
            fill_panel(q->paths, q->modes, i, w.size, q->mode_count, w.signal, w.hz))
            changed = true;
        const std::uint32_t s = path.source_info.mode_info_idx;
        if (w.position && s < q->mode_count &&
            q->modes[s].info_type == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) {
            // Read after fill_panel, which may have just put a new size into this same record. A
            // copy taken earlier would write the old size back along with the position.
            SourceMode source = q->modes[s].source_mode();
            if (source.x != w.position->first || source.y != w.position->second) {
                source.x = static_cast<std::int32_t>(w.position->first);
                source.y = static_cast<std::int32_t>(w.position->second);
                q->modes[s].set_source_mode(source);
                changed = true;
            }
        }
    }
    // Nothing differed, so Windows is not asked to set the configuration and the screens do not
    // flicker.
    if (!changed) return true;
    return config_.set_display_config(q->path_count, q->paths.data(), q->mode_count,
                                      q->modes.data(), PIN_FLAGS) == ERROR_SUCCESS;
}

// Edits only the arrays in memory and tells whether anything differed; pin_positions hands them to
// Windows once for all paths.
bool DisplayLayouts::fill_panel(std::vector<PathInfo>& paths, std::vector<ModeInfo>& modes,
                                std::size_t index, const std::optional<Size>& size,
                                std::uint32_t mode_count, std::optional<Signal> signal,
                                long long hz) {
    PathInfo& path = paths[index];
    bool changed = false;
    // Without a saved signal, the panel's preferred one serves if its rate is near the wanted one.
    // For 144, a preferred 143.981 Hz is 0.019 away and is taken, while 59.94 Hz is refused and
    // the timing stays as it is.
    if (!signal && hz != 0) {
        const std::optional<Signal> preferred = preferred_signal(path);
        if (preferred &&
            std::abs(signal_hz(*preferred) - static_cast<double>(hz)) <= PREFERRED_TOLERANCE_HZ)
            signal = preferred;
    }
    if (signal) {
        const std::uint32_t t = path.target_info.mode_info_idx;
        if (t < mode_count && modes[t].info_type == DISPLAYCONFIG_MODE_INFO_TYPE_TARGET &&
            modes[t].mode != *signal) {
            modes[t].mode = *signal;
            changed = true;
        }
        // The path's own refresh rate is taken from the same signal, so path and target mode do
        // not contradict each other. A zero denominator leaves the path's rate untouched.
        const std::uint32_t numerator = load_u32(signal->data() + 16);
        const std::uint32_t denominator = load_u32(signal->data() + 20);
        if (denominator != 0 && (path.target_info.refresh_rate.numerator != numerator ||
                                 path.target_info.refresh_rate.denominator != denominator)) {
            path.target_info.refresh_rate = {numerator, denominator};
            changed = true;
        }
    }
    if (!size) return changed;
    const std::uint32_t s = path.source_info.mode_info_idx;
    if (s < mode_count && modes[s].info_type == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) {
        // Saved sizes are as seen on the turned desktop, while the source mode is written
        // unturned: 1080 by 1920 at 90 degrees becomes a source of 1920 by 1080.
        const bool turned = path.target_info.rotation == DISPLAYCONFIG_ROTATION_ROTATE90 ||
                            path.target_info.rotation == DISPLAYCONFIG_ROTATION_ROTATE270;
        const auto width = static_cast<std::uint32_t>(turned ? size->height : size->width);
        const auto height = static_cast<std::uint32_t>(turned ? size->width : size->height);
        SourceMode source = modes[s].source_mode();
        if (source.width != width || source.height != height) {
            source.width = width;
            source.height = height;
            modes[s].set_source_mode(source);
            changed = true;
        }
    }
    return changed;
}

// Matches items to monitors by size and position, because names can change hands in a mode switch.
// It must run after the commit, when the live sizes are those of the layout.
void DisplayLayouts::rebind_devices(Layout& layout) {
    struct Listed {
        std::string name;
        long long width, height, x, y;
        bool taken = false;
    };
    std::vector<Listed> listed;
    for (const std::string& device : attached_devices()) {
        const std::optional<DevMode> mode = read(device, ENUM_CURRENT_SETTINGS);
        if (!mode || mode->width == 0) continue;
        listed.push_back({device, mode->width, mode->height, mode->x, mode->y});
    }
    for (LayoutItem& item : layout) {
        const long long width = item.width.value_or(0);
        const long long height = item.height.value_or(0);
        const std::optional<long long>& x = item.x;
        const std::optional<long long>& y = item.y;
        Listed* at_place = nullptr;
        Listed* last = nullptr;
        for (Listed& m : listed) {
            if (m.taken || m.width != width || m.height != height) continue;
            // With two 1920 by 1080 monitors at x 0 and x 1920, position decides which is which.
            // If none stands at the saved place, the last free one of that size is used.
            if (x && y && m.x == *x && m.y == *y && at_place == nullptr) at_place = &m;
            last = &m;
        }
        Listed* winner = at_place != nullptr ? at_place : last;
        // An item without a match keeps its old name.
        if (winner == nullptr) continue;
        // A monitor given to one item is not offered to the next, so two items cannot end up with
        // the same name.
        winner->taken = true;
        item.device = winner->name;
    }
}

ApplyResult DisplayLayouts::apply(std::string_view device, long long width, long long height,
                                  long long hz, long long bits, const Layout* layout) {
    const std::optional<DevMode> current = read(device, ENUM_CURRENT_SETTINGS);
    if (!current) return {false, NOT_AVAILABLE};
    // The plan is a copy, so the new size and any renaming by rebind_devices stay out of the
    // caller's layout. The other monitors remain in it because the whole arrangement is written
    // together.
    Layout planned = layout != nullptr && !layout->empty() ? *layout : snapshot_layout();
    const long long current_bits = current->bits != 0 ? current->bits : 32;
    bool found = false;
    for (LayoutItem& item : planned) {
        if (item.device != device) continue;
        found = true;
        // Must be worked out before the item's size is overwritten. Asking 1440 by 1080 of an item
        // saved at 2560 by 1440 turns on stretching; asking for 2560 by 1440 keeps its saved
        // scaling and fixed output. The saved signal stays either way, for fill_panel to use.
        const bool resized = item.width.value_or(0) != width || item.height.value_or(0) != height;
        item.width = width;
        item.height = height;
        item.hz = hz;
        item.bits = bits != 0 ? bits : nonzero_or(item.bits, 32);
        if (resized) {
            item.fixed = DMDFO_STRETCH;
            item.scaling = DISPLAYCONFIG_SCALING_STRETCHED;
        }
    }
    if (!found) {
        // No scaling of its own: pinning leaves this monitor's scaling alone.
        LayoutItem item;
        item.device = std::string(device);
        item.x = current->x;
        item.y = current->y;
        item.width = width;
        item.height = height;
        item.hz = hz;
        item.bits = bits != 0 ? bits : current_bits;
        item.orientation = current->orientation;
        item.fixed = current->fixed_output;
        planned.push_back(std::move(item));
    }

    // The size is tested on a copy of the live mode before anything is stored, so a refused size
    // leaves both registry and screen as they were.
    DevMode probe = *current;
    probe.width = static_cast<std::uint32_t>(width);
    probe.height = static_cast<std::uint32_t>(height);
    probe.frequency = static_cast<std::uint32_t>(hz);
    probe.bits = static_cast<std::uint32_t>(bits != 0 ? bits : current_bits);
    probe.fields |= MODE_FIELDS;
    if (!succeeded(config_.change_display_settings(device, probe, CDS_TEST)))
        return {false, REJECTED};
    // Also reached when the modes were written but a pinning pass failed, so the screen may
    // already have changed.
    if (!apply_layout(planned)) return {false, NOT_CHANGED};
    return {true, ""};
}

}  // namespace tintavo::resolution
