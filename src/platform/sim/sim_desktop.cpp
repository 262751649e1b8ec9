// The simulated desktop's core: building it, the call log, monitors and windows as the Desktop
// seam sees them.
#include "platform/sim/sim_desktop.hpp"

#include <algorithm>
#include <climits>

#include "platform/raw_bytes.hpp"
#include "platform/sim/sim_internal.hpp"
#include "platform/win_constants.hpp"
#include "support/utf.hpp"

namespace tintavo::platform::sim {

// The newest calls, and how many of each name were made since the log was cleared. The entries
// are capped so a long headless run does not grow without end; the counts stay exact.
class SimDesktop::Log {
  public:
    static constexpr std::size_t LIMIT = 50000;

    void add(SimCall call) {
        // Dropping the oldest entry before adding keeps the size at LIMIT or below.
        if (entries.size() == LIMIT) entries.pop_front();
        // Must come before the move below, which takes the name out of call.
        ++counts[call.name];
        entries.push_back(std::move(call));
    }

    std::deque<SimCall> entries;
    // The transparent comparison lets count look up a string_view without building a string.
    std::map<std::string, std::size_t, std::less<>> counts;
};

// Rounds to the nearest whole rate, halves up: 59940/1000 gives (119880 + 1000) / 2000, which is
// 60 in whole numbers. The sum is done in 64 bits so that doubling cannot overflow; a zero
// denominator gives 0.
std::uint32_t SimMonitor::hz() const {
    const Rational v = signal_vsync(signal);
    if (v.denominator == 0) return 0;
    return static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(v.numerator) * 2 + v.denominator) / (2ull * v.denominator));
}

TargetMode make_signal(std::uint32_t width, std::uint32_t height, std::uint32_t hz) {
    // A reduced-blanking timing: fixed blanking intervals, exact rational rates.
    const std::uint32_t total_w = width + 160;
    // With 1920 by 1080 at 60 Hz the totals are 2080 by 1121, so the pixel rate is 139,900,800 and
    // the line rate 67,260.
    const std::uint32_t total_h = height + 41;
    TargetMode out{};
    // Widened before multiplying: 7680 by 4320 at 144 Hz needs 4,923,394,560, which does not fit
    // in 32 bits.
    store_u64(out.data(), static_cast<std::uint64_t>(total_w) * total_h * hz);  // pixelRate
    store_u32(out.data() + 8, total_h * hz);                                    // hSyncFreq
    store_u32(out.data() + 12, 1);
    store_u32(out.data() + 16, hz * 1000);  // vSyncFreq
    store_u32(out.data() + 20, 1000);
    store_u32(out.data() + 24, width);  // activeSize
    store_u32(out.data() + 28, height);
    store_u32(out.data() + 32, total_w);  // totalSize
    store_u32(out.data() + 36, total_h);
    store_u32(out.data() + 40, 255);  // videoStandard: other
    store_u32(out.data() + 44, DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE);
    return out;
}

// Reads the two words make_signal writes at bytes 16 and 20, so both must agree on the layout.
Rational signal_vsync(const TargetMode& signal) {
    return {load_u32(signal.data() + 16), load_u32(signal.data() + 20)};
}

// Only quarter turns swap width and height; a half turn keeps them.
bool is_rotated(std::uint32_t orientation) {
    return orientation == DMDO_90 || orientation == DMDO_270;
}

// Builds an upright monitor whose panel, single mode and signal all agree with the desktop size.
// It has no handle or ids of its own until it is added to a desktop.
SimMonitor make_monitor(std::string device, std::int32_t x, std::int32_t y, std::uint32_t width,
                        std::uint32_t height, std::uint32_t hz, bool primary) {
    SimMonitor m;
    m.device = std::move(device);
    m.x = x;
    m.y = y;
    m.width = width;
    m.height = height;
    m.primary = primary;
    m.modes = {{width, height, {hz}}};
    m.panel = {width, height, hz};
    m.signal = make_signal(width, height, hz);
    return m;
}

