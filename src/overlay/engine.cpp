// The engine thread: start steps, one pass of the loop, and the teardown.
#include <exception>
#include <memory>
#include <optional>

#include "color_math/color_math.hpp"
#include "compose/color_layer.hpp"
#include "displays/displays.hpp"
#include "overlay/crosshair_window.hpp"
#include "overlay/engine_shared.hpp"
#include "overlay/full_screen_reset.hpp"
#include "platform/clock.hpp"
#include "platform/keyboard.hpp"
#include "platform/system.hpp"

namespace tintavo::overlay {
namespace {

constexpr int THREAD_PRIORITY_NORMAL = 0;

std::string error_text(const std::exception& failure) {
    return std::string(ERROR_PREFIX) + failure.what();
}

class Engine {
  public:
    explicit Engine(EngineShared& shared) : shared_(shared) {}

    void start() {
        static_cast<void>(reset_full_screen_color(shared_.magnifier));
        static_cast<void>(shared_.system.set_current_thread_priority(THREAD_PRIORITY_NORMAL));
        crosshair_.emplace(shared_.windows, shared_.desktop);
        {
            std::lock_guard guard(shared_.progress_lock);
            shared_.crosshair = crosshair_->hwnd();
        }
        layer_.emplace(shared_.windows, shared_.winrt, clock_);
        failure_ = layer_->open();
        shared_.set_status(failure_.empty() ? "Ready" : failure_);
        panel_was_focused_ = false;
    }

    // Runs passes while running is set; a failure outside the colour layer's show ends them.
    void loop() {
        while (shared_.running.load()) {
            if (!await_permit()) break;
            try {
                pass();
            } catch (const std::exception& failure) {
                // Not counted: whoever waits for this pass wakes once the windows are gone.
                shared_.set_status(error_text(failure));
                break;
            }
            count_pass();
        }
    }

    // Closes the layer and destroys the crosshair window, on the thread that made them.
    void finish() noexcept {
        try {
            if (layer_) layer_->close();
        } catch (const std::exception& failure) {
            shared_.set_status(error_text(failure));
        }
        layer_.reset();
        crosshair_.reset();
        std::lock_guard guard(shared_.progress_lock);
        shared_.crosshair = 0;
    }

  private:
    void pass() {
        shared_.windows.pump_messages();
        Feed feed;
        {
            std::lock_guard guard(shared_.lock);
            feed = shared_.feed;
        }
        poll_hotkey(feed.hotkey_code);

        const std::string device =
            feed.monitor_id.empty() ? displays::primary_id(shared_.desktop) : feed.monitor_id;
        const bool panel_focused =
            feed.panel != 0 && feed.panel == shared_.desktop.foreground_window();
        const bool game =
            feed.apply_with_game ? displays::foreground_is_game(shared_.desktop, feed.panel) : true;

        if (!failure_.empty()) {
            layer_->hide();
            shared_.set_status(failure_);
            pause(IDLE_PAUSE);
        } else if (wants_color(feed, device, game, panel_focused)) {
            show(feed, device, panel_focused);
        } else {
            layer_->hide();
            if (panel_was_focused_) drop_topmost(shared_.windows, feed.panel);
            panel_was_focused_ = false;
            shared_.set_status(hidden_status(feed));
            pause(IDLE_PAUSE);
        }

        crosshair_->update(feed.filters, feed.crosshair, feed.engine_enabled, feed.panel);
    }

    void show(const Feed& feed, const std::string& device, bool panel_focused) {
        const auto monitor = find_monitor(displays::list_monitors(shared_.desktop), device);
        if (!monitor) {
            shared_.set_status("Could not change that monitor");
        } else {
            const platform::Bounds rect{monitor->x, monitor->y, monitor->width, monitor->height};
            const bool was_shown = layer_->shown();
            const bool moved = layer_->_placed() != rect;
            try {
                const ColorMatrix matrix = build_matrix(feed.filters);
                const double blur = filter_amount(feed.filters, "motionBlur");
                const double sharpen = filter_amount(feed.filters, "sharpen");
                layer_->show(rect, matrix, blur, sharpen);
            } catch (const std::exception& failure) {
                failure_ = error_text(failure);
                layer_->hide();
                shared_.set_status(failure_);
                // The colour is off for good now; pause as a failed pass does.
                pause(IDLE_PAUSE);
                return;
            }
            if (layer_->shown() && !was_shown) raise_topmost(shared_.windows, crosshair_->hwnd());
            if (panel_focused && (!panel_was_focused_ || moved)) {
                raise_topmost(shared_.windows, feed.panel);
            }
            panel_was_focused_ = panel_focused;
            shared_.set_status(monitor_status(displays::list_monitors(shared_.desktop), device));
        }
        pause(show_pause(filter_amount(feed.filters, "motionBlur"),
                         filter_amount(feed.filters, "sharpen")));
    }

    void poll_hotkey(int code) {
        if (code == 0) return;
        const bool down = (shared_.keyboard.async_key_state(code) & platform::KEY_DOWN_BIT) != 0;
        std::lock_guard guard(shared_.lock);
        const bool previous = shared_.key_held;
        shared_.key_held = down;
        if (down && !previous) shared_.key_pressed = true;
    }

    void pause(std::chrono::microseconds length) {
        {
            std::lock_guard guard(shared_.progress_lock);
            shared_.last_pause = length;
        }
        if (shared_.pacing == Pacing::timed) static_cast<void>(shared_.wake.wait_for(length));
        shared_.wake.clear();
    }

    // Stepped pacing: waits until a test lets the next pass run. False once running is cleared.
    bool await_permit() {
        if (shared_.pacing != Pacing::stepped) return true;
        std::unique_lock guard(shared_.progress_lock);
        shared_.progress.wait(
            guard, [&] { return !shared_.running.load() || shared_.permitted > shared_.passes; });
        return shared_.running.load();
    }

    void count_pass() {
        {
            std::lock_guard guard(shared_.progress_lock);
            ++shared_.passes;
        }
        shared_.progress.notify_all();
    }

    EngineShared& shared_;
    platform::SteadyClock clock_;  // the layer's brush wait runs on real time
    std::optional<CrosshairWindow> crosshair_;
    std::optional<compose::ColorLayer> layer_;
    std::string failure_;
    bool panel_was_focused_ = false;
};

}  // namespace

void run_engine(EngineShared& shared) {
    shared.system.set_current_thread_name("TintavoOverlay");
    Engine engine(shared);
    try {
        engine.start();
        engine.loop();
    } catch (const std::exception& failure) {
        shared.set_status(error_text(failure));
    } catch (...) {
        shared.set_status(std::string(ERROR_PREFIX) + "unexpected failure");
    }
    engine.finish();
}

}  // namespace tintavo::overlay
