/*
 * Reads the simulated windows, compositor and magnifier and turns what they show into records.
 * Windows are looked up by class name, and the color layer's window handle then leads to the
 * matrix its sprite presents. A window or effect that is absent comes out as false or null, not as
 * an error. Matrix values pass through one float-to-double conversion, so the records hold short
 * decimals. The builders keep no state, so two records built one after the other may show
 * different moments.
 */
#include "platform/sim/sim_overlay_state.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace tintavo::platform::sim {

namespace {

// The float's shortest text read back as a double, so 1.2f reads as 1.2 and not as
// 1.2000000476837158.
double plain(float value) {
    // The last byte is kept back for the terminator, which to_chars does not write and strtod
    // needs. The shortest text of a float, such as -1.1754944e-38, fits easily.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

std::optional<SimWindowState> first_of(const SimWindows& windows, const std::string& class_name) {
    const auto found = windows.find(class_name);
    // Calling front() on an empty list is undefined, so a missing class has to leave here.
    if (found.empty()) return std::nullopt;
    return windows.window(found.front());
}

}  // namespace

Record windows_json(const SimWindows& windows) {
    Record out = Record::array();
    for (const SimWindowState& w : windows.windows()) {
        out.push_back({{"hwnd", w.hwnd},
                       {"class", w.class_name},
                       {"title", w.title},
                       {"x", w.place.x},
                       {"y", w.place.y},
                       {"width", w.place.width},
                       {"height", w.place.height},
                       {"shown", w.visible},
                       {"topmost", w.topmost}});
    }
    return out;
}

// The engine's colour layer: the first-start self-test opens a short-lived one of its own over
// its probe window, which is no part of what the program shows.
std::optional<SimWindowState> engine_color_layer(const SimWindows& windows) {
    std::vector<Bounds> probes;
    for (const Hwnd hwnd : windows.find("TintavoProbe"))
        if (const auto probe = windows.window(hwnd)) probes.push_back(probe->place);
    for (const Hwnd hwnd : windows.find("TintavoCompose")) {
        const auto window = windows.window(hwnd);
        // The handle list and the window come from separate calls, so a handle may have no window
        // behind it.
        if (!window) continue;
        const auto same = [&](const Bounds& b) {
            return b.x == window->place.x && b.y == window->place.y &&
                   b.width == window->place.width && b.height == window->place.height;
        };
        // With no probe window the list is empty and none_of is true, so the first layer window is
        // taken. With a probe at 0,0 sized 100x100, a layer with those same bounds is passed over
        // and one of 1920x1080 is returned.
        if (std::none_of(probes.begin(), probes.end(), same)) return window;
    }
    return std::nullopt;
}

Record color_layer_json(const SimWindows& windows, const SimWinRt& winrt) {
    const auto window = engine_color_layer(windows);
    // The keys are set before the early return, so the record has the same four keys with or
    // without a window.
    Record out = {{"shown", window && window->visible},
                  {"rect", nullptr},
                  {"matrix", nullptr},
                  {"brushBuilds", winrt.brush_builds()}};
    if (!window) return out;
    out["rect"] = {window->place.x, window->place.y, window->place.width, window->place.height};
    if (const auto shown = winrt.presentation(window->hwnd); shown && shown->matrix) {
        Record matrix = Record::array();
        for (float value : *shown->matrix) matrix.push_back(plain(value));
        out["matrix"] = std::move(matrix);
    }
    return out;
}

Record trail_json(const SimWindows& windows) {
    const auto window = first_of(windows, "TintavoTrail");
    return {{"shown", window && window->visible}};
}

Record full_screen_json(const SimMagnifier* magnifier) {
    Record out = {{"matrix", nullptr}};
    if (magnifier == nullptr) return out;
    const auto effect = magnifier->effect();
    // An identity matrix changes no color, so it is reported like no effect.
    if (!effect || *effect == identity_color_effect()) return out;
    Record matrix = Record::array();
    for (float value : *effect) matrix.push_back(plain(value));
    out["matrix"] = std::move(matrix);
    return out;
}

}  // namespace tintavo::platform::sim
