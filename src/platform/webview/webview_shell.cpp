/*
 * Runs the control panel's window on one UI thread, with its page either in the web view or, after
 * a failed start, in the browser through a loopback server. create_window prepares the window and
 * asks for the web view, and run() then turns the loop until the window closes. Other threads
 * reach the UI thread through a queue that woken() empties, and the flags they share are guarded
 * by lock_. Failures of handlers and of the server are kept until the loop has ended, when run()
 * rethrows the first one.
 */
#include "platform/webview/webview_shell.hpp"

#include <stdexcept>

#include "platform/webview/shell_impl.hpp"
#include "platform/webview/web_messages.hpp"

namespace tintavo::platform::webview {

WebViewShell::Impl::Impl(std::unique_ptr<NativeHost> host, WebViewShellOptions options)
    : host_(std::move(host)),
      options_(std::move(options)),
      queue_([this] { return host_->wake(); }) {}

// Waiting threads are released before the pool is joined: a worker blocked in on_ui_and_wait would
// otherwise keep the join from ending. The queue is closed before the join as well.
WebViewShell::Impl::~Impl() {
    {
        std::lock_guard guard(lock_);
        finished_ = true;
    }
    changed_.notify_all();
    queue_.close();
    pool_.reset();  // joins the calls still running; their replies are refused
    release_webview();
    // These two handlers capture this object and are not covered by release_webview, so they are
    // cut off here.
    EnvironmentCompleted::disarm(environment_done_.get());
    ControllerCompleted::disarm(controller_done_.get());
    server_.reset();
    host_.reset();
}

// May be called once per shell. A web view that cannot start is only noted here; run() starts the
// fallback, so handlers registered on the returned window in between still see the shown event.
ShellWindow& WebViewShell::Impl::create_window(const WindowOptions& options, Bridge& bridge) {
    if (bridge_) throw std::logic_error("The web-view shell has one window");
    bridge_ = &bridge;
    window_ = options;
    ui_thread_ = std::this_thread::get_id();
    hwnd_ = host_->create_window(options, *this);
    pool_ = std::make_unique<WorkerPool>(options_.workers);
    std::string reason = host_->webview_unavailable();
    if (reason.empty()) reason = start_environment();
    pending_fallback_ = reason;
    return *this;
}

void WebViewShell::Impl::run() {
    if (!bridge_) return;
    ui_thread_ = std::this_thread::get_id();
    looping_ = true;
    if (!pending_fallback_.empty()) {
        start_fallback(std::exchange(pending_fallback_, {}));
    } else if (mode_ == Mode::starting) {
        // Counted from here: the runtime answers through the loop. A host that cannot set a
        // timer leaves the wait unbounded rather than give the web view up.
        start_timed_ = host_->start_timer(WEBVIEW_START_TIMEOUT);
    }
    // Covers a close requested before the loop, including the one start_fallback makes when the
    // server fails just above: the window then closes without entering the loop.
    bool close_first = false;
    {
        std::lock_guard guard(lock_);
        close_first = close_requested_;
    }
    if (close_first)
        close_now();
    else
        host_->run_loop();
    looping_ = false;
    // Does again what close_now did, or does it for the first time when the loop ended in another
    // way. The failure is rethrown only after this.
    wind_down();
    std::exception_ptr failure;
    {
        std::lock_guard guard(lock_);
        failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
}

// May be called from other threads, as it only sets a flag and wakes the loop; the closing itself
// happens in woken() on the UI thread.
void WebViewShell::Impl::request_close() {
    {
        std::lock_guard guard(lock_);
        close_requested_ = true;
    }
    (void)host_->wake();  // before the loop runs, run() sees the request
}

// --- ShellWindow ---

void WebViewShell::Impl::on_shown(std::function<void()> handler) {
    shown_handler_ = std::move(handler);
}

void WebViewShell::Impl::on_closing(std::function<void()> handler) {
    closing_handler_ = std::move(handler);
}

// In the browser this is the hidden stand-in, which a second copy and the updater still find
// by its title: showing it opens the page, closing it closes the program.
std::uintptr_t WebViewShell::Impl::native_handle() const { return hwnd_; }

bool WebViewShell::Impl::post(std::function<void()> work) { return queue_.post(std::move(work)); }

void WebViewShell::Impl::set_icon(const std::filesystem::path& icon_file) {
    host_->set_icon(icon_file);
}

// Called from another thread, it posts itself and returns without waiting. In browser mode the
// window is hidden, so there is nothing to minimise.
void WebViewShell::Impl::minimize() {
    if (on_ui_thread()) {
        if (!closing_ && mode_ != Mode::browser) host_->minimize();
        return;
    }
    (void)post([this] { minimize(); });
}

// The UI thread closes directly, since waiting for itself would block for good. Other threads wait
// until wind_down has set finished_, which comes after the closing handler; without a running loop
// there is no wait.
void WebViewShell::Impl::destroy() {
    if (on_ui_thread()) return close_now();
    request_close();
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return finished_ || !looping_; });
}

