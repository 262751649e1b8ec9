/*
 * Builds the plain-text diagnostics report. The report function puts the heading first, then one
 * line for each probe result, then the end of the program's log. run_probes gives each probe a
 * thread of its own and a shared Slot to leave its lines in, then collects the slots in probe
 * order, so the report's order does not depend on which probe finishes first. Log lines go through
 * without_user_files on their way out, which masks quoted paths outside the two folders it is
 * given.
 */
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "support/ascii.hpp"
#include "support/utf.hpp"

namespace tintavo::diagnostics {

namespace {

constexpr const char* HEADING = "Tintavo diagnostics";
constexpr const char* SIMULATED =
    "Simulated desktop: the Linux build answers every probe from its simulation.";
// Carries its own quotes, because it replaces the quoted text together with its quotes.
constexpr const char* REDACTED = "'<file>'";

// What one probe's thread hands back; shared, so a thread left running owns it too.
struct Slot {
    // Guards done and lines, which the probe's thread writes and run_probes reads.
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    std::vector<Line> lines;
};

// Accepts LF and CRLF endings and drops blank lines at the end only: "a\r\n\r\nb\n\n" gives "a",
// "" and "b". The strings own their text, so they may outlive the argument.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// An empty folder is ruled out first, since an empty prefix would match every text.
bool inside(std::string_view text, const std::filesystem::path& folder) {
    const std::string prefix = path_to_utf8(folder);
    return !prefix.empty() && starts_with_ignoring_case(text, prefix);
}

// %g drops trailing zeros: 1500 ms reads "1.5 s" and 2000 ms reads "2 s".
std::string seconds_text(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

}  // namespace

std::vector<Line> run_probes(const std::vector<Probe>& probes, std::chrono::milliseconds limit) {
    // Taken once, before the first thread starts, so all probes share one limit and the waits do
    // not add up.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::shared_ptr<Slot>> slots;
    for (const Probe& probe : probes) {
        auto slot = std::make_shared<Slot>();
        slots.push_back(slot);
        // Detached: a probe stuck in a platform call must not hold up the report, or the exit.
        std::thread([slot, probe] {
            // The probe runs before the lock is taken. Were the lock held meanwhile, the
            // collecting loop could not get it and would be stuck past its deadline.
            std::vector<Line> lines;
            // An exception that leaves a thread's function ends the whole program, so each one
            // becomes a failed line under the probe's name.
            try {
                lines = probe.run();
            } catch (const std::exception& e) {
                lines = {{probe.name, false, e.what()}};
            } catch (...) {
                lines = {{probe.name, false, "an unknown failure"}};
            }
            std::lock_guard guard(slot->lock);
            slot->lines = std::move(lines);
            slot->done = true;
            slot->done_signal.notify_all();
        }).detach();
    }
    std::vector<Line> out;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        std::unique_lock guard(slots[i]->lock);
        // The condition is tested before any waiting, so a finished probe still counts when an
        // earlier one has used up the time.
        if (slots[i]->done_signal.wait_until(guard, deadline, [&] { return slots[i]->done; })) {
            for (Line& line : slots[i]->lines) out.push_back(std::move(line));
        } else {
            // Built from the probe list, not the slot, whose thread may still be running. An
            // answer that comes later goes into a slot nobody reads.
            out.push_back({probes[i].name, false, "no answer within " + seconds_text(limit)});
        }
    }
    return out;
}

std::string line_text(const Line& line) {
    std::string text = line.name + (line.ok ? ": OK" : ": FAILED");
    if (!line.detail.empty()) text += " " + line.detail;
    return text;
}

// Pairs single quotes from left to right and copies everything between the pairs unchanged. A
// quoted text counts as a path when it holds a slash or backslash, so 'dark' stays while
// 'D:\notes\a.txt' is replaced unless it lies in keep_a or keep_b.
std::string without_user_files(std::string_view text, const std::filesystem::path& keep_a,
                               const std::filesystem::path& keep_b) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('\'', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('\'', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view quoted = text.substr(open + 1, close - open - 1);
        const bool path = quoted.find_first_of("/\\") != std::string_view::npos;
        out.append(text.substr(at, open - at));
        if (path && !inside(quoted, keep_a) && !inside(quoted, keep_b))
            out += REDACTED;
        else
            out.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    out.append(text.substr(at));
    return out;
}

std::string report(const Parts& parts, std::chrono::milliseconds limit) {
    std::string out = std::string(HEADING) + "\n";
    if (parts.system_info.simulated()) out += std::string(SIMULATED) + "\n";
    for (const Line& line : run_probes(probes(parts), limit)) out += line_text(line) + "\n";

    const auto log = parts.files.read_file(parts.log);
    const std::vector<std::string> lines = split_lines(log.value_or(""));
    if (!log) {
        out += line_text({"Log", true, "none yet"}) + "\n";
        return out;
    }
    // The comparison keeps the unsigned subtraction from wrapping on a short log. With three lines
    // more than LOG_LINES, first is 3 and the three oldest are left out.
    const std::size_t first = lines.size() > LOG_LINES ? lines.size() - LOG_LINES : 0;
    out += line_text({"Log", true,
                      "the last " + std::to_string(lines.size() - first) + " of " +
                          std::to_string(lines.size()) + " lines"}) +
           "\n";
    const std::filesystem::path install = parts.feed.install_dir();
    for (std::size_t i = first; i < lines.size(); ++i)
        out += "  | " + without_user_files(lines[i], parts.app_data, install) + "\n";
    return out;
}

}  // namespace tintavo::diagnostics
