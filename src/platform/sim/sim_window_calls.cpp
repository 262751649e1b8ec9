/*
 * Carries out Win32-style window calls on a simulated desktop and logs each one before acting on
 * it. Window state lives in the desktop and is changed inside desktop_.edit, while lock_ guards
 * what this object keeps itself: the log, the DPI answers, the mirrors and the icon tables. Show,
 * foreground and move calls change the simulated window first and then pass the request to its
 * mirror, if one is set. The window vector is ordered top first with topmost windows in front;
 * raise keeps that order and find_window searches along it.
 */
#include "platform/sim/sim_window_calls.hpp"

#include <algorithm>

namespace tintavo::platform::sim {

namespace {

// Moves the window to the top of its band (topmost windows stay above the rest).
void raise(SimState& state, Hwnd window) {
    auto& windows = state.windows;
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const SimWindow& w) { return w.hwnd == window; });
    if (it == windows.end()) return;
    SimWindow moved = *it;
    windows.erase(it);
    // The place is looked up after the erase, which invalidates earlier iterators. For windows T,
    // A, B with only T topmost, raising B gives T, B, A, since A is the first non-topmost window
    // left.
    auto place = moved.topmost ? windows.begin()
                               : std::find_if(windows.begin(), windows.end(),
                                              [](const SimWindow& w) { return !w.topmost; });
    windows.insert(place, std::move(moved));
}

// The pointer aims into the vector, so it is stale once raise or another insert or erase has run.
SimWindow* find(SimState& state, Hwnd window) {
    for (SimWindow& w : state.windows)
        if (w.hwnd == window) return &w;
    return nullptr;
}

}  // namespace

// Takes lock_ itself, so callers log before they lock: one thread cannot take a std::mutex twice.
void SimWindowCalls::note(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
}

PanelMirror* SimWindowCalls::mirror(Hwnd window) const {
    std::lock_guard guard(lock_);
    auto it = mirrors_.find(window);
    return it == mirrors_.end() ? nullptr : it->second;
}

CallOutcome SimWindowCalls::set_process_dpi_awareness_context(std::intptr_t context) {
    note("SetProcessDpiAwarenessContext " + std::to_string(context));
    std::lock_guard guard(lock_);
    return dpi_[0];
}

CallOutcome SimWindowCalls::set_process_dpi_awareness(int awareness) {
    note("SetProcessDpiAwareness " + std::to_string(awareness));
    std::lock_guard guard(lock_);
    return dpi_[1];
}

CallOutcome SimWindowCalls::set_process_dpi_aware() {
    note("SetProcessDPIAware");
    std::lock_guard guard(lock_);
    return dpi_[2];
}

std::uintptr_t SimWindowCalls::find_window(const WindowName& name) {
    note("FindWindowW " + std::string(name.class_name) + " " + std::string(name.title));
    return desktop_.edit([&](SimState& s) -> Hwnd {
        for (const SimWindow& w : s.windows)
            if (w.class_name == name.class_name && w.title == name.title) return w.hwnd;
        return 0;
    });
}

// Returns whether the window was shown before the call, not whether the call worked. An unknown
// window also gives false.
bool SimWindowCalls::show_window(std::uintptr_t window, int command) {
    note("ShowWindow " + std::to_string(window) + " " + std::to_string(command));
    bool was_visible = false;
    const bool found = desktop_.edit([&](SimState& s) {
        SimWindow* w = find(s, window);
        if (!w) return false;
        was_visible = w->shown;
        if (command == 0 || command == SHOW_MINIMIZE) {
            // Hidden and minimised windows leave the screen and give up the foreground.
            w->shown = false;
            if (s.foreground == window) s.foreground = 0;
        } else {
            w->shown = true;
        }
        return true;
    });
    if (found)
        if (PanelMirror* m = mirror(window)) m->show(command);
    return found && was_visible;
}

bool SimWindowCalls::set_foreground_window(std::uintptr_t window) {
    note("SetForegroundWindow " + std::to_string(window));
    const bool found = desktop_.edit([&](SimState& s) {
        if (!find(s, window)) return false;
        s.foreground = window;
        raise(s, window);
        return true;
    });
    if (found)
        if (PanelMirror* m = mirror(window)) m->bring_forward();
    return found;
}

