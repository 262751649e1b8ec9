/*
 * Models Win32 window, DPI, process, drawing and screen capture calls on top of a shared simulated
 * desktop. The desktop holds place, visibility, z-order and foreground, while extras_ adds styles,
 * affinity and layered content for windows made through create_window; a window without that
 * record cannot be layered, excluded from capture or drawn into one. A class must be registered
 * before its windows are created, and a new window starts hidden. Where both are needed, lock_ is
 * taken before desktop_.edit, and mirrors, posted tasks and the presenter are called after lock_
 * is released.
 */
#include "platform/sim/sim_windows.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "support/utf.hpp"

namespace tintavo::platform::sim {

namespace {

std::string place_text(const Bounds& place) {
    std::ostringstream text;
    text << place.x << " " << place.y << " " << place.width << " " << place.height;
    return text.str();
}

// The two special insert-after values are logged by name, other handles as plain numbers.
std::string hwnd_text(Hwnd hwnd) {
    if (hwnd == INSERT_TOPMOST) return "topmost";
    if (hwnd == INSERT_NOTOPMOST) return "notopmost";
    return std::to_string(hwnd);
}

Bounds bounds_of(const Rect& rect) {
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

Rect rect_of(const Bounds& place) {
    return {place.x, place.y, place.x + place.width, place.y + place.height};
}

// Shared area in pixels, or 0 when the rectangles merely touch or lie apart. The subtraction is
// done in long long so that extreme coordinates cannot overflow.
long long overlap(const Rect& a, const Rect& b) {
    const long long w = std::min<long long>(a.right, b.right) - std::max<long long>(a.left, b.left);
    const long long h = std::min<long long>(a.bottom, b.bottom) - std::max<long long>(a.top, b.top);
    // Both sides are tested before multiplying, because two negative ones would give a positive
    // area: gaps of -10 and -5 would count as 50.
    return w > 0 && h > 0 ? w * h : 0;
}

// The result points into state.windows, so use it inside the same edit and not after raise, which
// shifts the elements.
SimWindow* find_in(SimState& state, Hwnd window) {
    for (SimWindow& w : state.windows) {
        if (w.hwnd == window) return &w;
    }
    return nullptr;
}

// Moves the window to the top of its band: above every window, or for a non-topmost window
// above every other non-topmost one.
void raise(SimState& state, Hwnd window, bool topmost) {
    auto& list = state.windows;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const SimWindow& w) { return w.hwnd == window; });
    if (it == list.end()) return;
    SimWindow moved = std::move(*it);
    list.erase(it);
    // The flag is set while the window is out of the list, so this call can also move it from one
    // band to the other.
    moved.topmost = topmost;
    auto at = list.begin();
    if (!topmost) {
        // Topmost windows fill the front of the list, so the first non-topmost one marks the top
        // of the lower band. With T1, T2, A, B, raising B as non-topmost gives T1, T2, B, A;
        // raising it as topmost gives B, T1, T2, A. If no non-topmost window is left, the search
        // ends at end() and the window goes last.
        at = std::find_if(list.begin(), list.end(), [](const SimWindow& w) { return !w.topmost; });
    }
    list.insert(at, std::move(moved));
}

// A zero-filled pixel buffer with four bytes per pixel and no row padding. Each instance counts
// itself in live_ from construction to destruction, and the counter is shared so that a surface
// may outlive the SimWindows that made it. Copying is deleted because a copy would lower the count
// without having raised it.
class SimSurface final : public Surface {
  public:
    SimSurface(int width, int height, std::shared_ptr<std::atomic<int>> live)
        : width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0),
          live_(std::move(live)) {
        ++*live_;
    }
    ~SimSurface() override { --*live_; }
    SimSurface(const SimSurface&) = delete;
    SimSurface& operator=(const SimSurface&) = delete;
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::uint8_t* bits() override { return pixels_.data(); }

  private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    std::shared_ptr<std::atomic<int>> live_;
};

// Wraps the surface's own memory without copying: writes go straight to the surface, and the view
// must not be used after the surface is gone.
cv::Mat view_of(Surface& surface) {
    return cv::Mat(surface.height(), surface.width(), CV_8UC4, surface.bits());
}

}  // namespace

SimWindows::SimWindows(SimDesktop& desktop, SimLog& log) : desktop_(desktop), log_(log) {}

// With no log supplied, calls are recorded in the object's own one.
SimWindows::SimWindows(SimDesktop& desktop) : desktop_(desktop), log_(own_log_) {}

