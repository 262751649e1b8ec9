// The diagnostics report: what the program finds of every subsystem it depends on, as plain
// text a player can send to whoever helps them. Each probe is one line (more for one line per
// monitor) of the form "<name>: OK <detail>" or "<name>: FAILED <error text or code>", then
// the last lines of the log. The report names no file outside the app-data and install
// folders and holds nothing secret.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "feed/feed.hpp"
#include "platform/desktop.hpp"
#include "platform/display_config.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/magnifier.hpp"
#include "platform/nv_driver.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/system_info.hpp"
#include "platform/windows.hpp"
#include "platform/winrt.hpp"

namespace tintavo::diagnostics {

// Each probe's own time limit: one that has not answered by then is reported as such and
// left to finish (or hang) on its own thread.
inline constexpr std::chrono::milliseconds PROBE_LIMIT{3000};
inline constexpr std::size_t LOG_LINES = 40;

struct Line {
    std::string name;
    bool ok = false;
    std::string detail;
};

// What the probes read; everything must outlive any probe still running, that is the
// process.
struct Parts {
    platform::Files& files;
    platform::Environment& environment;
    platform::Desktop& desktop;
    platform::DisplayConfig& display_config;
    platform::NvDriver& nv_driver;
    platform::Windows& windows;
    platform::WinRt& winrt;
    platform::Magnifier& magnifier;
    platform::Registry& registry;
    platform::SystemInfo& system_info;
    feed::Feed& feed;
    std::filesystem::path app_data;  // the program's own folder of settings
    std::filesystem::path log;       // log.txt
    bool headless = false;           // the panel is served by the loopback bridge
};

// One probe: its lines, made on a thread of its own.
struct Probe {
    std::string name;  // the line reported when it does not answer in time
    std::function<std::vector<Line>()> run;
};

// Every probe of the report, in the report's order.
[[nodiscard]] std::vector<Probe> probes(const Parts& parts);

// Runs the probes at once, each on its own thread, and gathers their lines in order; a probe
// still running at `limit` after the start, or one that throws, gives one FAILED line.
[[nodiscard]] std::vector<Line> run_probes(const std::vector<Probe>& probes,
                                           std::chrono::milliseconds limit = PROBE_LIMIT);

// "<name>: OK <detail>" or "<name>: FAILED <detail>".
[[nodiscard]] std::string line_text(const Line& line);

// The whole report: a heading (which says when the desktop is simulated), every probe's line,
// and the log's last lines with single-quoted paths outside the two folders left out.
[[nodiscard]] std::string report(const Parts& parts, std::chrono::milliseconds limit = PROBE_LIMIT);

// The log's text with every single-quoted path that is not inside `keep_a` or `keep_b`
// replaced by '<file>'.
[[nodiscard]] std::string without_user_files(std::string_view text,
                                             const std::filesystem::path& keep_a,
                                             const std::filesystem::path& keep_b);

}  // namespace tintavo::diagnostics