bool SimWindowCalls::set_window_pos(std::uintptr_t window, std::uintptr_t insert_after, int x,
                                    int y, int width, int height, std::uint32_t flags) {
    note("SetWindowPos " + std::to_string(window) + " " + std::to_string(insert_after) + " " +
         std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
         std::to_string(height) + " " + std::to_string(flags));
    constexpr std::uint32_t kNoSize = 0x1, kNoMove = 0x2, kNoZOrder = 0x4, kHide = 0x80;
    const bool found = desktop_.edit([&](SimState& s) {
        SimWindow* w = find(s, window);
        if (!w) return false;
        // Moving keeps the current size and runs before sizing, which measures from the new left
        // and top. Position 170, 65 with size 940 by 590 ends as left 170, top 65, right 1110,
        // bottom 655.
        if (!(flags & kNoMove)) {
            const int w_now = w->rect.right - w->rect.left;
            const int h_now = w->rect.bottom - w->rect.top;
            w->rect = {x, y, x + w_now, y + h_now};
        }
        if (!(flags & kNoSize)) {
            w->rect.right = w->rect.left + width;
            w->rect.bottom = w->rect.top + height;
        }
        if (flags & POS_SHOWWINDOW) w->shown = true;
        if (flags & kHide) w->shown = false;
        // Must stay last, as raise leaves w pointing at a slot that may hold another window.
        if (!(flags & kNoZOrder) && insert_after == 0) raise(s, window);
        return true;
    });
    if (found && !(flags & kNoMove))
        if (PanelMirror* m = mirror(window)) m->move(x, y);
    return found;
}

std::uintptr_t SimWindowCalls::load_icon(const std::filesystem::path& file, int size) {
    note("LoadImageW " + file.filename().string() + " " + std::to_string(size));
    std::error_code ec;
    // With the error_code overload a missing file gives 0 instead of an exception. The file is not
    // opened; just the requested size is kept under a new handle.
    if (!std::filesystem::is_regular_file(file, ec)) return 0;
    std::lock_guard guard(lock_);
    const std::uintptr_t icon = next_icon_++;
    icon_sizes_[icon] = size;
    return icon;
}

bool SimWindowCalls::post_message(std::uintptr_t window, std::uint32_t message,
                                  std::uintptr_t wparam, std::intptr_t lparam) {
    note("PostMessageW " + std::to_string(window) + " " + std::to_string(message) + " " +
         std::to_string(wparam));
    const bool found = desktop_.edit([&](SimState& s) { return find(s, window) != nullptr; });
    if (!found) return false;
    if (message == MESSAGE_SETICON) {
        std::lock_guard guard(lock_);
        auto size = icon_sizes_.find(static_cast<std::uintptr_t>(lparam));
        // For this message wparam picks the icon slot and lparam is a handle from load_icon. An
        // unknown handle records nothing, yet the post still succeeds.
        if (size != icon_sizes_.end()) window_icons_[window][wparam] = size->second;
    }
    return true;
}

void SimWindowCalls::set_dpi_outcomes(CallOutcome context, CallOutcome awareness,
                                      CallOutcome aware) {
    std::lock_guard guard(lock_);
    dpi_[0] = context;
    dpi_[1] = awareness;
    dpi_[2] = aware;
}

// The pointer is not owned. Pass null to drop a mirror before it is destroyed, or later calls
// would use a dead object.
void SimWindowCalls::set_mirror(Hwnd window, PanelMirror* mirror) {
    std::lock_guard guard(lock_);
    if (mirror)
        mirrors_[window] = mirror;
    else
        mirrors_.erase(window);
}

std::vector<std::string> SimWindowCalls::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::map<std::uintptr_t, int> SimWindowCalls::icons(Hwnd window) const {
    std::lock_guard guard(lock_);
    auto it = window_icons_.find(window);
    return it == window_icons_.end() ? std::map<std::uintptr_t, int>{} : it->second;
}

}  // namespace tintavo::platform::sim
