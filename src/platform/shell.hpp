// The Shell seam: the control panel's web-view window. A shell makes one window that shows
// the page and hands the page's calls to a Bridge, raises the shown and closing events, runs
// work on its UI thread, and shows file dialogs for the bridge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/record.hpp"

namespace tintavo::platform {

// What the page may call. Shells hand every call to it, on threads other than the UI thread,
// and calls may overlap.
class Bridge {
  public:
    virtual ~Bridge() = default;

    struct Reply {
        enum class Kind {
            result,          // `value` is the method's result (null when it returns nothing)
            failed,          // the method failed; `value` is its message
            unknown_method,  // `value` is a message
            bad_arguments,   // the arguments are not a JSON array; `value` is a message
        };
        Kind kind = Kind::result;
        Record value;
    };
    // Runs `method` with the positional arguments given as JSON text (an array). Never throws.
    [[nodiscard]] virtual Reply call(std::string_view method, std::string_view arguments) = 0;
};

struct WindowOptions {
    std::string title;
    std::filesystem::path page;  // the page's file
    std::string query;           // appended to the page's address after "?" unless empty
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int min_width = 0;
    int min_height = 0;
    std::string background;  // "#rrggbb", shown until the page paints
    bool frameless = false;  // no system title bar or border
    bool resizable = true;
    bool drag_anywhere = false;  // false: only the regions the page marks move the window
};

// A file-type filter written the way the dialogs show it: "Tintavo preset (*.png;*.json)".
// The patterns are the parts inside the parentheses.
inline std::vector<std::string> filter_patterns(std::string_view filter) {
    std::vector<std::string> out;
    const auto open = filter.rfind('(');
    const auto close = filter.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return out;
    std::string_view inside = filter.substr(open + 1, close - open - 1);
    while (!inside.empty()) {
        const auto end = inside.find(';');
        std::string_view part = inside.substr(0, end);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) out.emplace_back(part);
        if (end == std::string_view::npos) break;
        inside.remove_prefix(end + 1);
    }
    return out;
}

class ShellWindow {
  public:
    virtual ~ShellWindow() = default;

    // The shown handler runs once, when the window is first shown; the closing handler runs
    // to completion before the window closes. Either may run on a thread other than the UI
    // thread. Set both before the message loop runs.
    virtual void on_shown(std::function<void()> handler) = 0;
    virtual void on_closing(std::function<void()> handler) = 0;

    // The native window handle (an HWND as an integer), 0 when the shell cannot report one.
    [[nodiscard]] virtual std::uintptr_t native_handle() const = 0;
    // Runs work later on the UI thread; false when that is not possible (it is not run then).
    [[nodiscard]] virtual bool post(std::function<void()> work) = 0;

    // Whether the shell sets a window icon of its own, and setting it from an icon file;
    // set_icon throws std::runtime_error with a readable message when the file is refused.
    [[nodiscard]] virtual bool offers_icon() const = 0;
    virtual void set_icon(const std::filesystem::path& icon_file) = 0;

    virtual void minimize() = 0;
    // Closes the window: the closing handler runs first. From a thread other than the UI
    // thread this returns once the handler has finished.
    virtual void destroy() = 0;

    // Modal dialogs on the UI thread; the calling thread waits for the choice. Each returns
    // the chosen paths, none when cancelled.
    [[nodiscard]] virtual std::vector<std::string> save_dialog(std::string_view suggested_name,
                                                               std::string_view filter) = 0;
    [[nodiscard]] virtual std::vector<std::string> open_dialog(std::string_view filter) = 0;
};

class Shell {
  public:
    virtual ~Shell() = default;

    // Makes the window (once). The bridge must outlive the shell.
    virtual ShellWindow& create_window(const WindowOptions& options, Bridge& bridge) = 0;
    // Runs the message loop on the calling thread, which becomes the UI thread; returns when
    // the window is gone.
    virtual void run() = 0;
    // Closes the window as its close button would (closing handler, then the loop ends). Safe
    // from any thread, before or during run(); a request before run() is served by run().
    virtual void request_close() = 0;
};

}  // namespace tintavo::platform
