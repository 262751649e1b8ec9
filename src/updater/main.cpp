// tintavo-update [--folder DIR] [--timeout SECONDS] [--window]
//
// Brings the newest build of the install folder's channel into the folder. Prints one word on
// standard output: "updated" or "current" (exit 0), or "offline" (exit 3); a failure prints
// "error: " and its message on standard error (exit 1). On a terminal a one-line progress bar
// redraws on standard error. --window (the program's "Update now") shows the progress, the
// result or the failure in a window instead, and starts the program again at the end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "feed/feed.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/native.hpp"
#include "platform/windows.hpp"
#include "support/utf.hpp"
#include "version/version.hpp"
#ifdef _WIN32
#include "platform/win32/progress_window.hpp"
#endif

namespace {

constexpr const char* USAGE =
    "usage: tintavo-update [--folder DIR] [--timeout SECONDS] [--window]\n";

struct Options {
    std::filesystem::path folder;  // empty: the install folder
    double timeout = 4;
    bool window = false;  // the progress in a window, and the program started again at the end
    bool help = false;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

double parse_seconds(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !std::isfinite(value) || value <= 0) {
        throw UsageError("--timeout needs a positive number of seconds, not '" + text + "'");
    }
    return value;
}

Options parse(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](const std::string& name) -> std::string {
            if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
                return arg.substr(name.size() + 1);
            }
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--folder" || arg.rfind("--folder=", 0) == 0) {
            options.folder = tintavo::path_from_utf8(value("--folder"));
            if (options.folder.empty()) throw UsageError("--folder needs a folder");
        } else if (arg == "--window") {
            options.window = true;
        } else if (arg == "--timeout" || arg.rfind("--timeout=", 0) == 0) {
            options.timeout = parse_seconds(value("--timeout"));
        } else {
            throw UsageError("unknown argument '" + arg + "'");
        }
    }
    return options;
}

// Starts the install folder's program, detached; nothing when it is not there.
void restart_program(tintavo::feed::Feed& feed, tintavo::platform::Environment& environment,
                     tintavo::platform::Files& files, tintavo::platform::Processes& processes,
                     const std::filesystem::path& folder) {
    const std::filesystem::path program = (folder.empty() ? feed.install_dir() : folder) /
                                          environment.program_file_name(tintavo::APP_NAME);
    if (files.is_file(program)) (void)processes.start_detached({tintavo::path_to_utf8(program)});
}

// What the updater shows while it works: the download of one version, then the swap, then
// the result or the failure.
class ProgressView {
  public:
    virtual ~ProgressView() = default;
    virtual void downloading(const std::string& version, double fraction) = 0;
    virtual void installing() = 0;
    // The end: `failed` tells a refusal or failure from a result.
    virtual void finished(const std::string& text, bool failed) = 0;
};

std::string downloading_text(const std::string& version) {
    return "Downloading " + (version.empty() ? std::string("the update") : version) + "\u2026";
}

int percent_of(double fraction) {
    return fraction > 0 ? static_cast<int>(std::min(fraction, 1.0) * 100) : -1;
}

// One line on standard error, redrawn in place and only when what it shows changes.
class ConsoleBar final : public ProgressView {
  public:
    void downloading(const std::string& version, double fraction) override {
        const int percent = percent_of(fraction);
        const std::string label = downloading_text(version);
        if (drawn_ && percent == percent_ && label == label_) return;
        percent_ = percent;
        label_ = label;
        constexpr int width = 30;
        std::string line = label;
        if (percent >= 0) {
            const int filled = percent * width / 100;
            line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width - filled), ' ') + "] " +
                    std::to_string(percent) + "%";
        }
        draw(line);
    }
    void installing() override { draw("Installing\u2026"); }
    void finished(const std::string&, bool) override { end_line(); }
    ~ConsoleBar() override { end_line(); }

  private:
    void draw(const std::string& line) {
        // Spaces over what a longer line before left.
        const std::size_t pad = width_ > line.size() ? width_ - line.size() : 0;
        std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
        std::fflush(stderr);
        width_ = std::max(width_, line.size());
        drawn_ = true;
    }
    void end_line() {
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
    }

    bool drawn_ = false;
    int percent_ = -1;
    std::string label_;
    std::size_t width_ = 0;
};

