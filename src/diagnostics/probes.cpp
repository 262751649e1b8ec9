// The probes, one per subsystem, each asking its seam the way the program itself does.
#include <cstdio>
#include <cstring>
#include <optional>

#include "compose/color_layer.hpp"
#include "compose/com.hpp"
#include "compose/projection.hpp"
#include "diagnostics/diagnostics.hpp"
#include "displays/displays.hpp"
#include "platform/clock.hpp"
#include "platform/raw_bytes.hpp"
#include "resolution/display_layouts.hpp"
#include "resolution/nv_scaling.hpp"
#include "support/utf.hpp"
#include "version/version.hpp"

namespace tintavo::diagnostics {

namespace {

// The path carries no hive name because run_entry_probe opens it with open_current_user. Windows
// starts the programs listed under this key when that user logs in.
constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RUN_VALUE = "Tintavo";
// Sets the throwaway window of capture_probe apart from the real colour window, whose class and
// extended style it borrows.
constexpr const char* PROBE_WINDOW_TITLE = "TintavoProbe";
constexpr std::int32_t NVAPI_OK = 0;

// The detail may be left empty, as composition_probe does for a step that simply worked.
Line ok(std::string name, std::string detail = {}) {
    return {std::move(name), true, std::move(detail)};
}
Line failed(std::string name, std::string detail) {
    return {std::move(name), false, std::move(detail)};
}

// Status codes are cast to unsigned before they come here, so a negative one prints as its bit
// pattern: -1073741823 gives 0xC0000001. The text needs 11 bytes with its terminator, which fits
// the buffer.
std::string hex32(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// Rates arrive as fractions: 60000/1001 gives "59.94 Hz". The cast to double comes before the
// division, as whole-number division would give 59. A zero denominator is answered first, so
// nothing is divided by it.
std::string hz_text(std::uint32_t numerator, std::uint32_t denominator) {
    if (denominator == 0) return "? Hz";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f Hz", static_cast<double>(numerator) / denominator);
    return text;
}

// Windows 11 still reports itself as 10.0, so only the build number tells it from Windows 10. A
// version not named here becomes plain "Windows"; os_probe prints the numbers after the name, so
// nothing is lost.
std::string windows_name(const platform::OsVersionInfo& v) {
    if (v.major == 10 && v.minor == 0) return v.build >= 22000 ? "Windows 11" : "Windows 10";
    if (v.major == 6 && v.minor == 3) return "Windows 8.1";
    if (v.major == 6 && v.minor == 2) return "Windows 8";
    if (v.major == 6 && v.minor == 1) return "Windows 7";
    return "Windows";
}

// A value without a name here is printed as its number, so the report still shows what the system
// returned.
std::string scaling_name(std::uint32_t scaling) {
    switch (scaling) {
        case 1:
            return "identity";
        case 2:
            return "centered";
        case 3:
            return "stretched";
        case 4:
            return "aspect ratio kept";
        case 5:
            return "custom";
        case 128:
            return "preferred";
        default:
            return std::to_string(scaling);
    }
}

// Units are steps of 1024: 1610612736 bytes give "1.5 GB". One byte short of a whole GB stays in
// the lower unit and rounds to "1024.0 MB".
std::string size_text(std::uint64_t bytes) {
    char text[32];
    constexpr double GB = 1024.0 * 1024.0 * 1024.0;
    constexpr double MB = 1024.0 * 1024.0;
    if (bytes >= GB)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / GB);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / MB);
    return text;
}

// Adds a plain "s" for every count but one, so zero gives "0 monitors". It suits only nouns that
// form their plural that way.
std::string counted(std::size_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::vector<Line> version_probe(const Parts& parts) {
    const feed::Release release = parts.feed.local_release();
    return {ok("Tintavo", release.version + " (build " + std::to_string(release.build) + ")")};
}

std::vector<Line> os_probe(const Parts& parts) {
    platform::OsVersionInfo version;
    const std::int32_t status = parts.system_info.rtl_get_version(version);
    // Zero is the success status. After any other, `version` is not used, and the code alone goes
    // into the report.
    if (status != 0)
        return {failed("Operating system",
                       "RtlGetVersion returned " + hex32(static_cast<std::uint32_t>(status)))};
    std::string detail = windows_name(version) + ", version " + std::to_string(version.major) +
                         "." + std::to_string(version.minor) + ", build " +
                         std::to_string(version.build);
    if (!version.service_pack.empty()) detail += ", " + version.service_pack;
    if (const auto wine = parts.system_info.wine_version()) detail += ", under Wine " + *wine;
    if (parts.system_info.simulated()) detail += " (simulated)";
    return {ok("Operating system", detail)};
}

// Only an unaware process, or an awareness that cannot be read, counts as FAILED. The unknown case
// leaves the switch for the return at the end, which also catches a value outside the named cases.
std::vector<Line> dpi_probe(const Parts& parts) {
    switch (parts.system_info.dpi_awareness()) {
        case platform::DpiAwareness::per_monitor_v2:
            return {ok("DPI awareness", "per-monitor v2")};
        case platform::DpiAwareness::per_monitor:
            return {ok("DPI awareness", "per-monitor")};
        case platform::DpiAwareness::system:
            return {ok("DPI awareness", "system")};
        case platform::DpiAwareness::unaware:
            return {failed("DPI awareness", "unaware: the system scales the program's windows")};
        case platform::DpiAwareness::unknown:
            break;
    }
    return {failed("DPI awareness", "the awareness in force cannot be read")};
}

// The DisplayConfig path of a monitor, as text; "" when it has none.
std::string path_text(platform::DisplayConfig& config, const resolution::DisplayQuery& query,
                      const std::string& device) {
    // Finds the path by asking for the GDI device name of each path's source and comparing it with
    // the monitor's, ignoring ASCII letter case. A source whose name cannot be read is passed over
    // and the search goes on.
    for (const platform::PathInfo& path : query.paths) {
        platform::SourceDeviceName name;
        name.adapter_id = path.source_info.adapter_id;
        name.id = path.source_info.id;
        if (config.get_source_name(name) != 0 ||
            resolution::upper_ascii(name.view_gdi_device_name) != resolution::upper_ascii(device))
            continue;
        std::string text = "path: ";
        const std::uint32_t source = path.source_info.mode_info_idx;
        // A path may carry an index that points at no mode, so it is checked against the list
        // before use. Without a valid one the text just starts at "target".
        if (source < query.modes.size()) {
            const platform::SourceMode mode = query.modes[source].source_mode();
            text += "source " + std::to_string(mode.width) + "x" + std::to_string(mode.height) +
                    " at " + std::to_string(mode.x) + "," + std::to_string(mode.y) + ", ";
        }
        text += "target " +
                hz_text(path.target_info.refresh_rate.numerator,
                        path.target_info.refresh_rate.denominator) +
                ", scaling " + scaling_name(path.target_info.scaling);
        platform::TargetPreferredMode preferred;
        preferred.adapter_id = path.target_info.adapter_id;
        preferred.id = path.target_info.id;
        // A missing preferred mode does not fail the monitor: the path was found, and the text
        // says what is unknown.
        if (config.get_target_preferred_mode(preferred) == 0) {
            // The refresh rate is read out of the raw target mode: the numerator at byte 16 and
            // the denominator at byte 20, behind the 8-byte pixel rate and the 8-byte horizontal
            // sync fraction.
            text += "; preferred " + std::to_string(preferred.width) + "x" +
                    std::to_string(preferred.height) + " at " +
                    hz_text(platform::load_u32(preferred.target_mode.data() + 16),
                            platform::load_u32(preferred.target_mode.data() + 20));
        } else {
            text += "; preferred mode unknown";
        }
        // The first matching path ends the search, so a source shown on two targets is described
        // by the first one only.
        return text;
    }
    // monitor_probe takes the empty text to mean that no path belongs to the monitor.
    return {};
}

// Gives one summary line, then one line per monitor. The monitor list and the DisplayConfig query
// are separate sources, so a failed query still leaves the monitors listed, each with its current
// mode where that can be read.
std::vector<Line> monitor_probe(const Parts& parts) {
    // Declared before `layouts`, which is built on it, so it is destroyed after it.
    resolution::NvScaling nvidia(parts.nv_driver);
    resolution::DisplayLayouts layouts(parts.display_config, nvidia);
    const std::vector<displays::Monitor> monitors = displays::list_monitors(parts.desktop);
    const resolution::DisplayQueryResult query = layouts.query_display();
    std::vector<Line> out;
    if (!query.query)
        out.push_back(failed("Monitors", counted(monitors.size(), "monitor") +
                                             "; QueryDisplayConfig returned " +
                                             std::to_string(query.code)));
    else
        out.push_back(ok("Monitors", counted(monitors.size(), "monitor") + ", " +
                                         counted(query.query->paths.size(), "DisplayConfig path")));
    for (const displays::Monitor& monitor : monitors) {
        const std::string name = "Monitor " + monitor.id;
        const auto current = layouts.current_mode(monitor.id);
        // Only this monitor is given up; the loop goes on, so one unreadable mode does not hide
        // the others.
        if (!current) {
            out.push_back(failed(name, "its current mode cannot be read"));
            continue;
        }
        std::string detail =
            "current " + std::to_string(current->width) + "x" + std::to_string(current->height) +
            " at " + std::to_string(current->hz) + " Hz" + (monitor.primary ? ", primary" : "");
        // With no query result the path stays empty, so every monitor whose mode was read is then
        // reported as FAILED, still with that mode in its line.
        const std::string path =
            query.query ? path_text(parts.display_config, *query.query, monitor.id) : std::string();
        if (path.empty()) {
            out.push_back(failed(name, detail + "; no DisplayConfig path"));
            continue;
        }
        out.push_back(ok(name, detail + "; " + path));
    }
    return out;
}

// NVAPI hands out its functions through one exported lookup, by number, so each call is looked up
// before it is made. A machine without the library is reported as OK and "absent"; FAILED is kept
// for a driver that is there but does not start or answer.
std::vector<Line> nvidia_probe(const Parts& parts) {
    platform::NvDriver& driver = parts.nv_driver;
    const platform::NvProc query = driver.load_export("nvapi64", "nvapi_QueryInterface");
    if (query == 0) return {ok("NVIDIA driver", "absent")};
    const platform::NvProc initialize =
        driver.query_interface(query, platform::NVAPI_INITIALIZE_ID);
    if (initialize == 0) return {failed("NVIDIA driver", "present, without NvAPI_Initialize")};
    // Must come before the version call, as NVAPI functions need the library initialised.
    if (const std::int32_t status = driver.initialize(initialize); status != NVAPI_OK)
        return {failed("NVIDIA driver",
                       "present, NvAPI_Initialize returned " + std::to_string(status))};
    const platform::NvProc version_call =
        driver.query_interface(query, platform::NVAPI_SYS_GET_DRIVER_AND_BRANCH_VERSION_ID);
    if (version_call == 0) return {ok("NVIDIA driver", "present, version not reported")};
    std::uint32_t version = 0;
    char branch[platform::NVAPI_SHORT_STRING_SIZE] = {};
    if (const std::int32_t status =
            driver.get_driver_and_branch_version(version_call, &version, branch);
        status != NVAPI_OK)
        return {failed("NVIDIA driver", "present, NvAPI_SYS_GetDriverAndBranchVersion returned " +
                                            std::to_string(status))};
    // The branch text was filled in by the driver; ending the buffer here keeps the string built
    // from it below within its bounds.
    branch[sizeof branch - 1] = '\0';
    char number[32];
    // The version is one whole number with two decimals folded in: 55105 prints as "551.05". The
    // padding to two digits keeps that zero, which would otherwise give "551.5".
    std::snprintf(number, sizeof number, "%u.%02u", version / 100, version % 100);
    return {ok("NVIDIA driver", std::string("present, version ") + number + " (" + branch + ")")};
}

// Takes a colour layer of its own through open and prepare, then turns the step it reached into
// one line for each of LAYER_STEPS.
std::vector<Line> composition_probe(const Parts& parts) {
    platform::SteadyClock clock;
    compose::ColorLayer layer(parts.windows, parts.winrt, clock);
    // Stays empty while all goes well; the code below reads an empty text as success of every
    // step.
    std::string failure;
    try {
        layer.open();
        layer.prepare(identity_matrix());
    } catch (const std::exception& e) {
        // The layer's own error text is preferred; the exception's text is used only when the
        // layer recorded none.
        failure = layer.error().empty() ? e.what() : layer.error();
    }
    // Read before close, while the layer is still as open and prepare left it.
    const std::string reached = layer.step();
    layer.close();
    // Without a queue the engine stops at the queue; the compositor is still tried on its own,
    // as its own failure tells what else is missing.
    std::optional<Line> compositor;
    if (!failure.empty() && reached == compose::LAYER_STEPS[0]) {
        try {
            (void)compose::make_compositor(parts.winrt);
            // This name has to equal "Composition " plus the step's name in LAYER_STEPS: the loop
            // below finds the line by comparing the two, and a line that matches no step would not
            // be reported.
            compositor = ok("Composition compositor", "made without a dispatcher queue");
        } catch (const std::exception& e) {
            compositor = failed("Composition compositor", e.what());
        }
    }
    std::vector<Line> out;
    bool before = true;  // the steps before the one that failed
    // With steps A, B, C and a failure at B, A is OK, B is FAILED with the error, and C is "not
    // reached". If the first step failed, the compositor's separate result takes the place of its
    // "not reached" line.
    for (const char* step : compose::LAYER_STEPS) {
        const std::string name = std::string("Composition ") + step;
        if (compositor && compositor->name == name) {
            out.push_back(*compositor);
        } else if (failure.empty() || (before && reached != step)) {
            out.push_back(ok(name));
        } else if (before) {
            out.push_back(failed(name, failure));
            before = false;
        } else {
            out.push_back(failed(name, "not reached"));
        }
    }
    return out;
}

std::vector<Line> capture_probe(const Parts& parts) {
    platform::Windows& windows = parts.windows;
    (void)windows.register_class(
        {compose::COLOR_WINDOW_CLASS, platform::WindowProcedure::click_through, false, false});
    // One pixel in size and never shown here, as the window serves only to carry the capture
    // setting.
    const platform::Hwnd hwnd = windows.create_window(
        {compose::COLOR_WINDOW_EX_STYLE, compose::COLOR_WINDOW_CLASS, PROBE_WINDOW_TITLE,
         platform::STYLE_POPUP, platform::Bounds{0, 0, 1, 1}});
    if (hwnd == 0) return {failed("Capture exclusion", "no window to try it on")};
    // The answer is kept rather than returned at once, so that the window is destroyed whether the
    // setting was accepted or refused.
    const bool accepted =
        windows.set_window_display_affinity(hwnd, platform::AFFINITY_EXCLUDE_FROM_CAPTURE);
    (void)windows.destroy_window(hwnd);
    if (!accepted)
        return {failed("Capture exclusion", "refused: screen captures would show the filter")};
    return {ok("Capture exclusion", "accepted")};
}

std::vector<Line> magnifier_probe(const Parts& parts) {
    if (parts.magnifier.present()) return {ok("Magnification", "present")};
    return {failed("Magnification", "absent: compatibility mode cannot work")};
}

std::vector<Line> webview_probe(const Parts& parts) {
    std::vector<Line> out;
    // Carries the result of the runtime check down to the browser line, which depends on it.
    bool present = false;
    if (parts.system_info.simulated()) {
        out.push_back(failed("WebView2 runtime",
                             "absent: the Linux build shows the panel in WebKitGTK or through "
                             "the loopback bridge"));
    } else {
        const platform::BrowserVersion found = parts.system_info.webview2_version();
        if (!found.loader)
            out.push_back(failed("WebView2 runtime", "absent: WebView2Loader.dll cannot be used"));
        else if (found.result < 0 || found.version.empty())
            out.push_back(
                failed("WebView2 runtime", "absent (" + compose::hresult_text(found.result) + ")"));
        else {
            out.push_back(ok("WebView2 runtime", found.version));
            present = true;
        }
    }
    if (parts.headless)
        out.push_back(ok("Browser fallback", "not in use: the loopback bridge serves the panel"));
    else if (parts.system_info.simulated())
        out.push_back(ok("Browser fallback", "not in use"));
    else
        out.push_back(ok("Browser fallback", present ? "not in use" : "in use"));
    return out;
}

std::vector<Line> run_entry_probe(const Parts& parts) {
    auto opened = parts.registry.open_current_user(RUN_KEY, platform::REGISTRY_QUERY_VALUE);
    if (opened.status != 0 || !opened.key)
        return {failed("Run entry",
                       "the Run key cannot be opened (" + std::to_string(opened.status) + ")")};
    const auto value = opened.key->get_string(RUN_VALUE);
    if (!value) return {ok("Run entry", "absent")};
    const std::string folder = path_to_utf8(parts.environment.executable_path().parent_path());
    if (value->find(folder) != std::string::npos)
        return {ok("Run entry", "present, starts this program at login")};
    return {ok("Run entry", "present, starts a program in another folder")};
}

std::vector<Line> folder_probe(const Parts& parts, const char* name,
                               const std::filesystem::path& folder) {
    const std::string shown = path_to_utf8(folder);
    if (!parts.files.exists(folder)) {
        // The nearest folder that is there still tells how much room an install would have.
        std::filesystem::path parent = folder;
        while (parent.has_parent_path() && parent != parent.parent_path() &&
               !parts.files.exists(parent))
            parent = parent.parent_path();
        const auto room = parts.system_info.free_space(parent);
        return {ok(name, shown + " (not made yet)" +
                             (room ? ", " + size_text(*room) + " free" : std::string()))};
    }
    const auto room = parts.system_info.free_space(folder);
    if (!room) return {failed(name, shown + ", free space cannot be read")};
    return {ok(name, shown + ", " + size_text(*room) + " free")};
}

}  // namespace

std::vector<Probe> probes(const Parts& parts) {
    // Copied into each probe: a probe left running past its limit still has them.
    const Parts p = parts;
    return {
        {"Tintavo", [p] { return version_probe(p); }},
        {"Operating system", [p] { return os_probe(p); }},
        {"DPI awareness", [p] { return dpi_probe(p); }},
        {"Monitors", [p] { return monitor_probe(p); }},
        {"NVIDIA driver", [p] { return nvidia_probe(p); }},
        {"Composition", [p] { return composition_probe(p); }},
        {"Capture exclusion", [p] { return capture_probe(p); }},
        {"Magnification", [p] { return magnifier_probe(p); }},
        {"WebView2 runtime", [p] { return webview_probe(p); }},
        {"Run entry", [p] { return run_entry_probe(p); }},
        {"App-data folder", [p] { return folder_probe(p, "App-data folder", p.app_data); }},
        {"Install folder", [p] { return folder_probe(p, "Install folder", p.feed.install_dir()); }},
    };
}

}  // namespace tintavo::diagnostics