std::vector<std::string> WebViewShell::Impl::save_dialog(std::string_view suggested_name,
                                                         std::string_view filter) {
    // Stays empty when the window is closing or goes before the dialog begins. Capturing it by
    // reference works because on_ui_and_wait does not return while the dialog runs.
    std::vector<std::string> chosen;
    (void)on_ui_and_wait(
        [&] { chosen = host_->file_dialog(true, suggested_name, filter, mode_ != Mode::browser); });
    return chosen;
}

std::vector<std::string> WebViewShell::Impl::open_dialog(std::string_view filter) {
    std::vector<std::string> chosen;
    (void)on_ui_and_wait(
        [&] { chosen = host_->file_dialog(false, "", filter, mode_ != Mode::browser); });
    return chosen;
}

// --- HostEvents ---

void WebViewShell::Impl::woken() {
    // Queued work runs before the close flag is looked at, because closing drops whatever is still
    // queued.
    queue_.run_pending();
    bool close = false;
    {
        std::lock_guard guard(lock_);
        close = close_requested_;
    }
    // Called after the lock is released, since wind_down takes the same lock.
    if (close) close_now();
}

void WebViewShell::Impl::close_requested() { close_now(); }

void WebViewShell::Impl::moved() {
    if (controller_) (*controller_).NotifyParentWindowPositionChanged(controller_.get());
}

void WebViewShell::Impl::resized() {
    if (controller_) (*controller_).put_Bounds(controller_.get(), host_->client_rect());
}

// Answers whether the window may really be shown. In browser mode the answer is no, and the page
// is opened instead.
bool WebViewShell::Impl::showing(bool minimised) {
    if (mode_ != Mode::browser) return true;
    // A start at login leaves the panel minimised: no page then. Not from inside the
    // window's own show either: the browser may pump messages while it starts.
    if (!minimised) (void)post([this] { open_page_in_browser(); });
    return false;
}

std::string WebViewShell::Impl::browser_address() const {
    std::lock_guard guard(lock_);
    return address_;
}

// --- the page in the browser ---

void WebViewShell::Impl::start_fallback(const std::string& reason) {
    // Moves from the web view to the loopback server, at most once and not while closing.
    if (mode_ == Mode::browser || closing_) return;
    stop_start_timer();
    release_webview();
    try {
        LoopbackServerOptions served;
        served.port = options_.fallback_port;
        served.ui_folder = window_.page.parent_path();
        server_ = std::make_unique<LoopbackServer>(std::move(served));
        server_->set_bridge(*bridge_);
        server_->start();
    } catch (...) {
        server_.reset();
        keep_failure(std::current_exception());
        // The mode stays at starting, and the kept failure comes out of run() after the close.
        request_close();
        return;
    }
    reason_ = reason;
    {
        std::lock_guard guard(lock_);
        address_ = server_->page_address(window_.query);
    }
    // Set only once the server runs and the address is stored, so in_browser() does not report
    // true ahead of browser_address().
    mode_ = Mode::browser;
    if (options_.announce) options_.announce("bridge: " + server_->page_address());
    raise_shown();
}

