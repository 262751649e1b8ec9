/*
 * Stands in for the windowing layer without touching a real desktop. Calls that act on windows,
 * classes and surfaces append an entry to one list, and a map from handle to record plays the part
 * of the live windows. A window enters the map when it is created, is changed there by
 * positioning, showing and layered updates, and leaves it when destroyed. Entries are written
 * whether or not the call then succeeds, so a test sees attempts as well as effects. One mutex
 * guards the list, the map and the class names, and readers get copies.
 */
#include "recording_windows.hpp"

namespace tintavo::overlay::testing {
namespace {

// A zero-filled heap buffer of four bytes per pixel, rows packed with no padding.
// update_layered_window relies on that layout when it copies width * height * 4 bytes.
class MemorySurface final : public platform::Surface {
  public:
    MemorySurface(int width, int height)
        : width_(width), height_(height), bits_(static_cast<std::size_t>(width * height * 4)) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    // The pointer holds for the surface's whole life, since nothing resizes the vector.
    std::uint8_t* bits() override { return bits_.data(); }

  private:
    int width_;
    int height_;
    std::vector<std::uint8_t> bits_;
};

}  // namespace

// The copy is made under the lock, so a test can walk it while other threads go on logging.
std::vector<WindowCall> RecordingWindows::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Keeps the order in which the matching calls were made.
std::vector<WindowCall> RecordingWindows::calls(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<WindowCall> out;
    for (const auto& call : calls_) {
        if (call.name == name) out.push_back(call);
    }
    return out;
}

// Takes no lock itself: calls(name) does, and std::mutex must not be locked twice by one thread.
std::size_t RecordingWindows::count(const std::string& name) const { return calls(name).size(); }

// Forgets the calls only. Windows, classes and the handle counter stay, so a test can set up its
// windows, clear, and then look at just what follows.
void RecordingWindows::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// A copy of the record, or nullopt for a handle that was never given out or has been destroyed.
std::optional<FakeWindow> RecordingWindows::window(platform::Hwnd hwnd) const {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(hwnd);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

platform::Hwnd RecordingWindows::find(const std::string& title) const {
    std::lock_guard lock(mutex_);
    // The map runs in handle order and handles only rise, so of several windows with this title
    // the oldest wins.
    for (const auto& [hwnd, window] : windows_) {
        if (window.spec.title == title) return hwnd;
    }
    return 0;
}

std::vector<std::string> RecordingWindows::registered() const {
    std::lock_guard lock(mutex_);
    return classes_;
}

// The caller must already hold mutex_. The reference points into calls_ and may dangle after the
// next entry, because the vector can reallocate, so callers fill in the entry before logging
// another.
WindowCall& RecordingWindows::log(std::string name, platform::Hwnd hwnd) {
    WindowCall& call = calls_.emplace_back();
    call.name = std::move(name);
    call.hwnd = hwnd;
    return call;
}

bool RecordingWindows::register_class(const platform::WindowClass& window_class) {
    std::lock_guard lock(mutex_);
    // Logged before the duplicate check, so a rejected second registration still counts as a call.
    log("RegisterClassW");
    for (const auto& name : classes_) {
        if (name == window_class.name) return false;
    }
    classes_.push_back(window_class.name);
    return true;
}

platform::Hwnd RecordingWindows::create_window(const platform::WindowRequest& spec) {
    std::lock_guard lock(mutex_);
    if (refuse_windows || refused_classes.contains(spec.class_name)) {
        // A refused creation is logged with handle 0 and without place or style, and uses up no
        // handle.
        log("CreateWindowExW");
        return 0;
    }
    // Handles are not reused after a destroy, so log entries of a dead window can't be mistaken
    // for those of a later one.
    const platform::Hwnd hwnd = ++next_;
    // A new window starts hidden, not topmost and without pixels, whatever its styles say.
    windows_[hwnd] = FakeWindow{spec, spec.place, false, false, {}};
    WindowCall& call = log("CreateWindowExW", hwnd);
    call.place = spec.place;
    // For a creation the flags field carries the extended style.
    call.flags = spec.ex_style;
    return hwnd;
}

bool RecordingWindows::destroy_window(platform::Hwnd window) {
    std::lock_guard lock(mutex_);
    log("DestroyWindow", window);
    // erase gives 1 for a live window and 0 for an unknown one, so destroying twice returns false.
    return windows_.erase(window) == 1;
}

bool RecordingWindows::set_window_pos(platform::Hwnd window, platform::Hwnd insert_after,
                                      const platform::Bounds& place, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    WindowCall& call = log("SetWindowPos", window);
    call.insert_after = insert_after;
    call.place = place;
    call.flags = flags;
    const auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    // The recorded place changes as a whole: either flag alone keeps the old position and size,
    // while the log entry still holds the place passed in.
    if ((flags & (platform::POS_NOMOVE | platform::POS_NOSIZE)) == 0) found->second.place = place;
    // Other insert_after values leave the topmost state as it was.
    if (insert_after == platform::INSERT_TOPMOST) found->second.topmost = true;
    if (insert_after == platform::INSERT_NOTOPMOST) found->second.topmost = false;
    return true;
}

bool RecordingWindows::show_window(platform::Hwnd window, int command) {
    std::lock_guard lock(mutex_);
    log("ShowWindow", window).command = command;
    const auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    // Like the real ShowWindow, the result is the earlier visibility and not success: the first
    // showing of a window returns false.
    const bool was = found->second.shown;
    found->second.shown = command != platform::SHOW_HIDE;
    return was;
}

bool RecordingWindows::set_window_display_affinity(platform::Hwnd window, std::uint32_t) {
    std::lock_guard lock(mutex_);
    log("SetWindowDisplayAffinity", window);
    return true;
}

// 96 is the Windows DPI for 100 % scaling. This query leaves no log entry.
unsigned RecordingWindows::dpi_for_window(platform::Hwnd) { return 96; }

std::intptr_t RecordingWindows::send_message(platform::Hwnd, std::uint32_t, std::uintptr_t,
                                             std::intptr_t) {
    return 0;
}

void RecordingWindows::pump_messages() {
    std::lock_guard lock(mutex_);
    log("PeekMessageW");
}

std::unique_ptr<platform::Surface> RecordingWindows::create_surface(int width, int height, int) {
    std::lock_guard lock(mutex_);
    // The size is logged as a place at the origin, and before the refusal, so a failed request
    // shows up too.
    log("CreateDIBSection").place = {0, 0, width, height};
    if (refuse_surfaces) return nullptr;
    return std::make_unique<MemorySurface>(width, height);
}

bool RecordingWindows::capture_screen(platform::Surface&, const platform::Bounds&) { return false; }

bool RecordingWindows::capture_screen_with_layers(platform::Surface&,
                                                  const platform::Bounds& source) {
    std::lock_guard lock(mutex_);
    log("BitBlt").place = source;
    return false;
}

bool RecordingWindows::update_layered_window(platform::Hwnd window, const platform::Bounds& place,
                                             platform::Surface& source) {
    std::lock_guard lock(mutex_);
    const std::uint8_t* bits = source.bits();
    std::vector<std::uint8_t> pixels(
        bits, bits + static_cast<std::size_t>(source.width() * source.height() * 4));
    WindowCall& call = log("UpdateLayeredWindow", window);
    call.place = place;
    // Copied here and moved into the window below. Moving first would leave the log entry without
    // its pixels.
    call.pixels = pixels;
    const auto found = windows_.find(window);
    // On failure the log still has the offered pixels, while a live window keeps its previous
    // place and picture.
    if (refuse_layered_update || found == windows_.end()) return false;
    found->second.place = place;
    found->second.pixels = std::move(pixels);
    return true;
}

bool RecordingWindows::set_layered_window_attributes(platform::Hwnd window, std::uint32_t,
                                                     std::uint8_t, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    log("SetLayeredWindowAttributes", window).flags = flags;
    return windows_.contains(window);
}

platform::CallOutcome RecordingWindows::set_process_dpi_awareness_context(std::intptr_t) {
    std::lock_guard lock(mutex_);
    log("SetProcessDpiAwarenessContext");
    return platform::CallOutcome::done;
}

platform::CallOutcome RecordingWindows::set_process_dpi_awareness(int) {
    std::lock_guard lock(mutex_);
    log("SetProcessDpiAwareness");
    return platform::CallOutcome::done;
}

platform::CallOutcome RecordingWindows::set_process_dpi_aware() {
    std::lock_guard lock(mutex_);
    log("SetProcessDPIAware");
    return platform::CallOutcome::done;
}

std::uintptr_t RecordingWindows::load_icon(const std::filesystem::path&, int) {
    std::lock_guard lock(mutex_);
    log("LoadImageW");
    return 0;
}

// Changes no record: foreground_window() goes on answering from the simulated desktop.
bool RecordingWindows::set_foreground_window(platform::Hwnd window) {
    std::lock_guard lock(mutex_);
    log("SetForegroundWindow", window);
    return windows_.contains(window);
}

bool RecordingWindows::post_message(platform::Hwnd window, std::uint32_t, std::uintptr_t,
                                    std::intptr_t) {
    std::lock_guard lock(mutex_);
    log("PostMessageW", window);
    return windows_.contains(window);
}

std::vector<std::unique_ptr<platform::RunningProcess>> RecordingWindows::request_close(
    const platform::WindowName&, const std::filesystem::path&) {
    std::lock_guard lock(mutex_);
    // Same name as in find_window, so count("FindWindowW") adds up both methods.
    log("FindWindowW");
    return {};
}

platform::Hwnd RecordingWindows::find_window(const platform::WindowName& name) {
    std::lock_guard lock(mutex_);
    log("FindWindowW");
    for (const auto& [hwnd, window] : windows_) {
        // Class and title must both match, and only windows made through create_window are
        // searched.
        if (window.spec.class_name == name.class_name && window.spec.title == name.title)
            return hwnd;
    }
    return 0;
}

}  // namespace tintavo::overlay::testing
