/*
 * Drives and reports the simulated desktop: it keeps the control panel's window there, gathers the
 * state of the seams into one record, and turns JSON requests into key presses, ended processes,
 * new monitors, window changes and tray clicks. The panel is known by its handle, which open_panel
 * stores and close_panel clears; the calls in between look the window up by it. The mutex guards
 * that handle alone and is not held while the desktop or the windows are called. Requests that
 * make no sense throw ValueError with a readable message.
 */
#include "platform/sim/sim_bridge.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/sim/sim_overlay_state.hpp"
#include "platform/window_name.hpp"

namespace tintavo::platform::sim {

namespace {

// Size is derived from the edges: left 100 and right 500 give x 100 and width 400.
Record window_record(const SimWindow& w) {
    return Record{{"hwnd", w.hwnd},
                  {"class", w.class_name},
                  {"title", w.title},
                  {"x", w.rect.left},
                  {"y", w.rect.top},
                  {"width", w.rect.right - w.rect.left},
                  {"height", w.rect.bottom - w.rect.top},
                  {"shown", w.shown},
                  {"topmost", w.topmost}};
}

// The class and title of the engine's crosshair window.
constexpr const char* CROSSHAIR_CLASS = "TintavoHost";
constexpr const char* CROSSHAIR_TITLE = "TintavoReticle";

// Two lower-case digits a byte, leading zero kept, so 32 bytes give 64 characters; the buffer's
// third place holds the terminating null.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    std::string out;
    char pair[3];
    for (std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

}  // namespace

Hwnd SimBridge::panel() const {
    std::lock_guard guard(lock_);
    return panel_;
}

// The rectangle stores edges, so x 10 with width 300 gives right 310. The mirror is attached by
// handle and so has to wait for open_window; the handle is published last, when both are done.
std::uintptr_t SimBridge::open_panel(std::string_view title, int x, int y, int width, int height,
                                     PanelMirror* mirror) {
    SimWindow window;
    window.class_name = PANEL_WINDOW.class_name;
    window.title = std::string(title);
    window.rect = {x, y, x + width, y + height};
    window.shown = true;
    window.process = "tintavo";
    const Hwnd hwnd = parts_.desktop.open_window(std::move(window));
    parts_.windows.set_mirror(hwnd, mirror);
    std::lock_guard guard(lock_);
    panel_ = hwnd;
    return hwnd;
}

// The window stays in the list, only hidden, and gives up the foreground if it had it.
void SimBridge::minimize_panel() {
    const Hwnd hwnd = panel();
    parts_.desktop.edit([&](SimState& s) {
        for (SimWindow& w : s.windows)
            if (w.hwnd == hwnd) w.shown = false;
        if (s.foreground == hwnd && hwnd != 0) s.foreground = 0;
    });
}

// The old edges are read before the new rectangle is assigned, so the size is kept: 10 to 310
// moved to x 50 becomes 50 to 350.
void SimBridge::move_panel(int x, int y) {
    const Hwnd hwnd = panel();
    parts_.desktop.edit([&](SimState& s) {
        for (SimWindow& w : s.windows)
            if (w.hwnd == hwnd)
                w.rect = {x, y, x + (w.rect.right - w.rect.left), y + (w.rect.bottom - w.rect.top)};
    });
}

void SimBridge::close_panel() {
    Hwnd hwnd = 0;
    {
        // Reading and clearing the handle under one lock lets only one of two overlapping calls go
        // on to remove the window; the other sees 0 and returns.
        std::lock_guard guard(lock_);
        hwnd = panel_;
        panel_ = 0;
    }
    if (hwnd == 0) return;
    // The mirror is detached while the window is still in the list.
    parts_.windows.set_mirror(hwnd, nullptr);
    parts_.desktop.edit([&](SimState& s) {
        std::erase_if(s.windows, [&](const SimWindow& w) { return w.hwnd == hwnd; });
        if (s.foreground == hwnd) s.foreground = 0;
    });
}

Record SimBridge::state() {
    // The window list and the foreground handle come from this one copy and agree with each other;
    // the other entries are asked for separately and may be slightly newer.
    const SimState s = parts_.desktop.snapshot();
    Record windows = Record::array();
    for (const SimWindow& w : s.windows) windows.push_back(window_record(w));
    Record out;
    out["monitors"] = parts_.desktop.monitors_json();
    out["windows"] = std::move(windows);
    out["foreground"] = s.foreground;
    out["colorLayer"] = color_layer_json(parts_.windows, parts_.winrt);
    out["crosshair"] = crosshair();
    out["trail"] = trail_json(parts_.windows);
    out["run"] = parts_.registry.values(RUN_KEY);
    out["paths"] = parts_.desktop.paths_json();
    out["fullScreen"] = full_screen_json(parts_.magnifier);
    // Without a tray the record keeps the same fields, as a hidden icon with an empty menu.
    out["tray"] =
        parts_.tray
            ? parts_.tray->state()
            : Record{
                  {"shown", false}, {"tooltip", ""}, {"icon", "normal"}, {"menu", Record::array()}};
    return out;
}

// Three forms are taken: a true "panel" raises the control panel, an empty object leaves no window
// in front, and anything else describes a window to bring forward.
void SimBridge::foreground(const Record& body) {
    if (!body.is_object()) throw ValueError("The window in front must be given as an object.");
    if (truthy_at(body, "panel")) {
        const Hwnd hwnd = panel();
        if (hwnd == 0) throw ValueError("The control panel has no window.");
        parts_.desktop.edit([&](SimState& s) {
            auto it = std::find_if(s.windows.begin(), s.windows.end(),
                                   [&](const SimWindow& w) { return w.hwnd == hwnd; });
            // The panel may have been closed since its handle was read; nothing changes then.
            if (it == s.windows.end()) return;
            // Copied out first, because erasing invalidates the iterator.
            SimWindow panel = *it;
            panel.shown = true;
            s.windows.erase(it);
            // The panel goes in behind the leading topmost windows and ahead of the first ordinary
            // one: topmost T, then A, then the panel becomes T, panel, A.
            auto place = std::find_if(s.windows.begin(), s.windows.end(),
                                      [](const SimWindow& w) { return !w.topmost; });
            s.windows.insert(place, std::move(panel));
            s.foreground = hwnd;
        });
        return;
    }
    if (body.empty()) {
        parts_.desktop.set_foreground(0);
        return;
    }
    parts_.desktop.bring_to_front(window_from_json(body));
}

// Windows are found by class and then told apart by title; with no match the hidden default is
// returned. The digest depends on the window having content, not on its being visible.
Record SimBridge::crosshair() const {
    Record out{{"shown", false}, {"x", 0}, {"y", 0}, {"digest", ""}};
    for (Hwnd hwnd : parts_.windows.find(CROSSHAIR_CLASS)) {
        const auto window = parts_.windows.window(hwnd);
        if (!window || window->title != CROSSHAIR_TITLE) continue;
        out["shown"] = window->visible;
        out["x"] = window->place.x;
        out["y"] = window->place.y;
        if (!window->content.empty() && parts_.make_sha256) {
            const cv::Mat& picture = window->content;
            auto sha = parts_.make_sha256();
            // Hashed row by row, because an image's rows may have padding between them that must
            // not reach the digest. A row of 64 four-byte pixels gives 256 bytes.
            for (int row = 0; row < picture.rows; ++row)
                sha->update(std::string_view(reinterpret_cast<const char*>(picture.ptr(row)),
                                             picture.cols * picture.elemSize()));
            out["digest"] = hex(sha->finish());
        }
    }
    return out;
}

namespace {

// Mouse buttons by name, as their virtual-key codes.
int button_code(const Record& name) {
    // Code 3 is skipped because Windows uses it for the cancel key, not for a button.
    static constexpr std::pair<std::string_view, int> BUTTONS[] = {
        {"left", 1}, {"right", 2}, {"middle", 4}, {"x1", 5}, {"x2", 6}};
    if (name.is_string())
        for (const auto& [text, code] : BUTTONS)
            if (name.get_ref<const std::string&>() == text) return code;
    throw ValueError("button must be \"left\", \"right\", \"middle\", \"x1\" or \"x2\".");
}

}  // namespace

// A "button" counts only when there is no "vk"; with both given, the key code wins.
void SimBridge::key(const Record& body) {
    if (body.is_object() && body.contains("button") && !body.contains("vk")) {
        parts_.keyboard.set_key(button_code(body["button"]), truthy_at(body, "down"));
        return;
    }
    if (!body.is_object() || !body.contains("vk"))
        throw ValueError("A key needs its virtual-key code as \"vk\".");
    long long vk = 0;
    try {
        vk = as_integer(body["vk"]);
    } catch (const ValueError&) {
        // Zero lies outside the range tested next, so a value that is no integer gets the same
        // message as one out of range.
        vk = 0;
    }
    if (vk < 1 || vk > 254) throw ValueError("vk must be a virtual-key code from 1 to 254.");
    parts_.keyboard.set_key(static_cast<int>(vk), truthy_at(body, "down"));
}

// A "pid" takes precedence over a "process" name. A name can match several processes, and the
// request succeeds if at least one of them was ended.
void SimBridge::process_exit(const Record& body) {
    if (!body.is_object() || (!body.contains("pid") && !body.contains("process")))
        throw ValueError("A process to end needs its \"pid\" or its \"process\" file name.");
    std::vector<unsigned long> ids;
    if (body.contains("pid")) {
        long long pid = 0;
        try {
            pid = as_integer(body["pid"]);
        } catch (const ValueError&) {
            pid = 0;
        }
        // The upper bound is the largest 32-bit value, which fits unsigned long even where that
        // type has 32 bits.
        if (pid < 1 || pid > 0xFFFFFFFFLL) throw ValueError("pid must be a process id.");
        ids.push_back(static_cast<unsigned long>(pid));
    } else {
        if (!body["process"].is_string()) throw ValueError("process must be a file name.");
        const std::string name = body["process"].get<std::string>();
        // As the game test names a process: the image path's file name, letters compared
        // without case.
        const auto lower = [](std::string text) {
            // Only A to Z are folded; other bytes, such as those of accented UTF-8 letters, must
            // match exactly.
            for (char& c : text)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return text;
        };
        // Ids are only collected inside the edit; the processes are ended after it returns.
        parts_.desktop.edit([&](SimState& s) {
            for (const SimWindow& w : s.windows) {
                if (!w.process) continue;
                // Either slash ends the folder part, so "C:\Games\Play.exe" is compared as
                // "Play.exe"; a name without one is used whole.
                const std::size_t cut = w.process->find_last_of("\\/");
                const std::string file =
                    cut == std::string::npos ? *w.process : w.process->substr(cut + 1);
                // A process with several windows is listed once, so it is not ended twice.
                if (lower(file) == lower(name) &&
                    std::find(ids.begin(), ids.end(), w.process_id) == ids.end())
                    ids.push_back(w.process_id);
            }
        });
    }
    bool ended = false;
    // The call stands left of the || so that it runs for each id; the other way round, the first
    // success would skip the rest.
    for (const unsigned long id : ids) ended = parts_.desktop.end_process(id) || ended;
    if (!ended) throw ValueError("No such process runs.");
}

void SimBridge::monitors(const Record& body) {
    // Takes either a bare list or an object holding it under "monitors"; an object without that
    // field fails the list test below.
    const Record& list = body.is_object() && body.contains("monitors") ? body["monitors"] : body;
    if (!list.is_array()) throw ValueError("The monitors must be given as a list.");
    parts_.desktop.replace_monitors(list);
}

void SimBridge::tray(const Record& body) {
    if (!parts_.tray) throw ValueError("The notification-area icon is not shown.");
    parts_.tray->click(body);
}

}  // namespace tintavo::platform::sim