void WebViewShell::Impl::open_page_in_browser() {
    if (mode_ != Mode::browser || closing_) return;
    const std::string address = browser_address();
    if (!notice_shown_) {
        // Set before the notice goes up, so a further request to show the page while it is open
        // does not bring a second one.
        notice_shown_ = true;
        host_->show_notice(fallback_notice(reason_, address));
    }
    (void)host_->open_in_browser(address);  // the notice gives the address for a failure
}

void WebViewShell::Impl::raise_shown() {
    if (shown_) return;
    // Set before the handler runs, so the handler is called at most once even if it throws.
    shown_ = true;
    if (!shown_handler_) return;
    try {
        shown_handler_();
    } catch (...) {
        keep_failure(std::current_exception());
        request_close();
    }
}

// --- closing ---

void WebViewShell::Impl::close_now() {
    // Closing happens once: the flag is set before the handler runs, so a handler that calls
    // destroy() returns at once. An exception from the handler is kept and the closing goes on.
    if (closing_) return;
    closing_ = true;
    stop_start_timer();
    if (closing_handler_) {
        try {
            closing_handler_();
        } catch (...) {
            keep_failure(std::current_exception());
        }
    }
    wind_down();
    host_->destroy_window();
}

// No more work, calls or page: what is queued is dropped and waiting dialogs give up.
void WebViewShell::Impl::wind_down() {
    {
        std::lock_guard guard(lock_);
        finished_ = true;
    }
    changed_.notify_all();
    queue_.close();
    release_webview();
    // Stopped but not destroyed; the object stays until the destructor.
    if (server_) server_->stop();
}

void WebViewShell::Impl::keep_failure(std::exception_ptr failure) {
    std::lock_guard guard(lock_);
    // The first failure wins, as later ones are often its consequences.
    if (!failure_) failure_ = std::move(failure);
}

// Outside the loop this is false even on the thread that created the window.
bool WebViewShell::Impl::on_ui_thread() const {
    return looping_ && std::this_thread::get_id() == ui_thread_;
}

// Runs the work on the UI thread and returns whether it was done. From another thread the work is
// posted and waited for; false means the window went before it began.
bool WebViewShell::Impl::on_ui_and_wait(const std::function<void()>& work) {
    if (on_ui_thread()) {
        if (closing_) return false;
        work();
        return true;
    }
    // Shared with the posted function, which may outlive this call in the queue after the wait has
    // been given up.
    struct Call {
        bool started = false;
        bool done = false;
    };
    auto call = std::make_shared<Call>();
    const bool posted = post([this, call, &work] {
        {
            // Marked before the work touches the caller's variables, so the waiting thread knows
            // it may no longer leave.
            std::lock_guard guard(lock_);
            call->started = true;
        }
        work();
        {
            std::lock_guard guard(lock_);
            call->done = true;
        }
        changed_.notify_all();
    });
    if (!posted) return false;
    std::unique_lock guard(lock_);
    // Work that has begun is waited for even when the window goes meanwhile: it uses ours.
    changed_.wait(guard, [&] { return call->done || (finished_ && !call->started); });
    return call->done;
}

// --- WebViewShell ---

WebViewShell::WebViewShell(std::unique_ptr<NativeHost> host, WebViewShellOptions options)
    : impl_(std::make_unique<Impl>(std::move(host), std::move(options))) {}

// Defined here because Impl is an incomplete type in the header, and the unique_ptr needs the full
// type to delete it.
WebViewShell::~WebViewShell() = default;

ShellWindow& WebViewShell::create_window(const WindowOptions& options, Bridge& bridge) {
    return impl_->create_window(options, bridge);
}

void WebViewShell::run() { impl_->run(); }

void WebViewShell::request_close() { impl_->request_close(); }

bool WebViewShell::in_browser() const { return impl_->mode() == Impl::Mode::browser; }

std::string WebViewShell::browser_address() const { return impl_->browser_address(); }

}  // namespace tintavo::platform::webview
