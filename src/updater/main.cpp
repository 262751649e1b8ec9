// tintavo-update [--folder DIR] [--timeout SECONDS]
//
// Brings the newest build of the install folder's channel into the folder. Prints one word on
// standard output: "updated" or "current" (exit 0), or "offline" (exit 3); a failure prints
// "error: " and its message on standard error (exit 1).
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "feed/feed.hpp"
#include "platform/http.hpp"
#include "platform/native.hpp"
#include "platform/windows.hpp"
#include "support/utf.hpp"

namespace {

constexpr const char* USAGE = "usage: tintavo-update [--folder DIR] [--timeout SECONDS]\n";

struct Options {
    std::filesystem::path folder;  // empty: the install folder
    double timeout = 4;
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
        } else if (arg == "--timeout" || arg.rfind("--timeout=", 0) == 0) {
            options.timeout = parse_seconds(value("--timeout"));
        } else {
            throw UsageError("unknown argument '" + arg + "'");
        }
    }
    return options;
}

// A bar on standard error, redrawn only when the shown percentage changes.
class ProgressBar {
  public:
    void show(double fraction) {
        const int percent = fraction > 0 ? static_cast<int>(std::min(fraction, 1.0) * 100) : -1;
        if (drawn_ && percent == percent_) return;
        percent_ = percent;
        drawn_ = true;
        constexpr int width = 30;
        if (percent < 0) {
            std::fprintf(stderr, "\rDownloading the update...");
        } else {
            const int filled = percent * width / 100;
            std::fprintf(stderr, "\rDownloading the update [%s%s] %3d%%",
                         std::string(static_cast<std::size_t>(filled), '#').c_str(),
                         std::string(static_cast<std::size_t>(width - filled), ' ').c_str(),
                         percent);
        }
        std::fflush(stderr);
    }
    ~ProgressBar() {
        if (drawn_) std::fputc('\n', stderr);
    }

  private:
    bool drawn_ = false;
    int percent_ = -1;
};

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
        std::string result;
        {
            ProgressBar bar;
            tintavo::feed::Progress progress;
            if (environment->error_stream_is_terminal()) {
                progress = [&bar](double fraction) { bar.show(fraction); };
            }
            result = feed.prepare_update(options.folder, options.timeout, progress);
        }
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
