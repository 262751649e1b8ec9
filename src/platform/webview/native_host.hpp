// What the web-view shell asks of the operating system: its window, the message loop, the
// wake message, the browser, the notice, the file dialogs and the web view's loader. The
// Windows backend implements it with Win32; the tests with fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "platform/webview2_abi.hpp"

namespace tintavo::platform::webview {

// What the window tells the shell, on the UI thread.
class HostEvents {
  public:
    virtual void woken() = 0;            // the wake message
    virtual void close_requested() = 0;  // the window is asked to close (WM_CLOSE)
    virtual void moved() = 0;
    virtual void resized() = 0;
    // Something is about to show the window (`minimised`: as a taskbar button only); false
    // keeps it hidden.
    [[nodiscard]] virtual bool showing(bool minimised) = 0;
    // The time of NativeHost::start_timer is up. May still come once after stop_timer(), from
    // a tick already queued.
    virtual void timer_elapsed() = 0;

  protected:
    ~HostEvents() = default;
};

class NativeHost {
  public:
    virtual ~NativeHost() = default;

    // Makes the window, hidden, on the calling thread, which becomes the UI thread; its
    // messages go to `events`. Throws std::runtime_error when it cannot.
    virtual std::uintptr_t create_window(const WindowOptions& options, HostEvents& events) = 0;
    // UI thread.
    virtual void show_window() = 0;
    virtual void destroy_window() = 0;  // the message loop then ends
    [[nodiscard]] virtual abi::webview2::Rect client_rect() = 0;
    virtual void minimize() = 0;
    // Starts moving the window with the mouse, as a press on a title bar would.
    virtual void begin_drag() = 0;
    // Runs the message loop until the window is destroyed.
    virtual void run_loop() = 0;
    // One HostEvents::timer_elapsed() from the loop after `delay`, unless stopped first; a
    // second start replaces the first. False when no timer can be set.
    [[nodiscard]] virtual bool start_timer(std::chrono::milliseconds delay) = 0;
    virtual void stop_timer() = 0;

    // Any thread: posts the wake message; false when it cannot.
    [[nodiscard]] virtual bool wake() = 0;
    // Any thread: the window's icon from an icon file; throws std::runtime_error when the
    // file is refused.
    virtual void set_icon(const std::filesystem::path& icon_file) = 0;

    // UI thread: the address in the user's default browser; false when that fails.
    [[nodiscard]] virtual bool open_in_browser(const std::string& address) = 0;
    // A message box that does not hold up the caller; closed with the host.
    virtual void show_notice(const std::string& text) = 0;
    // UI thread, modal: the chosen path, none when cancelled. `owned`: on top of the window.
    [[nodiscard]] virtual std::vector<std::string> file_dialog(bool save,
                                                               std::string_view suggested_name,
                                                               std::string_view filter,
                                                               bool owned) = 0;

    // The web view's loader: empty when it and the runtime are there, else why not (a
    // sentence without a full stop).
    [[nodiscard]] virtual std::string webview_unavailable() = 0;
    [[nodiscard]] virtual abi::HRESULT create_environment(
        const std::filesystem::path& user_data_folder,
        abi::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) = 0;
    // Frees a text the web view allocated for us (CoTaskMemFree).
    virtual void free_text(char16_t* text) = 0;
};

}  // namespace tintavo::platform::webview
