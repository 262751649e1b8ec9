// The desktop file (TINTAVO_SIM_DESKTOP) and the default desktop.
#include <cmath>
#include <limits>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_internal.hpp"
#include "support/utf.hpp"

namespace tintavo::platform::sim {

namespace {

// Builds a simulated desktop from JSON text, or a built-in one when no file is named. load_desktop
// reads the environment variable and the file, and desktop_from_json turns the parsed content into
// monitors, a foreground window and capability flags. Each JSON object is wrapped in a Reader,
// which checks types and ranges and passes along a readable location, so a bad value ends in a
// ValueError naming the entry and key. Monitors and window are parsed before the SimDesktop
// exists, and the window is opened last.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ValueError(where + ": " + what);
}

// Accepts JSON integers and floats without a fraction: 60.0 passes, 59.94 fails. The value travels
// as a double, which is exact up to 2^53, far above the largest bound used here (0xFFFFFFFF).
long long whole_number(const Record& value, const std::string& where, long long low,
                       long long high) {
    double number = 0;
    if (value.is_number_integer() || value.is_number_unsigned()) {
        number = value.get<double>();
    } else if (value.is_number_float()) {
        number = value.get<double>();
        // A NaN differs from itself and is refused here too; an infinity gets past this line and
        // fails the range check.
        if (std::trunc(number) != number) fail(where, "must be a whole number");
    } else {
        fail(where, "must be a whole number");
    }
    // The range must be checked before the cast, because converting a double that does not fit
    // into long long is undefined.
    if (number < static_cast<double>(low) || number > static_cast<double>(high))
        fail(where, "must be from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<long long>(number);
}

// Typed access to one JSON object. It keeps a reference, not a copy, so the object must outlive
// the Reader.
class Reader {
  public:
    Reader(const Record& object, std::string where) : object_(object), where_(std::move(where)) {
        // Uses the member where_, since the parameter has been moved from by now.
        if (!object_.is_object()) fail(where_, "must be a JSON object");
    }

    // A null value counts as absent, so the getters below return their fallback for it. Code that
    // must tell null from absent has to look at the object itself.
    [[nodiscard]] bool has(const char* key) const {
        auto it = object_.find(key);
        return it != object_.end() && !it->is_null();
    }
    // Callers check has() first; there is no fallback here.
    [[nodiscard]] const Record& at(const char* key) const { return object_.at(key); }
    [[nodiscard]] std::string field(const char* key) const { return where_ + " \"" + key + "\""; }

    // The fallback is returned without a range check, so it may lie outside low to high and mark
    // "not given".
    long long number(const char* key, long long fallback, long long low, long long high) const {
        if (!has(key)) return fallback;
        return whole_number(at(key), field(key), low, high);
    }
    std::uint32_t count(const char* key, std::uint32_t fallback, std::uint32_t low = 1) const {
        return static_cast<std::uint32_t>(number(key, fallback, low, 1 << 20));
    }
    // The limit of 2^24 either way leaves room to add a window size to a coordinate without
    // overflowing 32 bits.
    std::int32_t coordinate(const char* key) const {
        return static_cast<std::int32_t>(number(key, 0, -(1 << 24), 1 << 24));
    }
    bool flag(const char* key, bool fallback) const {
        if (!has(key)) return fallback;
        if (!at(key).is_boolean()) fail(field(key), "must be true or false");
        return at(key).get<bool>();
    }
    std::string text(const char* key, const std::string& fallback) const {
        if (!has(key)) return fallback;
        if (!at(key).is_string()) fail(field(key), "must be a text");
        return at(key).get<std::string>();
    }

  private:
    const Record& object_;
    std::string where_;
};

constexpr long long SIZE_MAX_PX = 1 << 16;
constexpr long long PID_MAX = 0xFFFFFFFF;

std::uint32_t size_of(const Record& value, const std::string& where) {
    return static_cast<std::uint32_t>(whole_number(value, where, 1, SIZE_MAX_PX));
}

// Reads rows such as [1280, 1024, [60, 75]]; a single rate may stand without its list, as in
// [1280, 1024, 75].
std::vector<SimModeSize> modes_from_json(const Record& modes, const std::string& where) {
    if (!modes.is_array()) fail(where, "must be a list of [width, height, [rates]]");
    std::vector<SimModeSize> out;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const std::string here = where + " " + std::to_string(i + 1);
        const Record& row = modes[i];
        if (!row.is_array() || row.size() != 3) fail(here, "must be [width, height, [rates]]");
        SimModeSize size{size_of(row[0], here), size_of(row[1], here), {}};
        // A lone value is wrapped into a one-element list so that one loop checks both forms. A
        // value that is no number is then refused by whole_number.
        const Record rates = row[2].is_array() ? row[2] : Record::array({row[2]});
        for (const Record& rate : rates)
            size.rates.push_back(static_cast<std::uint32_t>(whole_number(rate, here, 1, 1000)));
        if (size.rates.empty()) fail(here, "needs at least one rate");
        out.push_back(std::move(size));
    }
    return out;
}

// Fills in what the file says and derives the panel and signal timings from it. The handle and the
// source and target ids stay unset until the model adds the monitor.
SimMonitor monitor_from_json(const Record& entry, std::size_t index) {
    const Reader r(entry, "monitor " + std::to_string(index + 1));
    SimMonitor m;
    m.device = r.text("device", "");
    if (m.device.empty()) fail(r.field("device"), "must name the display device");
    m.x = r.coordinate("x");
    m.y = r.coordinate("y");
    m.width = r.count("width", 1920);
    m.height = r.count("height", 1080);
    const std::uint32_t hz = r.count("hz", 60);
    m.bits = static_cast<std::uint32_t>(r.number("bits", 32, 8, 32));
    m.primary = r.flag("primary", false);
    m.dpi = r.count("dpi", 96);
    m.orientation = static_cast<std::uint32_t>(r.number("orientation", 0, 0, 3));
    m.fixed_output = static_cast<std::uint32_t>(r.number("fixed", 0, 0, 2));
    m.scaling = static_cast<std::uint32_t>(r.number("scaling", 1, 0, 255));
    m.attached = r.flag("attached", true);
    if (r.has("modes")) m.modes = modes_from_json(r.at("modes"), r.field("modes"));
    const bool turned = is_rotated(m.orientation);
    // The desktop size is given as the user sees it, while the panel timing is unrotated: a turned
    // 1080x1920 desktop gets a 1920x1080 panel.
    m.panel = {turned ? m.height : m.width, turned ? m.width : m.height, hz};
    // Three cases, so has() will not do: absent keeps the panel derived above, null keeps it too
    // but makes the preferred-mode request fail, and a list replaces it.
    auto preferred = entry.find("preferred");
    if (preferred != entry.end() && preferred->is_null()) {
        m.reports_preferred = false;
    } else if (preferred != entry.end()) {
        const std::string here = r.field("preferred");
        if (!preferred->is_array() || preferred->size() != 3)
            fail(here, "must be [width, height, hz]");
        m.panel = {size_of((*preferred)[0], here), size_of((*preferred)[1], here),
                   static_cast<std::uint32_t>(whole_number((*preferred)[2], here, 1, 1000))};
    }
    // Takes the panel's size but the desktop's rate, and so must follow the "preferred" handling.
    // With "hz" 144 and "preferred" [1920, 1080, 60], the signal is 1920x1080 at 144 Hz.
    m.signal = make_signal(m.panel.width, m.panel.height, hz);
    if (r.has("nvidia")) {
        const Record& nv = r.at("nvidia");
        // false means the same as leaving the key out. true is refused by the Reader, which wants
        // an object, while {} gives an NVIDIA output with id 0.
        if (!(nv.is_boolean() && !nv.get<bool>())) {
            const Reader n(nv, r.field("nvidia"));
            SimNvidia out;
            out.id = static_cast<std::uint32_t>(n.number("id", 0, 0, 0xFFFFFFFFll));
            out.scaling = static_cast<std::uint32_t>(n.number("scaling", 0, 0, 255));
            if (n.has("clones")) {
                const Record& clones = n.at("clones");
                if (!clones.is_array()) fail(n.field("clones"), "must be a list of display ids");
                for (const Record& id : clones)
                    out.clones.push_back(static_cast<std::uint32_t>(
                        whole_number(id, n.field("clones"), 0, 0xFFFFFFFFll)));
            }
            m.nvidia = std::move(out);
        }
    }
    return m;
}

std::vector<SimMonitor> default_monitors() {
    SimMonitor m = make_monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 144, true);
    m.modes = {{1920, 1080, {60, 120, 144}}, {1680, 1050, {60}},     {1600, 900, {60}},
               {1440, 1080, {60, 144}},      {1280, 1024, {60, 75}}, {1280, 960, {60}},
               {1024, 768, {60, 75}},        {800, 600, {60}}};
    // The preferred timing is 60 Hz although the desktop runs at 144 Hz, so a fall back to the
    // preferred timing shows up as a changed rate.
    m.panel = {1920, 1080, 60};
    return {m};
}

}  // namespace

