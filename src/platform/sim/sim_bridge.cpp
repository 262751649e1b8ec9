#include "platform/sim/sim_bridge.hpp"

namespace tintavo::platform::sim {

namespace {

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

const SimWindow* first_of_class(const SimState& s, std::string_view class_name) {
    for (const SimWindow& w : s.windows)
        if (w.class_name == class_name) return &w;
    return nullptr;
}

}  // namespace

Hwnd SimBridge::panel() const {
    std::lock_guard guard(lock_);
    return panel_;
}

std::uintptr_t SimBridge::open_panel(std::string_view title, int x, int y, int width, int height,
                                     PanelMirror* mirror) {
    SimWindow window;
    window.class_name = PANEL_CLASS;
    window.title = std::string(title);
    window.rect = {x, y, x + width, y + height};
    window.shown = true;
    window.process = "tintavo";
    const Hwnd hwnd = parts_.desktop.open_window(std::move(window));
    parts_.window_calls.set_mirror(hwnd, mirror);
    std::lock_guard guard(lock_);
    panel_ = hwnd;
    return hwnd;
}

void SimBridge::minimize_panel() {
    const Hwnd hwnd = panel();
    parts_.desktop.edit([&](SimState& s) {
        for (SimWindow& w : s.windows)
            if (w.hwnd == hwnd) w.shown = false;
        if (s.foreground == hwnd && hwnd != 0) s.foreground = 0;
    });
}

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
        std::lock_guard guard(lock_);
        hwnd = panel_;
        panel_ = 0;
    }
    if (hwnd == 0) return;
    parts_.window_calls.set_mirror(hwnd, nullptr);
    parts_.desktop.edit([&](SimState& s) {
        std::erase_if(s.windows, [&](const SimWindow& w) { return w.hwnd == hwnd; });
        if (s.foreground == hwnd) s.foreground = 0;
    });
}

Record SimBridge::state() {
    const SimState s = parts_.desktop.snapshot();
    Record windows = Record::array();
    for (const SimWindow& w : s.windows) windows.push_back(window_record(w));
    Record out;
    out["monitors"] = parts_.desktop.monitors_json();
    out["windows"] = std::move(windows);
    out["foreground"] = s.foreground;
    out["colorLayer"] =
        Record{{"shown", false}, {"rect", nullptr}, {"matrix", nullptr}, {"brushBuilds", 0}};
    out["crosshair"] = Record{{"shown", false}, {"x", 0}, {"y", 0}, {"digest", ""}};
    const SimWindow* trail = first_of_class(s, "TintavoTrail");
    out["trail"] = Record{{"shown", trail != nullptr && trail->shown}};
    out["run"] = parts_.registry.values(kRunKey);
    out["paths"] = parts_.desktop.paths_json();
    return out;
}

void SimBridge::foreground(const Record& body) {
    if (!body.is_object()) throw ValueError("The window in front must be given as an object.");
    if (truthy_at(body, "panel")) {
        const Hwnd hwnd = panel();
        if (hwnd == 0) throw ValueError("The control panel has no window.");
        parts_.desktop.edit([&](SimState& s) {
            auto it = std::find_if(s.windows.begin(), s.windows.end(),
                                   [&](const SimWindow& w) { return w.hwnd == hwnd; });
            if (it == s.windows.end()) return;
            SimWindow panel = *it;
            panel.shown = true;
            s.windows.erase(it);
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

void SimBridge::key(const Record&) { throw ValueError("This desktop has no keyboard."); }

void SimBridge::monitors(const Record& body) {
    const Record& list = body.is_object() && body.contains("monitors") ? body["monitors"] : body;
    if (!list.is_array()) throw ValueError("The monitors must be given as a list.");
    parts_.desktop.replace_monitors(list);
}

}  // namespace tintavo::platform::sim