SimDesktop::SimDesktop() : log_(std::make_unique<Log>()) {}
SimDesktop::~SimDesktop() = default;

// Takes no lock itself: the Desktop calls below use it while they hold mutex_.
void SimDesktop::log(std::string name, Record args) {
    log_->add({std::move(name), std::move(args)});
}

void SimDesktop::add_monitor(SimMonitor monitor) {
    std::lock_guard lock(mutex_);
    add_monitor_locked(std::move(monitor));
}

// The caller must hold mutex_. Fills in what the description left open, in an order that matters:
// panel, then signal from the panel, then refresh and rate from the signal.
void SimDesktop::add_monitor_locked(SimMonitor m) {
    const bool zero_signal =
        std::all_of(m.signal.begin(), m.signal.end(), [](std::uint8_t b) { return b == 0; });
    if (m.panel.width == 0 || m.panel.height == 0) {
        // The panel is kept unrotated: a 1080 by 1920 desktop turned by 90 degrees sits on a 1920
        // by 1080 panel. The mode row added below follows the same rule.
        const bool turned = is_rotated(m.orientation);
        m.panel.width = turned ? m.height : m.width;
        m.panel.height = turned ? m.width : m.height;
        m.panel.hz = zero_signal ? 60 : m.hz();
    }
    if (zero_signal) m.signal = make_signal(m.panel.width, m.panel.height, m.panel.hz);
    if (m.refresh.denominator == 0) m.refresh = signal_vsync(m.signal);
    // Windows always lists the mode a monitor is in.
    const std::uint32_t rate = m.hz();
    auto row = std::find_if(m.modes.begin(), m.modes.end(), [&](const SimModeSize& s) {
        return fits(s, m.width, m.height, m.orientation);
    });
    if (row == m.modes.end()) {
        const bool turned = is_rotated(m.orientation);
        m.modes.insert(m.modes.begin(),
                       {turned ? m.height : m.width, turned ? m.width : m.height, {rate}});
    } else if (std::find(row->rates.begin(), row->rates.end(), rate) == row->rates.end()) {
        row->rates.push_back(rate);
    }
    // Numbers are handed out here, overwriting any in the description, and the target id follows
    // from the source id.
    m.handle = next_monitor_++;
    m.source_id = next_source_++;
    m.target_id = 0x1100 + m.source_id;
    m.pending.reset();
    state_.monitors.push_back(std::move(m));
}

void SimDesktop::replace_monitors(const Record& monitors) {
    // Parsed before locking and clearing, so if parsing throws, the old monitors are still there.
    // The id counters go on from where they were, so the new monitors do not reuse the old ones'
    // handles.
    std::vector<SimMonitor> parsed = monitors_from_json(monitors);
    std::lock_guard lock(mutex_);
    state_.monitors.clear();
    for (SimMonitor& m : parsed) add_monitor_locked(std::move(m));
}

bool SimDesktop::set_attached(std::string_view device, bool attached) {
    std::lock_guard lock(mutex_);
    SimMonitor* m = find_device(device);
    if (m == nullptr) return false;
    // A detached monitor stays in the list with its handle and settings; the calls below just pass
    // over it. A pending change is dropped either way.
    m->attached = attached;
    m->pending.reset();
    return true;
}

bool SimDesktop::rename_device(std::string_view old_name, std::string_view new_name) {
    std::lock_guard lock(mutex_);
    SimMonitor* m = find_device(old_name);
    if (m == nullptr) return false;
    m->device = std::string(new_name);
    return true;
}

// Only queues the pair and does not check that the old name exists.
void SimDesktop::rename_at_next_commit(std::string old_name, std::string new_name) {
    std::lock_guard lock(mutex_);
    state_.renames_at_commit.emplace_back(std::move(old_name), std::move(new_name));
}