// Device names must be unique, compared exactly, because the model looks monitors up by name. The
// later entry is blamed: for A, B, A the error names monitor 3. An empty list is valid.
std::vector<SimMonitor> monitors_from_json(const Record& monitors) {
    if (!monitors.is_array()) fail("monitors", "must be a list");
    std::vector<SimMonitor> out;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        SimMonitor m = monitor_from_json(monitors[i], i);
        for (const SimMonitor& earlier : out)
            if (earlier.device == m.device)
                fail("monitor " + std::to_string(i + 1), "repeats the device " + m.device);
        out.push_back(std::move(m));
    }
    return out;
}

SimWindow window_from_json(const Record& window) {
    const Reader r(window, "window");
    SimWindow w;
    w.title = r.text("title", "");
    w.class_name = r.text("class", "");
    // Absent or null leaves the optional unset (process cannot be opened); an empty text is stored
    // as such (path cannot be read).
    if (r.has("process")) w.process = r.text("process", "");
    // An explicit 0 is refused, since 0 is the model's sign for giving the window a process of its
    // own.
    if (r.has("pid")) w.process_id = static_cast<unsigned long>(r.number("pid", 0, 1, PID_MAX));
    w.rect.left = r.coordinate("x");
    w.rect.top = r.coordinate("y");
    // The file gives a size and the rectangle stores edges: x -100 with width 800 gives right 700.
    w.rect.right = w.rect.left + static_cast<std::int32_t>(r.number("width", 0, 0, SIZE_MAX_PX));
    w.rect.bottom = w.rect.top + static_cast<std::int32_t>(r.number("height", 0, 0, SIZE_MAX_PX));
    return w;
}