// Takes lock_ just for the lookup. Callers use it after their own guarded block has ended, so the
// mirror's code runs without lock_ held.
PanelMirror* SimWindows::mirror(Hwnd window) const {
    std::lock_guard guard(lock_);
    const auto it = mirrors_.find(window);
    return it == mirrors_.end() ? nullptr : it->second;
}

CallOutcome SimWindows::set_process_dpi_awareness_context(std::intptr_t context) {
    log_.add("SetProcessDpiAwarenessContext " + std::to_string(context));
    std::lock_guard guard(lock_);
    // The first call that succeeds fixes the awareness. Later ones, through this or the two older
    // functions, find it no longer unaware and leave it alone.
    if (dpi_[0] == CallOutcome::done && awareness_ == DpiAwareness::unaware)
        awareness_ = context == AWARENESS_CONTEXT_PER_MONITOR_V2 ? DpiAwareness::per_monitor_v2
                                                                 : DpiAwareness::per_monitor;
    return dpi_[0];
}

CallOutcome SimWindows::set_process_dpi_awareness(int awareness) {
    log_.add("SetProcessDpiAwareness " + std::to_string(awareness));
    std::lock_guard guard(lock_);
    if (dpi_[1] == CallOutcome::done && awareness_ == DpiAwareness::unaware)
        awareness_ =
            awareness == AWARENESS_PER_MONITOR ? DpiAwareness::per_monitor : DpiAwareness::system;
    return dpi_[1];
}

CallOutcome SimWindows::set_process_dpi_aware() {
    log_.add("SetProcessDPIAware");
    std::lock_guard guard(lock_);
    if (dpi_[2] == CallOutcome::done && awareness_ == DpiAwareness::unaware)
        awareness_ = DpiAwareness::system;
    return dpi_[2];
}

// Joins the desktop's record with the one in extras_. The caller must hold lock_, since extras_ is
// read here without taking it.
SimWindowState SimWindows::state_of(const SimWindow& window) const {
    SimWindowState state;
    state.hwnd = window.hwnd;
    state.class_name = window.class_name;
    state.title = window.title;
    state.place = bounds_of(window.rect);
    state.shown = window.shown;
    state.topmost = window.topmost;
    if (const auto it = extras_.find(window.hwnd); it != extras_.end()) {
        state.style = it->second.style;
        state.ex_style = it->second.ex_style;
        state.affinity = it->second.affinity;
        const Extra& extra = it->second;
        state.content = extra.content;
        state.layered_updates = extra.layered_updates;
        state.layered_attributes = extra.layered_attributes;
        state.layered_alpha = extra.layered_alpha;
        // A layered window shows nothing until it has been given something to show. With constant
        // attributes its alpha must be above 0; without them it needs at least one
        // update_layered_window. So a window with EX_LAYERED that is merely shown has shown true
        // and visible false.
        const bool drawn =
            extra.layered_attributes ? extra.layered_alpha > 0 : extra.layered_updates > 0;
        state.visible = state.shown && ((extra.ex_style & EX_LAYERED) == 0 || drawn);
    } else {
        state.visible = state.shown;
    }
    return state;
}

bool SimWindows::register_class(const WindowClass& window_class) {
    log_.add("RegisterClassW " + window_class.name);
    std::lock_guard guard(lock_);
    // emplace keeps the first entry, so registering a name again returns false and does not
    // replace its procedure.
    return classes_.emplace(window_class.name, window_class.procedure).second;
}

Hwnd SimWindows::create_window(const WindowRequest& request) {
    log_.add("CreateWindowExW " + request.class_name + " " + request.title);
    std::lock_guard guard(lock_);
    // A class that was never registered gives 0, as does one named to fail_create_window. Both
    // checks come before the desktop is touched, so a failed call leaves no window behind.
    if (!classes_.contains(request.class_name)) return 0;
    if (std::find(failing_classes_.begin(), failing_classes_.end(), request.class_name) !=
        failing_classes_.end()) {
        return 0;
    }
    SimWindow window;
    window.class_name = request.class_name;
    window.title = request.title;
    window.rect = rect_of(request.place);
    window.shown = false;
    const bool topmost = (request.ex_style & EX_TOPMOST) != 0;
    const Hwnd hwnd = desktop_.open_window(std::move(window));
    // The handle exists only once the desktop has opened the window, so its band and its place at
    // the top of that band are set in a second step.
    desktop_.edit([&](SimState& state) { raise(state, hwnd, topmost); });
    extras_[hwnd] = Extra{request.style, request.ex_style, AFFINITY_NONE, {}, 0, false, 255};
    return hwnd;
}

