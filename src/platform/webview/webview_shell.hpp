// The control panel's window shell around a WebView2 web view, over a NativeHost.
//
// The page is served from its folder through a virtual https host; its messages are
// {id, method, params} calls, answered on the UI thread with {id, result} or {id, error}, or a
// {drag} request that starts moving the window. Calls run on worker threads and may overlap;
// a reply for a page that has since navigated is dropped. Navigation stays on the virtual host:
// other http and https addresses the user opens go to the browser, everything else is refused.
//
// When the web view cannot start (no loader, no runtime, a failed creation, or one the runtime
// has not finished within WEBVIEW_START_TIMEOUT of the loop's start) the shell serves the page
// through the loopback bridge instead and the window stays hidden: whatever would show it (the
// first showing, a second copy's restore) opens the page in the browser, and the first time a
// notice says why; an answer that comes later only gives the runtime's objects back. Closing works
// the same in both: the closing handler runs to completion on the UI thread, then the window goes
// and the loop ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.hpp"
#include "platform/webview/native_host.hpp"

namespace tintavo::platform::webview {

inline constexpr const char* VIRTUAL_HOST = "tintavo.example";
// A runtime that never answers would otherwise leave the program running with no panel at all.
inline constexpr std::chrono::seconds WEBVIEW_START_TIMEOUT{20};

struct WebViewShellOptions {
    std::filesystem::path user_data_folder;  // the web view's profile
    bool developer_tools = false;            // dev tools and the default context menu
    unsigned workers = 6;                    // enough for overlapping calls beside a dialog
    int fallback_port = 0;                   // the loopback bridge's; 0: any free port
    // Receives "bridge: http://127.0.0.1:<port>/#<token>" when the loopback bridge starts.
    std::function<void(const std::string& line)> announce;
};

class WebViewShell final : public Shell {
  public:
    WebViewShell(std::unique_ptr<NativeHost> host, WebViewShellOptions options);
    ~WebViewShell() override;
    WebViewShell(const WebViewShell&) = delete;
    WebViewShell& operator=(const WebViewShell&) = delete;

    ShellWindow& create_window(const WindowOptions& options, Bridge& bridge) override;
    // Rethrows the first failure of a handler or of the loopback bridge once the loop ends.
    void run() override;
    void request_close() override;

    // Whether the page is served through the loopback bridge, and its address there ("" when
    // it is not).
    [[nodiscard]] bool in_browser() const;
    [[nodiscard]] std::string browser_address() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tintavo::platform::webview
