// The simulated display settings: mode tables, the current mode, tests, stored writes and the
// commit that applies them and rearranges the desktop.
#include <algorithm>
#include <climits>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_internal.hpp"
#include "platform/win_constants.hpp"

namespace tintavo::platform::sim {

namespace {

// The fields marked in a complete record. current_of and overlaid both stamp it on what they
// return, and apply_pending relies on that: it copies each value of a stored write without looking
// at fields.
constexpr std::uint32_t CURRENT_FIELDS = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT |
                                         DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY | DM_POSITION |
                                         DM_DISPLAYORIENTATION | DM_DISPLAYFIXEDOUTPUT;

DevMode current_of(const SimMonitor& m) {
    DevMode mode;
    mode.fields = CURRENT_FIELDS;
    mode.x = m.x;
    mode.y = m.y;
    mode.orientation = m.orientation;
    mode.fixed_output = m.fixed_output;
    mode.bits = m.bits;
    mode.width = m.width;
    mode.height = m.height;
    mode.frequency = m.hz();
    return mode;
}

// The current mode with the fields the caller marked taken from its record.
DevMode overlaid(const SimMonitor& m, const DevMode& given) {
    // Builds on a write already stored, so writes made with CDS_NORESET add up: a size of
    // 1920x1080 followed by a position alone leaves both to be applied.
    DevMode out = m.pending ? *m.pending : current_of(m);
    if (given.fields & DM_PELSWIDTH) out.width = given.width;
    if (given.fields & DM_PELSHEIGHT) out.height = given.height;
    if (given.fields & DM_BITSPERPEL) out.bits = given.bits;
    if (given.fields & DM_DISPLAYFREQUENCY) out.frequency = given.frequency;
    if (given.fields & DM_POSITION) {
        out.x = given.x;
        out.y = given.y;
    }
    if (given.fields & DM_DISPLAYORIENTATION) out.orientation = given.orientation;
    if (given.fields & DM_DISPLAYFIXEDOUTPUT) out.fixed_output = given.fixed_output;
    if (given.fields & DM_DISPLAYFLAGS) out.display_flags = given.display_flags;
    out.fields = CURRENT_FIELDS;
    return out;
}

bool supported(const SimMonitor& m, const DevMode& mode) {
    // A depth of 0 asks for no change, and apply_pending then keeps the monitor's own.
    if (mode.bits != 0 && mode.bits != 32 && mode.bits != m.bits) return false;
    if (mode.orientation > DMDO_270 || mode.fixed_output > DMDFO_CENTER) return false;
    for (const SimModeSize& row : m.modes) {
        // The first row that fits the size decides. A 1920x1080 row also takes 1080x1920 when the
        // orientation is DMDO_90 or DMDO_270, and a rate above 1 must then be in that same row.
        if (!fits(row, mode.width, mode.height, mode.orientation)) continue;
        // 0 and 1 ask for the hardware's default rate.
        if (mode.frequency <= 1) return true;
        return std::find(row.rates.begin(), row.rates.end(), mode.frequency) != row.rates.end();
    }
    return false;
}

Record mode_args(std::string_view device, const DevMode& mode, std::uint32_t flags) {
    return {{"device", device},
            {"flags", flags},
            {"fields", mode.fields},
            {"width", mode.width},
            {"height", mode.height},
            {"hz", mode.frequency},
            {"bits", mode.bits},
            {"x", mode.x},
            {"y", mode.y},
            {"orientation", mode.orientation},
            {"fixed", mode.fixed_output}};
}

std::uint32_t scaling_for(std::uint32_t fixed_output) {
    switch (fixed_output) {
        case DMDFO_STRETCH:
            return DISPLAYCONFIG_SCALING_STRETCHED;
        case DMDFO_CENTER:
            return DISPLAYCONFIG_SCALING_CENTERED;
        default:
            return DISPLAYCONFIG_SCALING_ASPECTRATIOCENTEREDMAX;
    }
}

bool overlap_vertically(const SimMonitor& a, const SimMonitor& b) {
    // The ranges are half-open: a monitor at y 0 with height 1080 and one at y 1080 touch without
    // overlapping. The height is cast because y may be negative, and a sum with an unsigned value
    // would wrap.
    return a.y < b.y + static_cast<std::int32_t>(b.height) &&
           b.y < a.y + static_cast<std::int32_t>(a.height);
}

}  // namespace

bool SimDesktop::enum_display_settings(std::string_view device, std::uint32_t mode_number,
                                       DevMode& mode, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    const SimMonitor* m = find_device(device);
    bool ok = false;
    if (m != nullptr && m->attached) {
        if (mode_number == ENUM_CURRENT_SETTINGS) {
            mode = current_of(*m);
            ok = true;
        } else if (mode_number == ENUM_REGISTRY_SETTINGS) {
            mode = m->pending ? *m->pending : current_of(*m);
            ok = true;
        } else {
            std::uint32_t index = 0;
            for (const SimModeSize& row : m->modes) {
                for (std::uint32_t rate : row.rates) {
                    // Mode numbers run through the rates of one row after another: with two rates
                    // in the first row and three in the second, number 3 is the second row's
                    // second rate. A number past the last leaves ok false and mode untouched,
                    // which ends a caller's enumeration.
                    if (index++ != mode_number) continue;
                    mode = DevMode{};
                    mode.fields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS |
                                  DM_DISPLAYFREQUENCY;
                    mode.bits = m->bits;
                    mode.width = row.width;
                    mode.height = row.height;
                    mode.frequency = rate;
                    ok = true;
                }
            }
        }
    }
    log("EnumDisplaySettingsExW",
        {{"device", device}, {"mode", mode_number}, {"flags", flags}, {"ok", ok}});
    return ok;
}

std::int32_t SimDesktop::change_display_settings(std::string_view device, const DevMode& mode,
                                                 std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    Record args = mode_args(device, mode, flags);
    // Every return below goes through finish, so each call is logged with its result. It moves
    // args away, so it can run once per call.
    const auto finish = [&](std::int32_t result) {
        args["result"] = result;
        log("ChangeDisplaySettingsExW", std::move(args));
        return result;
    };
    SimMonitor* m = find_device(device);
    if (m == nullptr || !m->attached) return finish(DISP_CHANGE_BADPARAM);
    const std::uint32_t known = CDS_UPDATEREGISTRY | CDS_TEST | CDS_NORESET;
    if ((flags & ~known) != 0 || ((flags & CDS_NORESET) && !(flags & CDS_UPDATEREGISTRY)))
        return finish(DISP_CHANGE_BADFLAGS);
    // The merged mode is what gets checked, not the caller's record, so a write of the rate alone
    // is held against the size it would run with.
    const DevMode wanted = overlaid(*m, mode);
    if (!supported(*m, wanted)) return finish(DISP_CHANGE_BADMODE);
    // A test stops before anything is stored. A result set for the device counts only once the
    // mode has passed the table.
    if (flags & CDS_TEST) {
        auto it = state_.faults.test_results.find(m->device);
        return finish(it == state_.faults.test_results.end() ? DISP_CHANGE_SUCCESSFUL : it->second);
    }
    if (auto it = state_.faults.write_results.find(m->device);
        it != state_.faults.write_results.end() && it->second != DISP_CHANGE_SUCCESSFUL)
        return finish(it->second);
    m->pending = wanted;
    // Without CDS_NORESET the write takes effect now, along with writes still stored for other
    // monitors.
    if (!(flags & CDS_NORESET)) apply_pending();
    return finish(DISP_CHANGE_SUCCESSFUL);
}

std::int32_t SimDesktop::commit_display_settings() {
    std::lock_guard lock(mutex_);
    std::int32_t result = DISP_CHANGE_SUCCESSFUL;
    if (!state_.faults.commit_results.empty()) {
        result = state_.faults.commit_results.front();
        state_.faults.commit_results.pop_front();
    }
    if (result == DISP_CHANGE_SUCCESSFUL || result == DISP_CHANGE_RESTART) {
        apply_pending();
        for (const auto& [old_name, new_name] : state_.renames_at_commit)
            if (SimMonitor* m = find_device(old_name)) m->device = new_name;
        state_.renames_at_commit.clear();
    } else {
        // A refused commit drops the stored writes, so that a later commit cannot apply them.
        for (SimMonitor& m : state_.monitors) m.pending.reset();
    }
    log("ChangeDisplaySettingsExW", {{"device", nullptr}, {"flags", 0}, {"result", result}});
    return result;
}

// Turns stored writes into the monitors' live state. Both callers hold mutex_, and this does not
// lock it again.
void SimDesktop::apply_pending() {
    bool resized = false;
    for (SimMonitor& m : state_.monitors) {
        if (!m.pending) continue;
        const DevMode p = *m.pending;
        m.pending.reset();
        // Compared before the fields below are overwritten; afterwards no change would show.
        const bool size_changed = p.width != m.width || p.height != m.height;
        const bool rate_changed = p.frequency > 1 && p.frequency != m.hz();
        m.x = p.x;
        m.y = p.y;
        m.width = p.width;
        m.height = p.height;
        m.bits = p.bits == 0 ? m.bits : p.bits;
        m.orientation = p.orientation;
        m.fixed_output = p.fixed_output;
        if (!size_changed && !rate_changed) continue;
        // Reads the orientation just stored: a 2560x1440 panel at DMDO_90 counts as 1440x2560, so
        // a desktop of that size runs unscaled.
        const auto [own_w, own_h] = oriented_panel(m);
        const std::uint32_t rate = p.frequency > 1 ? p.frequency : m.panel.hz;
        if (own_w == m.width && own_h == m.height) {
            m.signal = make_signal(m.panel.width, m.panel.height, rate);
            m.scaling = DISPLAYCONFIG_SCALING_IDENTITY;
        } else if (size_changed) {
            // A desktop smaller than the panel: Windows drives the panel at its preferred timing.
            m.signal = make_signal(m.panel.width, m.panel.height, m.panel.hz);
            m.scaling = scaling_for(m.fixed_output);
        } else {
            // Only the rate changed, on a desktop that is not the panel's size: the panel signal
            // takes the new rate and the scaling stays.
            m.signal = make_signal(m.panel.width, m.panel.height, rate);
        }
        m.refresh = signal_vsync(m.signal);
        if (size_changed) {
            resized = true;
            if (m.nvidia) m.nvidia->scaling = 0;
        }
    }
    // Waits until each monitor has its new size, since a monitor's place depends on its
    // neighbours' widths. Without a size change, positions stay as written.
    if (resized) close_gaps();
}

void SimDesktop::close_gaps() {
    std::vector<SimMonitor*> order;
    for (SimMonitor& m : state_.monitors)
        if (m.attached) order.push_back(&m);
    // Going left to right, a neighbour has already moved when the next monitor looks for its edge.
    // If the first of three shrinks from 2560 to 1920 wide, the second goes from x 2560 to 1920,
    // and the third, next to a second that is 1920 wide, from 4480 to 3840.
    std::stable_sort(order.begin(), order.end(),
                     [](const SimMonitor* a, const SimMonitor* b) { return a->x < b->x; });
    // Right of the origin, each monitor moves to touch the nearest one on its left.
    for (SimMonitor* m : order) {
        if (m->x <= 0) continue;
        std::int32_t edge = INT_MIN;
        for (const SimMonitor* n : order)
            if (n != m && n->x < m->x && overlap_vertically(*m, *n))
                edge = std::max(edge, n->x + static_cast<std::int32_t>(n->width));
        if (edge != INT_MIN) m->x = edge;
    }
    // Left of the origin, each one moves to touch the nearest one on its right.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        SimMonitor* m = *it;
        if (m->x >= 0) continue;
        std::int32_t edge = INT_MAX;
        for (const SimMonitor* n : order)
            if (n != m && n->x > m->x && overlap_vertically(*m, *n)) edge = std::min(edge, n->x);
        if (edge != INT_MAX) m->x = edge - static_cast<std::int32_t>(m->width);
    }
}

bool SimDesktop::enum_display_devices(std::uint32_t index, DisplayDevice& device) {
    std::lock_guard lock(mutex_);
    const bool ok = index < state_.monitors.size();
    if (ok) {
        const SimMonitor& m = state_.monitors[index];
        device.device_name = m.device;
        device.device_string = "Tintavo Simulated Display";
        device.state_flags = 0;
        // Detached monitors are listed too, without flags; an index past the last returns false
        // and ends the caller's loop.
        if (m.attached) device.state_flags |= DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
        if (m.attached && m.primary) device.state_flags |= DISPLAY_DEVICE_PRIMARY_DEVICE;
    }
    log("EnumDisplayDevicesW", {{"index", index}, {"ok", ok}});
    return ok;
}

}  // namespace tintavo::platform::sim