#ifdef _WIN32
// The progress window of Windows (the updater was started by the program, without a console).
class WindowView final : public ProgressView {
  public:
    WindowView() : window_("Tintavo update") {}
    void downloading(const std::string& version, double fraction) override {
        const int percent = percent_of(fraction);
        std::string text = downloading_text(version);
        if (percent >= 0) text.append(" ").append(std::to_string(percent)).append("%");
        window_.show(text, fraction);
    }
    void installing() override { window_.show("Installing\u2026", -1); }
    void finished(const std::string& text, bool) override { window_.finish(text); }

  private:
    tintavo::platform::win32::ProgressWindow window_;
};
#else
// Without a window system of its own (the Linux build runs on a simulated desktop), the
// window's texts as lines on standard error, one per ten percent.
class WindowView final : public ProgressView {
  public:
    void downloading(const std::string& version, double fraction) override {
        const int percent = percent_of(fraction);
        const int step = percent < 0 ? -1 : percent / 10 * 10;
        if (started_ && step == step_) return;
        started_ = true;
        step_ = step;
        std::fprintf(stderr, "%s%s\n", downloading_text(version).c_str(),
                     step >= 0 ? (" " + std::to_string(step) + "%").c_str() : "");
    }
    void installing() override { std::fprintf(stderr, "Installing\u2026\n"); }
    void finished(const std::string& text, bool) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }

  private:
    bool started_ = false;
    int step_ = -1;
};
#endif

std::string result_text(const std::string& result, const std::string& version) {
    if (result == "updated")
        return "Tintavo " +
               (version.empty() ? std::string("is updated") : version + " is installed") + ".";
    if (result == "current") return "Tintavo is up to date.";
    return "The update feed could not be reached. Tintavo was not changed.";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto environment = tintavo::platform::make_native_environment();
        const Options options = parse(environment->arguments(argc, argv));
        if (options.help) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        auto http = tintavo::platform::make_native_http();
        auto files = tintavo::platform::make_native_files();
        auto processes = tintavo::platform::make_native_processes();
        auto windows = tintavo::platform::make_native_windows();
        tintavo::feed::Feed feed(*files, *processes, *environment, *http, *windows);
        std::unique_ptr<ProgressView> view;
        if (options.window)
            view = std::make_unique<WindowView>();
        else if (environment->error_stream_is_terminal())
            view = std::make_unique<ConsoleBar>();
        std::string version;
        tintavo::feed::UpdateSteps steps;
        tintavo::feed::Progress progress;
        if (view) {
            steps.downloading = [&](const tintavo::feed::Manifest& manifest) {
                version = manifest.version;
                view->downloading(version, 0);
            };
            steps.installing = [&] { view->installing(); };
            progress = [&](double fraction) { view->downloading(version, fraction); };
        }
        std::string result;
        try {
            result = feed.prepare_update(options.folder, options.timeout, progress, steps);
        } catch (const std::exception& e) {
            if (options.window) {
                // The program may have been closed for the swap: it comes back either way.
                restart_program(feed, *environment, *files, *processes, options.folder);
                view->finished(std::string("The update failed: ") + e.what(), true);
            } else if (view) {
                view->finished({}, true);
            }
            throw;
        }
        if (options.window) restart_program(feed, *environment, *files, *processes, options.folder);
        if (view) view->finished(result_text(result, version), false);
        std::printf("%s\n", result.c_str());
        return result == "offline" ? 3 : 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "error: %s\n%s", e.what(), USAGE);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
