/*
 * Runs a shell without a visible window as one message loop on the thread that calls run(), beside
 * a loopback server. Other threads reach that loop through a task queue and a close flag, both
 * guarded by one mutex. create_window() hands the bridge to the server and stores the options with
 * which run() opens the simulated panel. Closing goes from requested to closed to finished, and
 * the server is stopped once the loop has ended.
 */
#include "platform/http_shell/http_shell.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tintavo::platform {

class HttpShell::Impl {
  public:
    class Window;

    explicit Impl(HttpShellOptions o)
        : options(std::move(o)),
          server({options.port, options.ui_folder, options.sim, ConnectionLimits{}}) {}

    // --- the message loop ---

    bool post(std::function<void()> work) {
        {
            std::lock_guard guard(lock);
            // The test is on finished, not closed, so work posted while the closing handler runs
            // is still accepted. The loop breaks under this same lock with an empty queue, so it
            // leaves no accepted work behind.
            if (finished) return false;
            tasks.push_back(std::move(work));
        }
        wake.notify_all();
        return true;
    }

    void request_close() {
        {
            std::lock_guard guard(lock);
            close_requested = true;
        }
        wake.notify_all();
    }

    // Closes from the UI thread, or from another thread waiting until the handler is done.
    void close_and_wait() {
        bool on_ui_thread = false;
        {
            std::lock_guard guard(lock);
            // The stored thread id counts only while the loop runs. Waiting on the UI thread would
            // block the very loop that has to do the closing.
            on_ui_thread = looping && std::this_thread::get_id() == ui_thread;
        }
        if (on_ui_thread) {
            close_now();
            return;
        }
        request_close();
        std::unique_lock guard(lock);
        // Before run() has begun, looping is false and this returns at once; the request stays
        // set, and the loop acts on it later.
        closed_signal.wait(guard, [this] { return finished || !looping; });
    }

    void close_now() {
        {
            std::lock_guard guard(lock);
            if (closed) return;
            closed = true;  // a second request while the handler runs does nothing
        }
        // Called without the lock, since the handler may post work or ask to close again, and the
        // mutex is not recursive.
        if (closing_handler) closing_handler();
        if (options.sim && panel != 0) options.sim->close_panel();
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        closed_signal.notify_all();
    }

    void run();

    // Declared before server, whose initializer reads it; members are initialized in declaration
    // order.
    HttpShellOptions options;
    LoopbackServer server;
    std::unique_ptr<Window> window;
    std::function<void()> shown_handler;
    std::function<void()> closing_handler;
    // 0 means no panel, as when there is no simulated desktop; minimizing and closing the panel
    // are then skipped.
    std::uintptr_t panel = 0;
    WindowOptions window_options;

    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable closed_signal;
    std::deque<std::function<void()>> tasks;
    bool close_requested = false;
    bool closed = false;    // the closing handler has begun
    bool finished = false;  // the window is gone; nothing more is posted
    bool looping = false;
    std::thread::id ui_thread;
};

class HttpShell::Impl::Window final : public ShellWindow {
  public:
    explicit Window(Impl& impl) : impl_(impl) {}

    void on_shown(std::function<void()> handler) override {
        impl_.shown_handler = std::move(handler);
    }
    void on_closing(std::function<void()> handler) override {
        impl_.closing_handler = std::move(handler);
    }
    std::uintptr_t native_handle() const override { return impl_.panel; }
    bool post(std::function<void()> work) override { return impl_.post(std::move(work)); }
    bool offers_icon() const override { return false; }
    void set_icon(const std::filesystem::path&) override {}
    void minimize() override {
        if (impl_.options.sim && impl_.panel != 0) impl_.options.sim->minimize_panel();
    }
    void destroy() override { impl_.close_and_wait(); }
    std::vector<std::string> save_dialog(std::string_view, std::string_view) override {
        return impl_.server.next_dialog();
    }
    std::vector<std::string> open_dialog(std::string_view) override {
        return impl_.server.next_dialog();
    }

  private:
    Impl& impl_;
};

void HttpShell::Impl::run() {
    {
        std::lock_guard guard(lock);
        ui_thread = std::this_thread::get_id();
        looping = true;
    }
    server.start();
    if (options.sim)
        panel = options.sim->open_panel(window_options.title, window_options.x, window_options.y,
                                        window_options.width, window_options.height, nullptr);
    if (shown_handler) shown_handler();
    if (options.announce) options.announce("bridge: " + server.page_address());
    for (;;) {
        std::unique_lock guard(lock);
        wake.wait(guard, [this] { return !tasks.empty() || close_requested || closed; });
        // Queued work goes before closing. If a task calls destroy() with two more queued,
        // close_now() runs inside it, the other two still run, and then the loop breaks.
        if (!tasks.empty()) {
            auto work = std::move(tasks.front());
            tasks.pop_front();
            guard.unlock();
            work();
            continue;
        }
        if (closed && finished) break;
        guard.unlock();
        close_now();
    }
    server.stop();
    {
        std::lock_guard guard(lock);
        looping = false;
        finished = true;
    }
    closed_signal.notify_all();
}

HttpShell::HttpShell(HttpShellOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
HttpShell::~HttpShell() = default;

ShellWindow& HttpShell::create_window(const WindowOptions& options, Bridge& bridge) {
    // The window is never reset, so a second call throws even after destroy().
    if (impl_->window) throw std::logic_error("The headless shell has one window");
    impl_->server.set_bridge(bridge);
    impl_->window_options = options;
    impl_->window = std::make_unique<Impl::Window>(*impl_);
    return *impl_->window;
}

void HttpShell::run() { impl_->run(); }

void HttpShell::request_close() { impl_->request_close(); }

int HttpShell::port() const { return impl_->server.port(); }

const std::string& HttpShell::token() const { return impl_->server.token(); }

}  // namespace tintavo::platform