Hwnd SimDesktop::open_window(SimWindow window) {
    std::lock_guard lock(mutex_);
    // Any handle in the argument is replaced. Handles go up in steps of 0x10.
    window.hwnd = next_window_;
    next_window_ += 0x10;
    // Zero asks for a new process; another id lets several windows share one, so that end_process
    // closes them together.
    if (window.process_id == 0) {
        window.process_id = next_process_;
        next_process_ += 4;
    }
    state_.processes.insert(window.process_id);
    // The front of the list is the top of the z-order. The new window goes there without becoming
    // the foreground one.
    state_.windows.insert(state_.windows.begin(), std::move(window));
    return state_.windows.front().hwnd;
}

// The two steps lock separately, so another thread may see the window open before it is in front.
Hwnd SimDesktop::bring_to_front(SimWindow window) {
    const Hwnd hwnd = open_window(std::move(window));
    set_foreground(hwnd);
    return hwnd;
}

void SimDesktop::set_foreground(Hwnd window) {
    std::lock_guard lock(mutex_);
    // Stored even if no window has this handle; in that case the z-order stays as it is.
    state_.foreground = window;
    // The window in front comes to the top of the z-order.
    auto it = std::find_if(state_.windows.begin(), state_.windows.end(),
                           [&](const SimWindow& w) { return w.hwnd == window; });
    // Moves one window up and keeps the order of the rest: A, B, C with C brought forward becomes
    // C, A, B.
    if (it != state_.windows.end()) std::rotate(state_.windows.begin(), it, it + 1);
}

bool SimDesktop::end_process(unsigned long id) {
    std::lock_guard lock(mutex_);
    if (state_.processes.erase(id) == 0) return false;
    const auto gone = [&](const SimWindow& w) { return w.process_id == id; };
    // Must run before the windows are erased, as it needs their process ids to tell whether the
    // foreground window is among them.
    for (const SimWindow& w : state_.windows)
        if (gone(w) && state_.foreground == w.hwnd) state_.foreground = 0;
    std::erase_if(state_.windows, gone);
    return true;
}

bool SimDesktop::process_running(unsigned long id) const {
    std::lock_guard lock(mutex_);
    return state_.processes.contains(id);
}

// Returns a copy, so the caller can read it without the lock and later changes do not show in it.
SimState SimDesktop::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<SimCall> SimDesktop::calls() const {
    std::lock_guard lock(mutex_);
    return {log_->entries.begin(), log_->entries.end()};
}

// Searches only the entries kept, so it can return fewer than count reports: after 60,000 calls of
// one name, 50,000 entries remain but the count is 60,000.
std::vector<SimCall> SimDesktop::calls(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<SimCall> out;
    for (const SimCall& c : log_->entries)
        if (c.name == name) out.push_back(c);
    return out;
}

std::size_t SimDesktop::count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = log_->counts.find(name);
    return it == log_->counts.end() ? 0 : it->second;
}

void SimDesktop::clear_log() {
    std::lock_guard lock(mutex_);
    log_->entries.clear();
    log_->counts.clear();
}

Record SimDesktop::monitors_json() const {
    std::lock_guard lock(mutex_);
    Record out = Record::array();
    for (const SimMonitor& m : state_.monitors) {
        if (!m.attached) continue;
        out.push_back({{"device", m.device},
                       {"x", m.x},
                       {"y", m.y},
                       {"width", m.width},
                       {"height", m.height},
                       {"hz", m.hz()},
                       {"primary", m.primary}});
    }
    return out;
}

// Gives the refresh rate as its exact fraction, where monitors_json gives it rounded to whole
// hertz.
Record SimDesktop::paths_json() const {
    std::lock_guard lock(mutex_);
    Record out = Record::array();
    for (const SimMonitor& m : state_.monitors) {
        if (!m.attached) continue;
        out.push_back({{"device", m.device},
                       {"x", m.x},
                       {"y", m.y},
                       {"sourceWidth", m.width},
                       {"sourceHeight", m.height},
                       {"scaling", m.scaling},
                       {"refreshNumerator", m.refresh.numerator},
                       {"refreshDenominator", m.refresh.denominator}});
    }
    return out;
}