bool SimWindows::destroy_window(Hwnd window) {
    log_.add("DestroyWindow " + std::to_string(window));
    std::lock_guard guard(lock_);
    const bool found = desktop_.edit([&](SimState& state) {
        auto& list = state.windows;
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const SimWindow& w) { return w.hwnd == window; });
        if (it == list.end()) return false;
        list.erase(it);
        // The foreground must not keep naming a window that is no longer in the list.
        if (state.foreground == window) state.foreground = 0;
        return true;
    });
    extras_.erase(window);
    return found;
}

// Applies place, then visibility, then z-order. The desktop is changed under lock_, and the mirror
// is told afterwards, about the position alone and only if the move was not suppressed.
bool SimWindows::set_window_pos(Hwnd window, Hwnd insert_after, const Bounds& place,
                                std::uint32_t flags) {
    log_.add("SetWindowPos " + std::to_string(window) + " " + hwnd_text(insert_after) + " " +
             place_text(place) + " " + std::to_string(flags));
    bool found = false;
    {
        std::lock_guard guard(lock_);
        found = desktop_.edit([&](SimState& state) {
            SimWindow* w = find_in(state, window);
            if (w == nullptr) return false;
            // Starting from the current bounds lets either half be left out. A window at 10, 20
            // sized 300 by 200, moved to 50, 60 with POS_NOSIZE, keeps 300 by 200 and gets right
            // 350 and bottom 260.
            Bounds now = bounds_of(w->rect);
            if ((flags & POS_NOMOVE) == 0) {
                now.x = place.x;
                now.y = place.y;
            }
            if ((flags & POS_NOSIZE) == 0) {
                now.width = place.width;
                now.height = place.height;
            }
            w->rect = rect_of(now);
            if ((flags & POS_SHOWWINDOW) != 0) w->shown = true;
            if ((flags & POS_HIDEWINDOW) != 0) w->shown = false;
            // The reordering comes last because raise makes w stale. The two special values change
            // the band as well as the order, while 0 raises the window within the band it is
            // already in.
            if (insert_after == INSERT_TOPMOST) {
                raise(state, window, true);
            } else if (insert_after == INSERT_NOTOPMOST) {
                raise(state, window, false);
            } else if (insert_after == 0 && (flags & POS_NOZORDER) == 0) {
                raise(state, window, w->topmost);
            }
            return true;
        });
    }
    if (found && (flags & POS_NOMOVE) == 0)
        if (PanelMirror* m = mirror(window)) m->move(place.x, place.y);
    return found;
}

// The result is the visibility before the call, so showing a hidden window returns false even
// though it worked. An unknown window returns false too, and its mirror is not called.
bool SimWindows::show_window(Hwnd window, int command) {
    log_.add("ShowWindow " + std::to_string(window) + " " + std::to_string(command));
    bool found = false;
    bool was_visible = false;
    {
        std::lock_guard guard(lock_);
        found = desktop_.edit([&](SimState& state) {
            SimWindow* w = find_in(state, window);
            if (w == nullptr) return false;
            was_visible = w->shown;
            // Hidden and minimised windows leave the screen and give up the foreground.
            const bool hidden = command == SHOW_HIDE || command == SHOW_MINIMIZE;
            w->shown = !hidden;
            if (hidden && state.foreground == window) state.foreground = 0;
            return true;
        });
    }
    if (found)
        if (PanelMirror* m = mirror(window)) m->show(command);
    return found && was_visible;
}

bool SimWindows::set_foreground_window(Hwnd window) {
    log_.add("SetForegroundWindow " + std::to_string(window));
    const bool found = desktop_.edit([&](SimState& state) {
        SimWindow* w = find_in(state, window);
        if (w == nullptr) return false;
        state.foreground = window;
        // w->topmost is passed by value and so is read before raise moves the element. The window
        // rises within its own band, which means that a foreground window can still lie below
        // topmost ones.
        raise(state, window, w->topmost);
        return true;
    });
    if (found)
        if (PanelMirror* m = mirror(window)) m->bring_forward();
    return found;
}

Hwnd SimWindows::find_window(const WindowName& name) {
    log_.add("FindWindowW " + std::string(name.class_name) + " " + std::string(name.title));
    return desktop_.edit([&](SimState& state) -> Hwnd {
        // The list is top first, so of several matches the uppermost is returned. Hidden windows
        // match too.
        for (const SimWindow& w : state.windows)
            if (w.class_name == name.class_name && w.title == name.title) return w.hwnd;
        return 0;
    });
}