std::unique_ptr<SimDesktop> desktop_from_json(const Record& desktop) {
    const Reader r(desktop, "the simulated desktop");
    // A missing or null list gives the default monitor, whereas [] gives a desktop without
    // monitors.
    std::vector<SimMonitor> monitors =
        r.has("monitors") ? monitors_from_json(r.at("monitors")) : default_monitors();
    std::optional<SimWindow> front;
    if (r.has("foreground")) front = window_from_json(r.at("foreground"));
    auto out = std::make_unique<SimDesktop>();
    for (SimMonitor& m : monitors) out->add_monitor(std::move(m));
    // The change runs with the model's lock held, and that mutex is not recursive: touch only the
    // SimState passed in, as a SimDesktop method that locks would deadlock. If a flag is
    // malformed, the exception releases the lock and the unfinished desktop is destroyed.
    out->edit([&](SimState& s) {
        s.nvidia = r.flag("nvidia", false);
        s.compositor = r.flag("compositor", true);
        s.capture_exclusion = r.flag("captureExclusion", true);
        s.backdrop = r.flag("backdrop", true);
        s.magnifier = r.flag("magnifier", true);
        s.notification_area = r.flag("notificationArea", true);
    });
    if (front) out->bring_to_front(std::move(*front));
    return out;
}

std::unique_ptr<SimDesktop> default_desktop() {
    auto out = std::make_unique<SimDesktop>();
    // The temporary vector lives until the loop ends, so its elements can be moved out.
    for (SimMonitor& m : default_monitors()) out->add_monitor(std::move(m));
    return out;
}

std::unique_ptr<SimDesktop> load_desktop(const Environment& environment, const Files& files) {
    const std::optional<std::string> file = environment.environment("TINTAVO_SIM_DESKTOP");
    if (!file || file->empty()) return default_desktop();
    const std::optional<std::string> text = files.read_file(path_from_utf8(*file));
    // Thrown outside the try block, so this message is not wrapped a second time.
    if (!text) throw ValueError("The simulated desktop file " + *file + " cannot be read.");
    try {
        return desktop_from_json(parse_json(*text));
    } catch (const ValueError& e) {
        // Adds the file name to the inner message, giving for example: The simulated desktop file
        // d.json is not valid: monitor 1 "width": must be a whole number. Other exception types
        // pass through unchanged.
        throw ValueError("The simulated desktop file " + *file + " is not valid: " + e.what());
    }
}

}  // namespace tintavo::platform::sim
