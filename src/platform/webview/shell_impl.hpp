// The web-view shell's state, shared by its two source files: the window, loop and closing
// (webview_shell.cpp) and the web view's creation and events (webview_session.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http_shell/loopback_server.hpp"
#include "platform/webview/com_objects.hpp"
#include "platform/webview/ui_queue.hpp"
#include "platform/webview/webview_shell.hpp"
#include "support/worker_pool.hpp"

namespace tintavo::platform::webview {

// A step of the web view's set-up that failed; what() is the reason the notice gives.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class WebViewShell::Impl final : public HostEvents, public ShellWindow {
  public:
    enum class Mode { starting, webview, browser };

    Impl(std::unique_ptr<NativeHost> host, WebViewShellOptions options);
    ~Impl();

    // --- the Shell ---
    ShellWindow& create_window(const WindowOptions& options, Bridge& bridge);
    void run();
    void request_close();

    // --- ShellWindow ---
    void on_shown(std::function<void()> handler) override;
    void on_closing(std::function<void()> handler) override;
    [[nodiscard]] std::uintptr_t native_handle() const override;
    [[nodiscard]] bool post(std::function<void()> work) override;
    [[nodiscard]] bool offers_icon() const override { return true; }
    void set_icon(const std::filesystem::path& icon_file) override;
    void minimize() override;
    void destroy() override;
    [[nodiscard]] std::vector<std::string> save_dialog(std::string_view suggested_name,
                                                       std::string_view filter) override;
    [[nodiscard]] std::vector<std::string> open_dialog(std::string_view filter) override;

    // --- HostEvents (UI thread) ---
    void woken() override;
    void close_requested() override;
    void moved() override;
    void resized() override;
    [[nodiscard]] bool showing(bool minimised) override;
    void timer_elapsed() override;

    [[nodiscard]] Mode mode() const { return mode_; }
    [[nodiscard]] std::string browser_address() const;

  private:
    // webview_session.cpp (UI thread)
    [[nodiscard]] std::string start_environment();
    // Whether a creation step that completes now still carries the web view on.
    [[nodiscard]] bool creation_wanted() const;
    void stop_start_timer();
    abi::HRESULT environment_ready(abi::HRESULT result, wv::ICoreWebView2Environment* environment);
    abi::HRESULT controller_ready(abi::HRESULT result, wv::ICoreWebView2Controller* controller);
    void configure(wv::ICoreWebView2Controller* controller);
    abi::HRESULT message_received(wv::ICoreWebView2WebMessageReceivedEventArgs* args);
    abi::HRESULT navigation_starting(wv::ICoreWebView2NavigationStartingEventArgs* args);
    abi::HRESULT new_window(wv::ICoreWebView2NewWindowRequestedEventArgs* args);
    void deliver(std::uint64_t document, const std::string& reply);
    void open_elsewhere(const std::string& uri);
    void release_webview();
    [[nodiscard]] std::string take_text(wv::Text text);

    // webview_shell.cpp
    void start_fallback(const std::string& reason);
    void open_page_in_browser();
    void raise_shown();
    void close_now();
    void wind_down();
    void keep_failure(std::exception_ptr failure);
    [[nodiscard]] bool on_ui_thread() const;
    [[nodiscard]] bool on_ui_and_wait(const std::function<void()>& work);

    std::unique_ptr<NativeHost> host_;
    WebViewShellOptions options_;
    WindowOptions window_;
    Bridge* bridge_ = nullptr;
    UiQueue queue_;
    std::unique_ptr<WorkerPool> pool_;
    std::function<void()> shown_handler_;
    std::function<void()> closing_handler_;

    std::atomic<std::uintptr_t> hwnd_{0};
    std::atomic<Mode> mode_{Mode::starting};
    std::atomic<bool> looping_{false};
    std::thread::id ui_thread_;

    // UI thread only.
    bool shown_ = false;
    bool closing_ = false;  // the closing handler has begun
    bool notice_shown_ = false;
    bool start_timed_ = false;      // the timer bounds the web view's creation
    bool start_timed_out_ = false;  // and it ran out: later completions are let go
    std::string pending_fallback_;  // why the web view could not start, before the loop ran
    std::string reason_;
    std::uint64_t document_ = 0;  // counts the page's documents; replies go to their own
    ComRef<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environment_done_;
    ComRef<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controller_done_;
    ComRef<wv::ICoreWebView2WebMessageReceivedEventHandler> on_message_;
    ComRef<wv::ICoreWebView2NavigationStartingEventHandler> on_navigation_;
    ComRef<wv::ICoreWebView2NewWindowRequestedEventHandler> on_new_window_;
    wv::EventToken message_token_{};
    wv::EventToken navigation_token_{};
    wv::EventToken new_window_token_{};
    ComRef<wv::ICoreWebView2Environment> environment_;
    ComRef<wv::ICoreWebView2Controller> controller_;
    ComRef<wv::ICoreWebView2> webview_;
    std::unique_ptr<LoopbackServer> server_;

    // Guards what other threads read or wait for.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool close_requested_ = false;
    bool finished_ = false;  // the closing handler is done (or the loop has ended)
    std::string address_;    // the page in the browser
    std::exception_ptr failure_;
};

}  // namespace tintavo::platform::webview