std::uintptr_t SimWindows::load_icon(const std::filesystem::path& file, int size) {
    log_.add("LoadImageW " + file.filename().string() + " " + std::to_string(size));
    std::error_code ec;
    // The error_code overload turns a file system error into a 0 result instead of an exception.
    // The file's contents are not read, and loading the same file twice gives two handles.
    if (!std::filesystem::is_regular_file(file, ec)) return 0;
    std::lock_guard guard(lock_);
    const std::uintptr_t icon = next_icon_++;
    icon_sizes_[icon] = size;
    return icon;
}

bool SimWindows::post_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                              std::intptr_t lparam) {
    log_.add("PostMessageW " + std::to_string(window) + " " + std::to_string(message) + " " +
             std::to_string(wparam));
    const bool found =
        desktop_.edit([&](SimState& state) { return find_in(state, window) != nullptr; });
    if (!found) return false;
    if (message == MESSAGE_SETICON) {
        std::lock_guard guard(lock_);
        const auto size = icon_sizes_.find(static_cast<std::uintptr_t>(lparam));
        // wparam is the icon slot and lparam the handle from load_icon. The size is stored in
        // place of the picture, for icons() to report. An unknown handle is ignored and the post
        // still returns true.
        if (size != icon_sizes_.end()) window_icons_[window][wparam] = size->second;
    }
    return true;
}

Hwnd SimWindows::foreground_window() {
    return desktop_.edit([&](SimState& state) {
        // Logged inside the edit so that the logged handle and the returned one come from the same
        // state.
        log_.add("GetForegroundWindow " + std::to_string(state.foreground));
        return state.foreground;
    });
}

std::optional<Rect> SimWindows::window_rect(Hwnd window) {
    log_.add("GetWindowRect " + std::to_string(window));
    return desktop_.edit([&](SimState& state) -> std::optional<Rect> {
        const SimWindow* w = find_in(state, window);
        // A known window can also be set to have no readable rectangle, so callers meet the same
        // empty result as for an unknown handle.
        if (w == nullptr || !w->rect_readable) return std::nullopt;
        return w->rect;
    });
}

std::string SimWindows::window_title(Hwnd window) {
    log_.add("GetWindowTextW " + std::to_string(window));
    return desktop_.edit([&](SimState& state) {
        const SimWindow* w = find_in(state, window);
        return w == nullptr ? std::string() : w->title;
    });
}

// Has two kinds of failure. An unknown window or one without a process gives nullopt, as if the
// process could not be opened. A path that is empty or too long gives an empty string, after the
// query and the handle's closing have been logged.
std::optional<std::string> SimWindows::process_image_path(Hwnd window) {
    log_.add("OpenProcess " + std::to_string(window));
    const std::optional<std::string> process =
        desktop_.edit([&](SimState& state) -> std::optional<std::string> {
            const SimWindow* w = find_in(state, window);
            if (w == nullptr) return std::nullopt;
            return w->process;
        });
    if (!process) return std::nullopt;
    // The 260-character buffer holds 259 characters and the terminator.
    const bool readable = !process->empty() && utf8_to_utf16(*process).size() < 260;
    log_.add("QueryFullProcessImageNameW " + std::to_string(window));
    log_.add("CloseHandle");
    return readable ? *process : std::string();
}

