/*
 * Describes the monitors and decides whether the window in front is a game. list_monitors is the
 * base: primary_id takes its answer from that list, and game_in_front measures the front window
 * against each monitor in it. foreground_is_game is the same test reduced to yes or no.
 * game_in_front rules out windows by handle and process name before it looks at any geometry.
 */
#include "displays/displays.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/win_constants.hpp"

namespace tintavo::displays {

namespace {

constexpr std::string_view SEPARATOR = " \u00b7 ";  // space, MIDDLE DOT, space
constexpr std::string_view TIMES = "\u00d7";        // MULTIPLICATION SIGN

// Share of a monitor's area the window must cover; exactly this share is enough.
constexpr double GAME_COVERAGE = 0.72;
constexpr int GAME_MIN_WIDTH = 500;   // exclusive
constexpr int GAME_MIN_HEIGHT = 400;  // exclusive

// The run of decimal digits that ends the device name, or "" when it ends otherwise.
std::string trailing_digits(std::string_view name) {
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    return std::string(name.substr(start));
}

// A device name ending in DISPLAY2 gives "Display 2 · 2560×1440 · Primary". The place is used only
// when the name ends in no digit.
std::string label_for(const std::string& device, std::size_t place, int width, int height,
                      bool primary) {
    std::string number = trailing_digits(device);
    if (number.empty()) number = std::to_string(place);
    std::string label = "Display " + number;
    label += SEPARATOR;
    label += std::to_string(width);
    label += TIMES;
    label += std::to_string(height);
    if (primary) {
        label += SEPARATOR;
        label += "Primary";
    }
    return label;
}

// Compares exactly, so the name must already be in lower case, as file_name_lower returns it.
bool is_skipped(std::string_view name) {
    return std::find(SKIP_PROCESSES.begin(), SKIP_PROCESSES.end(), name) != SKIP_PROCESSES.end();
}

}  // namespace

// Changes only the letters A to Z, so the bytes of other UTF-8 characters stay intact:
// "C:\Games\Foo.EXE" gives "foo.exe". A path that ends in a separator gives "".
std::string file_name_lower(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

std::vector<Monitor> list_monitors(platform::Desktop& desktop) {
    std::vector<Monitor> out;
    for (const platform::MonitorHandle handle : desktop.enum_display_monitors()) {
        const std::optional<platform::MonitorInfo> info = desktop.get_monitor_info(handle);
        if (!info) continue;
        Monitor m;
        m.id = info->device;
        m.primary = (info->flags & platform::MONITORINFOF_PRIMARY) != 0;
        m.x = info->monitor.left;
        m.y = info->monitor.top;
        m.width = info->monitor.right - info->monitor.left;
        m.height = info->monitor.bottom - info->monitor.top;
        // The place counts the monitors read so far in the desktop's order. It is fixed before the
        // sort below, so it need not match the final position.
        m.label = label_for(m.id, out.size() + 1, m.width, m.height, m.primary);
        out.push_back(std::move(m));
    }
    // Ids compare as text, not by number: a name ending in DISPLAY10 comes before one ending in
    // DISPLAY2.
    std::stable_sort(out.begin(), out.end(), [](const Monitor& a, const Monitor& b) {
        if (a.primary != b.primary) return a.primary;
        return a.id < b.id;
    });
    return out;
}

std::string primary_id(platform::Desktop& desktop) {
    for (const Monitor& m : list_monitors(desktop))
        if (m.primary) return m.id;
    // Reached when no monitor was marked primary. The desktop is asked again, so the answer comes
    // from this newer list, which may be empty.
    const std::vector<Monitor> again = list_monitors(desktop);
    return again.empty() ? std::string() : again.front().id;
}

bool foreground_is_game(platform::Windows& windows, platform::Desktop& desktop,
                        platform::Hwnd our_hwnd) {
    return game_in_front(windows, desktop, our_hwnd).has_value();
}

std::optional<GameWindow> game_in_front(platform::Windows& windows, platform::Desktop& desktop,
                                        platform::Hwnd our_hwnd) {
    const platform::Hwnd front = windows.foreground_window();
    if (front == 0) return std::nullopt;
    if (our_hwnd != 0 && front == our_hwnd) return std::nullopt;  // the control panel is in front
    // The process name stays empty when no path can be read, and the window can still pass as a
    // game.
    GameWindow game{front, {}};
    // A process that cannot be opened (elevated, protected) is judged by its window alone.
    if (const std::optional<std::string> path = windows.process_image_path(front)) {
        game.process = file_name_lower(*path);
        if (is_skipped(game.process)) return std::nullopt;
    }
    const std::optional<platform::Rect> rect = windows.window_rect(front);
    if (!rect) return std::nullopt;
    // Widened to 64 bits before subtracting, so extreme coordinates cannot overflow; an inverted
    // rectangle counts as zero.
    const std::int64_t width = std::max<std::int64_t>(0, std::int64_t{rect->right} - rect->left);
    const std::int64_t height = std::max<std::int64_t>(0, std::int64_t{rect->bottom} - rect->top);
    for (const Monitor& m : list_monitors(desktop)) {
        const std::int64_t area = std::int64_t{m.width} * m.height;
        // Keeps an empty monitor rectangle out of the division below.
        if (area <= 0) continue;
        const std::int64_t left = std::max<std::int64_t>(rect->left, m.x);
        const std::int64_t top = std::max<std::int64_t>(rect->top, m.y);
        const std::int64_t right = std::min<std::int64_t>(rect->right, std::int64_t{m.x} + m.width);
        const std::int64_t bottom =
            std::min<std::int64_t>(rect->bottom, std::int64_t{m.y} + m.height);
        // Each side is cut off at zero on its own. For a window apart from the monitor in both
        // directions, two negative sides would otherwise multiply to a positive overlap.
        const std::int64_t overlap =
            std::max<std::int64_t>(0, right - left) * std::max<std::int64_t>(0, bottom - top);
        // On a 1920x1080 monitor (2,073,600 pixels), a 1920x800 window covers 0.74 and passes,
        // while 1600x900 covers 0.69 and fails. The minimum size is tested on the whole window,
        // not on the part that overlaps.
        if (static_cast<double>(overlap) / static_cast<double>(area) >= GAME_COVERAGE &&
            width > GAME_MIN_WIDTH && height > GAME_MIN_HEIGHT)
            return game;
    }
    return std::nullopt;
}

}  // namespace tintavo::displays
