// The program's frame: start-up in its fixed order, the shown and closing handlers of the
// control panel window, and the top-level failure report.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/native_platform.hpp"
#include "platform/processes.hpp"
#include "platform/shell.hpp"
#include "platform/windows.hpp"
#include "store/store.hpp"
#include "support/record.hpp"

namespace tintavo {

inline constexpr int WINDOW_W = 940;
inline constexpr int WINDOW_H = 590;
inline constexpr const char* BACKGROUND = "#07080d";
inline constexpr const char* SINGLE_INSTANCE = "Tintavo.SingleInstance";

struct Flags {
    bool background = false;   // --background: started at login
    bool from_loader = false;  // --from-loader: started by TintavoLoader.exe
    bool headless = false;     // --headless: the loopback bridge instead of a window
    int port = 0;              // --port N, for the bridge
    bool version = false;      // --version: print the release and leave
    bool diagnose = false;     // --diagnose: print the diagnostics report and leave
};

// Each flag is a whole argument anywhere after the program's name. A --port without a
// number from 1 to 65535 after it throws ValueError.
[[nodiscard]] Flags read_flags(const std::vector<std::string>& arguments);

// The control panel's window: 940 x 590 at the stored corner, else centred on the primary
// screen (never left of or above 0); the page asked to be quiet for --background and
// --from-loader.
[[nodiscard]] platform::WindowOptions panel_options(const Flags& flags, const WindowBounds& stored,
                                                    int screen_w, int screen_h,
                                                    const std::filesystem::path& bundle);

// Process DPI awareness: per-monitor v2, else shcore's per-monitor awareness, else the old
// system awareness; a function that is there and fails ends the chain. The Windows programs'
// manifests ask for the same awareness before any code runs (the first call then fails, as
// the awareness is set already); the chain is for where the manifest is not honoured.
void set_dpi_aware(platform::Windows& calls);

// True for the first copy. A second copy brings the first copy's window back and forward.
[[nodiscard]] bool single_instance(platform::Processes& processes, platform::Windows& calls);

// The resource folder: "_internal" beside the executable, else the executable's folder.
[[nodiscard]] std::filesystem::path bundle_dir(platform::Environment& environment,
                                               platform::Files& files);

// log.txt in the app-data folder, found the way the Store finds it but without making it
// (for the failure report of a start that never had a Store).
[[nodiscard]] std::filesystem::path fallback_log_path(const platform::Environment& environment);

// The report of a failure that ends the program, in the log (its folder made when missing).
void write_failure_report(platform::Files& files, const platform::Environment& environment,
                          const std::exception_ptr& failure);

// Runs the program on `native` and returns the process status. A failure that escapes is
// written to the log as its full report, and the status is then 1.
int run_app(platform::NativePlatform& native, const std::vector<std::string>& arguments);

}  // namespace tintavo