namespace {

// A handle on one simulated process, known just by its id. It keeps a reference to the desktop,
// which must outlive it.
class SimProcess final : public RunningProcess {
  public:
    SimProcess(SimDesktop& desktop, unsigned long id) : desktop_(desktop), id_(id) {}
    unsigned long id() const override { return id_; }
    bool wait_for_exit(std::chrono::milliseconds timeout) override {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The process is checked before the clock, so a zero timeout still gets one look. With
            // 12 ms the checks fall at about 0, 5, 10 and 15 ms, so the call can overrun the
            // timeout by roughly one sleep.
            if (!desktop_.process_running(id_)) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool terminate() override { return desktop_.end_process(id_); }

  private:
    SimDesktop& desktop_;
    unsigned long id_;
};

}  // namespace

std::unique_ptr<RunningProcess> SimWindows::open_window_process(Hwnd window) {
    log_.add("OpenProcess " + std::to_string(window));
    const std::optional<unsigned long> id =
        desktop_.edit([&](SimState& state) -> std::optional<unsigned long> {
            const SimWindow* w = find_in(state, window);
            // Gives no process when the window is unknown, when it has none set, or when its id is
            // no longer in the desktop's table.
            if (w == nullptr || !w->process || !state.processes.contains(w->process_id))
                return std::nullopt;
            return w->process_id;
        });
    if (!id) return nullptr;
    return std::make_unique<SimProcess>(desktop_, *id);
}

// Closes nothing: the lookup is made for its log line, and the returned list is empty whether or
// not the window exists.
std::vector<std::unique_ptr<RunningProcess>> SimWindows::request_close(
    const WindowName& window, const std::filesystem::path& /*program*/) {
    (void)find_window(window);
    return {};
}

bool SimWindows::set_window_display_affinity(Hwnd window, std::uint32_t affinity) {
    log_.add("SetWindowDisplayAffinity " + std::to_string(window) + " " + std::to_string(affinity));
    std::lock_guard guard(lock_);
    const auto extra = extras_.find(window);
    if (extra == extras_.end()) return false;
    // The window's class and the desktop's support for exclusion are read in one edit, so both
    // belong to the same moment.
    const auto [supported, class_name] = desktop_.edit([&](SimState& state) {
        const SimWindow* w = find_in(state, window);
        return std::pair{state.capture_exclusion, w == nullptr ? std::string() : w->class_name};
    });
    // Only the request for exclusion can be refused here, either for the whole desktop or for
    // classes named to refuse_capture_exclusion_for. After a refusal the old affinity stays, and
    // capture goes on drawing the window.
    if (affinity == AFFINITY_EXCLUDE_FROM_CAPTURE &&
        (!supported || std::find(exclusion_refused_.begin(), exclusion_refused_.end(),
                                 class_name) != exclusion_refused_.end())) {
        return false;
    }
    extra->second.affinity = affinity;
    return true;
}

// Returns 0 for an unknown window or while set_dpi_unknown is on, and 96 when no monitor is
// attached.
unsigned SimWindows::dpi_for_window(Hwnd window) {
    log_.add("GetDpiForWindow " + std::to_string(window));
    std::lock_guard guard(lock_);
    if (dpi_unknown_) return 0;
    return desktop_.edit([&](SimState& state) -> unsigned {
        const SimWindow* w = find_in(state, window);
        if (w == nullptr) return 0;
        // The monitor the window overlaps most; the primary when it overlaps none.
        const SimMonitor* best = nullptr;
        long long best_overlap = 0;
        for (const SimMonitor& m : state.monitors) {
            if (!m.attached) continue;
            const Rect area{m.x, m.y, m.x + static_cast<std::int32_t>(m.width),
                            m.y + static_cast<std::int32_t>(m.height)};
            const long long shared = overlap(area, w->rect);
            // The first attached monitor is taken as a start, then a larger overlap wins. A window
            // from x 1800 to 2200 and 500 high shares 120 * 500 = 60000 with a monitor ending at
            // 1920 and 280 * 500 = 140000 with its right neighbour, which is chosen. While every
            // overlap so far is 0, the primary replaces a non-primary one.
            if (best == nullptr || shared > best_overlap ||
                (shared == 0 && best_overlap == 0 && m.primary && !best->primary)) {
                best = &m;
                best_overlap = shared;
            }
        }
        return best == nullptr ? 96 : best->dpi;
    });
}

// Answers from the procedure registered for the window's class, without running any code for it.
// Hit tests tell click-through windows from ordinary ones; other messages, and windows whose class
// was not registered here, get 0.
std::intptr_t SimWindows::send_message(Hwnd window, std::uint32_t message, std::uintptr_t,
                                       std::intptr_t) {
    std::lock_guard guard(lock_);
    const std::string class_name = desktop_.edit([&](SimState& state) {
        const SimWindow* w = find_in(state, window);
        return w == nullptr ? std::string() : w->class_name;
    });
    const auto cls = classes_.find(class_name);
    if (cls == classes_.end()) return 0;
    if (message == MESSAGE_NCHITTEST) {
        return cls->second == WindowProcedure::click_through ? HIT_TRANSPARENT : 1;  // HTCLIENT
    }
    return 0;
}

void SimWindows::pump_messages() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(lock_);
        ++pumps_;
        // The queue is swapped out under the lock and run after it, so a task may call back into
        // this object. A task posted by a running task waits for the next pump instead of
        // extending this one.
        tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
}

std::unique_ptr<Surface> SimWindows::create_surface(int width, int height, int stretch_mode) {
    log_.add("CreateDIBSection " + std::to_string(width) + " " + std::to_string(height) + " " +
             std::to_string(stretch_mode));
    std::lock_guard guard(lock_);
    // Bad sizes are turned away first and do not use up one of the failures set by fail_surfaces.
    if (width <= 0 || height <= 0) return nullptr;
    if (failing_surfaces_ > 0) {
        --failing_surfaces_;
        return nullptr;
    }
    return std::make_unique<SimSurface>(width, height, live_surfaces_);
}