// The caller must hold mutex_ for as long as it uses the pointer, which replacing or adding
// monitors can invalidate. Detached monitors are found too.
SimMonitor* SimDesktop::find_device(std::string_view device) {
    for (SimMonitor& m : state_.monitors)
        if (m.device == device) return &m;
    return nullptr;
}

// --- Desktop calls ---

std::vector<MonitorHandle> SimDesktop::enum_display_monitors() {
    std::lock_guard lock(mutex_);
    std::vector<MonitorHandle> out;
    for (const SimMonitor& m : state_.monitors)
        if (m.attached) out.push_back(m.handle);
    log("EnumDisplayMonitors", {{"count", out.size()}});
    return out;
}

std::optional<MonitorInfo> SimDesktop::get_monitor_info(MonitorHandle monitor) {
    std::lock_guard lock(mutex_);
    const SimMonitor* found = nullptr;
    for (const SimMonitor& m : state_.monitors)
        if (m.handle == monitor && m.attached) found = &m;
    // An unknown handle, a detached monitor and one marked unreadable all give the same answer,
    // and the log records it as not ok.
    const bool ok = found != nullptr && found->info_readable;
    log("GetMonitorInfoW", {{"monitor", monitor}, {"ok", ok}});
    if (!ok) return std::nullopt;
    MonitorInfo info;
    info.monitor = {found->x, found->y, found->x + static_cast<std::int32_t>(found->width),
                    found->y + static_cast<std::int32_t>(found->height)};
    info.work = info.monitor;
    // Only the primary monitor has a taskbar: at 1920 by 1080 from the origin its work area ends
    // at 1032.
    if (found->primary) info.work.bottom -= 48;  // the taskbar
    info.flags = found->primary ? MONITORINFOF_PRIMARY : 0;
    info.device = found->device;
    return info;
}

int SimDesktop::system_metrics(int index) {
    std::lock_guard lock(mutex_);
    int value = 0;
    const SimMonitor* primary = nullptr;
    // Opposite extremes, so that the first attached monitor sets all four edges. They must not be
    // used when there is none, hence the attached checks below.
    std::int32_t left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    int attached = 0;
    for (const SimMonitor& m : state_.monitors) {
        if (!m.attached) continue;
        ++attached;
        if (m.primary && primary == nullptr) primary = &m;
        left = std::min(left, m.x);
        top = std::min(top, m.y);
        right = std::max(right, m.x + static_cast<std::int32_t>(m.width));
        bottom = std::max(bottom, m.y + static_cast<std::int32_t>(m.height));
    }
    switch (index) {
        case SM_CXSCREEN:
            value = primary != nullptr ? static_cast<int>(primary->width) : 0;
            break;
        case SM_CYSCREEN:
            value = primary != nullptr ? static_cast<int>(primary->height) : 0;
            break;
        case SM_XVIRTUALSCREEN:
            value = attached > 0 ? left : 0;
            break;
        case SM_YVIRTUALSCREEN:
            value = attached > 0 ? top : 0;
            break;
        case SM_CXVIRTUALSCREEN:
            // With 1920 by 1080 at the origin and 1280 by 1024 at x -1280, left is -1280 and right
            // 1920, so the width is 3200.
            value = attached > 0 ? right - left : 0;
            break;
        case SM_CYVIRTUALSCREEN:
            value = attached > 0 ? bottom - top : 0;
            break;
        case SM_CMONITORS:
            value = attached;
            break;
        // An index that is not simulated gives 0 and is still logged.
        default:
            break;
    }
    log("GetSystemMetrics", {{"index", index}, {"value", value}});
    return value;
}

}  // namespace tintavo::platform::sim