bool SimWindows::capture_screen(Surface& into, const Bounds& source) {
    log_.add("StretchBlt " + std::to_string(into.width()) + " " + std::to_string(into.height()) +
             " " + place_text(source));
    // Passes false for the layers, so this copy holds just the screen picture and none of the
    // simulated windows.
    return capture(into, source, false);
}

bool SimWindows::capture_screen_with_layers(Surface& into, const Bounds& source) {
    log_.add("BitBlt CAPTUREBLT " + std::to_string(into.width()) + " " +
             std::to_string(into.height()) + " " + place_text(source));
    // This path does not scale, so the sizes must match exactly. The check comes before capture
    // and therefore before its simulated exception.
    if (into.width() != source.width || into.height() != source.height) return false;
    return capture(into, source, true);
}

// Works in two phases. Under lock_ it copies the screen part and collects the visible windows as
// layers; after unlocking it blends them in from bottom to top and scales the result into the
// surface. Nothing is written to the surface when it returns false or throws.
bool SimWindows::capture(Surface& into, const Bounds& source, bool with_layers) {
    struct Layer {
        Hwnd hwnd = 0;
        cv::Rect rect;  // inside the captured region
        cv::Mat content;
    };
    cv::Mat region;
    std::vector<Layer> layers;  // bottom first
    bool backdrop = true;
    Presenter presenter;
    {
        std::lock_guard guard(lock_);
        if (capture_throws_) throw std::runtime_error("simulated capture failure");
        if (source.width <= 0 || source.height <= 0) return false;
        // Parts of the source that lie outside the screen picture stay at zero in all four
        // channels.
        region = cv::Mat(source.height, source.width, CV_8UC4, cv::Scalar::all(0));
        if (!screen_.empty()) {
            const cv::Rect wanted(source.x - screen_x_, source.y - screen_y_, source.width,
                                  source.height);
            // Source coordinates are first made relative to the picture, then clipped to it. For a
            // source at x -50, 200 wide, and a picture starting at 0, wanted.x is -50, inside
            // covers 0 to 150, and the copy lands at 0 - (-50) = 50 in the region.
            const cv::Rect inside = wanted & cv::Rect(0, 0, screen_.cols, screen_.rows);
            if (inside.area() > 0) {
                screen_(inside).copyTo(region(cv::Rect(inside.x - wanted.x, inside.y - wanted.y,
                                                       inside.width, inside.height)));
            }
        }
        presenter = presenter_;
        std::vector<SimWindow> windows;
        if (with_layers) {
            desktop_.edit([&](SimState& state) {
                windows = state.windows;
                backdrop = state.backdrop;
            });
        }
        // The list is top first, so walking it backwards yields the layers bottom first, the order
        // that blending needs. Without layers the list is empty and the loop does nothing.
        for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
            const auto extra = extras_.find(w->hwnd);
            if (!w->shown || extra == extras_.end() ||
                extra->second.affinity == AFFINITY_EXCLUDE_FROM_CAPTURE)
                continue;
            const Bounds place = bounds_of(w->rect);
            const cv::Rect on_screen(place.x, place.y, place.width, place.height);
            const cv::Rect inside =
                on_screen & cv::Rect(source.x, source.y, source.width, source.height);
            if (inside.area() <= 0) continue;
            Layer layer{w->hwnd, inside - cv::Point(source.x, source.y), cv::Mat()};
            const cv::Mat& content = extra->second.content;
            if (!content.empty()) {
                const cv::Rect from = (inside - cv::Point(place.x, place.y)) &
                                      cv::Rect(0, 0, content.cols, content.rows);
                if (from.area() <= 0) continue;
                // The content may be smaller than the window. Clipping it cuts only the right and
                // bottom edges, so the layer's corner stays and its size shrinks to match. The
                // blending loop walks both images with one set of indexes and needs them equal.
                layer.rect = cv::Rect(layer.rect.x, layer.rect.y, from.width, from.height);
                layer.content = content(from).clone();
            }
            layers.push_back(std::move(layer));
        }
    }
    // The presenter reads the compositor, whose lock is never taken under this one.
    for (const Layer& layer : layers) {
        // A view into region, not a copy, so each layer changes what the next one above it sees.
        cv::Mat under = region(layer.rect);
        if (!layer.content.empty()) {
            // Premultiplied "over".
            for (int y = 0; y < under.rows; ++y) {
                auto* dst = under.ptr<std::uint8_t>(y);
                const auto* src = layer.content.ptr<std::uint8_t>(y);
                for (int x = 0; x < under.cols * 4; x += 4) {
                    // The source colours already include their alpha, so just the pixel below is
                    // scaled. A source value of 64 with alpha 128 over 200 gives keep 127 and 64 +
                    // 200 * 127 / 255 = 64 + 99 = 163.
                    const int keep = 255 - src[x + 3];
                    for (int c = 0; c < 4; ++c)
                        dst[x + c] =
                            cv::saturate_cast<std::uint8_t>(src[x + c] + dst[x + c] * keep / 255);
                }
            }
            continue;
        }
        // A window without content of its own recolours what lies below it, using the presenter's
        // matrix. With the backdrop off, no presenter set or no matrix returned, it leaves the
        // pixels as they are.
        if (!backdrop || !presenter) continue;
        const auto matrix = presenter(layer.hwnd);
        if (!matrix) continue;
        const auto& m = *matrix;
        for (int y = 0; y < under.rows; ++y) {
            auto* px = under.ptr<std::uint8_t>(y);
            for (int x = 0; x < under.cols * 4; x += 4) {
                // Pixels are stored as blue, green, red, alpha, but the matrix works on red,
                // green, blue, alpha, hence the swapped indexes here and on the way back. The
                // fifth input is a constant 1, which makes the last matrix row an offset.
                const float in[5] = {px[x + 2] / 255.0f, px[x + 1] / 255.0f, px[x] / 255.0f,
                                     px[x + 3] / 255.0f, 1.0f};
                float out[4] = {0, 0, 0, 0};
                for (int c = 0; c < 4; ++c) {
                    // Five rows of four values, with inputs along the rows and outputs along the
                    // columns. With an identity matrix and 0.2 in m[16], a red of 100 becomes 100
                    // / 255 + 0.2, which is 151 once scaled back.
                    for (int r = 0; r < 5; ++r)
                        out[c] += in[r] * m[static_cast<std::size_t>(r * 4 + c)];
                }
                px[x + 2] = cv::saturate_cast<std::uint8_t>(out[0] * 255.0f);
                px[x + 1] = cv::saturate_cast<std::uint8_t>(out[1] * 255.0f);
                px[x + 0] = cv::saturate_cast<std::uint8_t>(out[2] * 255.0f);
                px[x + 3] = cv::saturate_cast<std::uint8_t>(out[3] * 255.0f);
            }
        }
    }
    // The target already has the size and type that resize would allocate, so it keeps this buffer
    // and the pixels land in the surface itself.
    cv::Mat target = view_of(into);
    // HALFTONE averages the source pixels behind each target pixel.
    cv::resize(region, target, target.size(), 0, 0, cv::INTER_AREA);
    return true;
}

void SimWindows::set_presenter(Presenter presenter) {
    std::lock_guard guard(lock_);
    presenter_ = std::move(presenter);
}

// Sets the window's place and picture together. It needs a window created with EX_LAYERED and a
// source at least as large as the place; otherwise it returns false and changes nothing.
bool SimWindows::update_layered_window(Hwnd window, const Bounds& place, Surface& source) {
    log_.add("UpdateLayeredWindow " + std::to_string(window) + " " + place_text(place));
    std::lock_guard guard(lock_);
    const auto extra = extras_.find(window);
    if (extra == extras_.end() || (extra->second.ex_style & EX_LAYERED) == 0) return false;
    // A window given constant attributes no longer takes pictures.
    if (extra->second.layered_attributes) return false;
    if (place.width > source.width() || place.height > source.height()) return false;
    const bool moved = desktop_.edit([&](SimState& state) {
        SimWindow* w = find_in(state, window);
        if (w != nullptr) w->rect = rect_of(place);
        return w != nullptr;
    });
    if (!moved) return false;
    // The clone is needed because view_of borrows the surface's memory, which the caller may
    // redraw or free after this call.
    extra->second.content = view_of(source)(cv::Rect(0, 0, place.width, place.height)).clone();
    ++extra->second.layered_updates;
    return true;
}

bool SimWindows::set_layered_window_attributes(Hwnd window, std::uint32_t color_key,
                                               std::uint8_t alpha, std::uint32_t flags) {
    log_.add("SetLayeredWindowAttributes " + std::to_string(window) + " " +
             std::to_string(color_key) + " " + std::to_string(alpha) + " " + std::to_string(flags));
    std::lock_guard guard(lock_);
    const auto extra = extras_.find(window);
    if (extra == extras_.end() || (extra->second.ex_style & EX_LAYERED) == 0) return false;
    const std::string class_name = desktop_.edit([&](SimState& state) {
        const SimWindow* w = find_in(state, window);
        return w == nullptr ? std::string() : w->class_name;
    });
    if (std::find(failing_attributes_.begin(), failing_attributes_.end(), class_name) !=
        failing_attributes_.end()) {
        return false;
    }
    extra->second.layered_attributes = true;
    // Without LAYERED_ALPHA the alpha argument is ignored and the window counts as opaque. From
    // here on update_layered_window refuses this window, and state_of judges its visibility by
    // this alpha.
    extra->second.layered_alpha = (flags & LAYERED_ALPHA) != 0 ? alpha : std::uint8_t{255};
    return true;
}

// The origin is the desktop position of the picture's top left pixel, which capture subtracts from
// its source. A cv::Mat shares its pixels when copied, so a caller that goes on drawing into the
// same image should pass a clone.
void SimWindows::set_screen_picture(cv::Mat bgra, int origin_x, int origin_y) {
    std::lock_guard guard(lock_);
    screen_ = std::move(bgra);
    screen_x_ = origin_x;
    screen_y_ = origin_y;
}

void SimWindows::refuse_capture_exclusion_for(std::string class_name) {
    std::lock_guard guard(lock_);
    exclusion_refused_.push_back(std::move(class_name));
}

void SimWindows::fail_create_window(std::string class_name) {
    std::lock_guard guard(lock_);
    failing_classes_.push_back(std::move(class_name));
}

void SimWindows::fail_layered_attributes(std::string class_name) {
    std::lock_guard guard(lock_);
    failing_attributes_.push_back(std::move(class_name));
}

// Sets the number of coming failures and does not add to it. After fail_surfaces(2) the next two
// requests of valid size return null and the third succeeds.
void SimWindows::fail_surfaces(int count) {
    std::lock_guard guard(lock_);
    failing_surfaces_ = count;
}

void SimWindows::set_dpi_unknown(bool unknown) {
    std::lock_guard guard(lock_);
    dpi_unknown_ = unknown;
}

void SimWindows::set_capture_throws(bool throws) {
    std::lock_guard guard(lock_);
    capture_throws_ = throws;
}

DpiAwareness SimWindows::dpi_awareness() const {
    std::lock_guard guard(lock_);
    return awareness_;
}

void SimWindows::set_dpi_outcomes(CallOutcome context, CallOutcome awareness, CallOutcome aware) {
    std::lock_guard guard(lock_);
    dpi_[0] = context;
    dpi_[1] = awareness;
    dpi_[2] = aware;
}

// Keeps the pointer without owning it; null removes the entry, which must happen before the mirror
// is destroyed.
void SimWindows::set_mirror(Hwnd window, PanelMirror* mirror) {
    std::lock_guard guard(lock_);
    if (mirror != nullptr) {
        mirrors_[window] = mirror;
    } else {
        mirrors_.erase(window);
    }
}

std::map<std::uintptr_t, int> SimWindows::icons(Hwnd window) const {
    std::lock_guard guard(lock_);
    const auto it = window_icons_.find(window);
    return it == window_icons_.end() ? std::map<std::uintptr_t, int>{} : it->second;
}

// Only queues the task. It runs on the thread that next calls pump_messages, in posting order.
void SimWindows::post(std::function<void()> task) {
    std::lock_guard guard(lock_);
    posted_.push_back(std::move(task));
}

// Returns a snapshot, so later changes to the window do not show in it. lock_ is taken before the
// edit because state_of reads extras_.
std::optional<SimWindowState> SimWindows::window(Hwnd window) const {
    std::lock_guard guard(lock_);
    return desktop_.edit([&](SimState& state) -> std::optional<SimWindowState> {
        const SimWindow* w = find_in(state, window);
        if (w == nullptr) return std::nullopt;
        return state_of(*w);
    });
}

std::vector<SimWindowState> SimWindows::windows() const {
    std::lock_guard guard(lock_);
    return desktop_.edit([&](SimState& state) {
        std::vector<SimWindowState> list;
        for (const SimWindow& w : state.windows) list.push_back(state_of(w));
        return list;
    });
}

// Handles come back top first, and the list is empty when no window has the class.
std::vector<Hwnd> SimWindows::find(const std::string& class_name) const {
    std::lock_guard guard(lock_);
    return desktop_.edit([&](SimState& state) {
        std::vector<Hwnd> found;
        for (const SimWindow& w : state.windows) {
            if (w.class_name == class_name) found.push_back(w.hwnd);
        }
        return found;
    });
}

int SimWindows::pumps() const {
    std::lock_guard guard(lock_);
    return pumps_;
}

// Counts surfaces made here and not yet destroyed, so a value that stays above 0 points to one
// still being held.
int SimWindows::live_surfaces() const { return live_surfaces_->load(); }

}  // namespace tintavo::platform::sim
