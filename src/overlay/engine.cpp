// The engine thread: start steps, one pass of the loop, and the teardown.
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "color_math/color_math.hpp"
#include "compose/color_layer.hpp"
#include "compose/color_probe.hpp"
#include "displays/displays.hpp"
#include "overlay/crosshair_window.hpp"
#include "overlay/engine_shared.hpp"
#include "overlay/full_screen_color.hpp"
#include "overlay/full_screen_reset.hpp"
#include "platform/clock.hpp"
#include "platform/keyboard.hpp"
#include "platform/processes.hpp"

namespace tintavo::overlay {
namespace {

constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr std::chrono::seconds TITLE_REFRESH{1};

std::string error_text(const std::exception& failure) {
    return std::string(ERROR_PREFIX) + failure.what();
}

class Engine {
  public:
    explicit Engine(EngineShared& shared) : shared_(shared) {}

    // For the edge of the engine's thread.
    void log_stop(const std::string& status) { log("color: the engine stopped: " + status); }

    void start() {
        std::string reset_failure;
        const bool reset = reset_full_screen_color(shared_.magnifier, RESET_WAIT, &reset_failure);
        if (!reset_failure.empty())
            log("color: the reset of the full-screen color failed: " + reset_failure);
        static_cast<void>(shared_.processes.set_current_thread_priority(THREAD_PRIORITY_NORMAL));
        crosshair_.emplace(shared_.windows, shared_.desktop);
        {
            std::lock_guard guard(shared_.progress_lock);
            shared_.crosshair = crosshair_->hwnd();
        }
        // A reset that hangs may still be inside the library: no second call joins it.
        screen_.emplace(shared_.magnifier, reset);
        ColorMethod method = ColorMethod::monitor;
        {
            std::lock_guard guard(shared_.lock);
            method = shared_.feed.color_method;
        }
        // The compositor's layer is opened when the monitor method is first wanted. The
        // self-test waits for the end of the first pass, so the first look shows at once.
        probe_pending_ = method == ColorMethod::monitor && open_layer() && shared_.start.probe;
        shared_.set_status("Ready");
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
        if (screen_) screen_->close();
        screen_.reset();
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
        poll_hotkeys(feed);

        const std::string device =
            feed.monitor_id.empty() ? displays::primary_id(shared_.desktop) : feed.monitor_id;
        const bool panel_focused =
            feed.panel != 0 && feed.panel == shared_.windows.foreground_window();
        // Every pass: the game in front picks its look, and is remembered as played.
        const std::optional<displays::GameWindow> front =
            displays::game_in_front(shared_.windows, shared_.desktop, feed.panel);
        const bool game = feed.apply_with_game ? front.has_value() : true;
        const GameLook* bound = bound_game(feed, front);
        note_front(front, bound != nullptr);
        look_note_ = game_look_note(bound);
        // The rest of the pass shows the bound game's look in place of the current one.
        feed = with_game_look(feed, bound);
        const bool held = hold_key_down(feed);

        if (use_method(feed.color_method) == ColorMethod::screen) {
            screen_pass(feed, device, game, panel_focused);
        } else if (!failure_.empty()) {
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

        crosshair_->update(feed.filters, feed.crosshair, feed.engine_enabled, feed.panel, held);
        if (probe_pending_) {
            probe_pending_ = false;
            probe();
        }
    }

    // The method this pass uses: the chosen one, unless the compositor's pass failed on this
    // machine. Leaving a method takes its colour off the screen.
    ColorMethod use_method(ColorMethod chosen) {
        if (chosen == ColorMethod::monitor && !fallen_back_) static_cast<void>(open_layer());
        const ColorMethod method = fallen_back_ ? ColorMethod::screen : chosen;
        if (method != in_use_) {
            if (in_use_ == ColorMethod::screen) screen_->hide();
            if (in_use_ == ColorMethod::monitor && layer_) layer_->hide();
            in_use_ = method;
            std::lock_guard guard(shared_.lock);
            shared_.method_in_use = method;
        }
        return method;
    }

    // Opens the colour layer once; a layer that cannot open sends the engine to compatibility
    // mode for the rest of the run. True when the layer is open.
    bool open_layer() {
        if (layer_) return layer_->error().empty();
        layer_.emplace(shared_.windows, shared_.winrt, clock_);
        try {
            layer_->open();
            return true;
        } catch (const compose::ComError& error) {
            const std::string failure = error.what();
            fall_back(failure, "The one-monitor color pass could not start on this system (" +
                                   failure + "), so compatibility mode is on for this run.");
            log("color: the color layer did not open (" + failure +
                "); compatibility mode is on for this run");
            return false;
        }
    }

    void fall_back(std::string failure, std::string note) {
        fallen_back_ = true;
        fallen_from_ = std::move(failure);
        std::lock_guard guard(shared_.lock);
        shared_.method_note = std::move(note);
    }

    // The self-test of the compositor's pass over a small window of our own at the primary
    // monitor's centre. A pass that shows nothing sends the engine, and the stored choice, to
    // compatibility mode.
    void probe() {
        const auto monitor = find_monitor(displays::list_monitors(shared_.desktop),
                                          displays::primary_id(shared_.desktop));
        if (!monitor) return;
        compose::ProbeResult result;
        try {
            result = compose::probe_color_pass(
                shared_.windows, shared_.winrt, clock_,
                compose::probe_rect({monitor->x, monitor->y, monitor->width, monitor->height}));
        } catch (const std::exception& failure) {
            log(std::string("color: the self-test could not run: ") + failure.what());
            return;
        }
        switch (result.outcome) {
            case compose::ProbeOutcome::not_run:
                log("color: the self-test could not run: " + result.detail);
                return;
            case compose::ProbeOutcome::works:
                break;
            case compose::ProbeOutcome::inconclusive:
                log("color: the self-test could not tell whether the color pass works (" +
                    result.detail + ")");
                break;
            case compose::ProbeOutcome::dark:
                log("color: the self-test saw no color pass (" + result.detail +
                    "); switching to compatibility mode");
                {
                    std::lock_guard guard(shared_.lock);
                    shared_.feed.color_method = ColorMethod::screen;
                    shared_.method_note =
                        "A self-test found that the one-monitor color pass shows nothing on "
                        "this system, so Tintavo switched to compatibility mode.";
                }
                break;
        }
        if (shared_.start.probed)
            shared_.start.probed(result.outcome == compose::ProbeOutcome::dark);
    }

    // Compatibility mode: the full-screen effect while the colour is wanted, the identity
    // otherwise. An API that cannot start leaves the colour off and says so.
    void screen_pass(const Feed& feed, const std::string& device, bool game, bool panel_focused) {
        if (panel_was_focused_) drop_topmost(shared_.windows, feed.panel);
        panel_was_focused_ = false;
        if (!screen_->ready()) {
            if (!screen_reported_) {
                screen_reported_ = true;
                std::string line("color: ");
                line.append(SCREEN_UNAVAILABLE).append(": ").append(screen_->unavailable_reason());
                log(line);
            }
            shared_.set_status(screen_unavailable_status(fallen_from_));
            pause(IDLE_PAUSE);
            return;
        }
        if (!screen_failure_.empty()) {
            shared_.set_status(screen_failure_);
            pause(IDLE_PAUSE);
            return;
        }
        if (!wants_color(feed, device, game, panel_focused)) {
            screen_->hide();
            shared_.set_status(hidden_status(feed));
            pause(IDLE_PAUSE);
            return;
        }
        try {
            screen_->show(build_matrix(feed.filters));
        } catch (const std::exception& failure) {
            // As a failed show of the layer: this method stays off for the rest of the run.
            screen_failure_ = error_text(failure);
            screen_->hide();
            shared_.set_status(screen_failure_);
            pause(IDLE_PAUSE);
            return;
        }
        shared_.set_status(std::string(SCREEN_STATUS) + look_note_);
        pause(COLOR_PAUSE);
    }

    void log(const std::string& line) {
        if (!shared_.start.log) return;
        try {
            shared_.start.log(line);
        } catch (const std::exception&) {
            // A log that cannot be written changes nothing the engine does.
        }
    }

    void show(const Feed& feed, const std::string& device, bool panel_focused) {
        const auto monitor = find_monitor(displays::list_monitors(shared_.desktop), device);
        if (!monitor) {
            shared_.set_status("Could not change that monitor");
        } else {
            const platform::Bounds rect{monitor->x, monitor->y, monitor->width, monitor->height};
            const bool was_shown = layer_->shown();
            const bool moved = layer_->placed() != rect;
            try {
                const ColorMatrix matrix = build_matrix(feed.filters);
                const double blur = feed.filters.motion_blur.amount();
                const double sharpen = feed.filters.sharpen.amount();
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
            shared_.set_status(monitor_status(displays::list_monitors(shared_.desktop), device) +
                               look_note_);
        }
        pause(show_pause(feed.filters.motion_blur.amount(), feed.filters.sharpen.amount()));
    }

    // Publishes the game in front and keeps the recent list; the window's title is read again
    // when another window comes to the front, or a second after it was last read.
    void note_front(const std::optional<displays::GameWindow>& front, bool bound) {
        if (!front) {
            std::lock_guard guard(shared_.lock);
            shared_.front_game.reset();
            return;
        }
        std::optional<RecentGame> seen;
        const auto now = clock_.now();
        if (!front->process.empty() &&
            (front->hwnd != titled_ || now - titled_at_ >= TITLE_REFRESH)) {
            titled_ = front->hwnd;
            titled_at_ = now;
            const auto wall = std::chrono::system_clock::now().time_since_epoch();
            seen = RecentGame{front->process, shared_.windows.window_title(front->hwnd),
                              std::chrono::duration_cast<std::chrono::milliseconds>(wall).count()};
        }
        std::lock_guard guard(shared_.lock);
        shared_.front_game = FrontGame{front->hwnd, front->process, bound};
        if (seen) note_recent_game(shared_.recent_games, std::move(*seen), RECENT_GAME_LIMIT);
    }

    // Only a key's edge from up to down counts, so a key held across many passes is one
    // press; the keys are read before the lock is taken.
    void poll_hotkeys(const Feed& feed) {
        const bool toggle = key_down(feed.hotkey_code);
        const bool next = key_down(feed.next_look_code);
        const bool previous = key_down(feed.previous_look_code);
        bool latched = false;
        {
            std::lock_guard guard(shared_.lock);
            latched |= latch(feed.hotkey_code, toggle, shared_.key_held, shared_.key_pressed);
            latched |= latch(feed.next_look_code, next, shared_.next_held, shared_.next_pressed);
            latched |= latch(feed.previous_look_code, previous, shared_.previous_held,
                             shared_.previous_pressed);
        }
        if (latched) shared_.key_signal.notify_all();
    }

    bool key_down(int code) {
        if (code == 0) return false;
        return (shared_.keyboard.async_key_state(code) & platform::KEY_DOWN_BIT) != 0;
    }

    // Caller holds the service's lock. A key of code 0 is not watched: held keeps its value.
    static bool latch(int code, bool down, bool& held, bool& pressed) {
        if (code == 0) return false;
        const bool edge = down && !held;
        held = down;
        if (edge) pressed = true;
        return edge;
    }

    // Whether the crosshair's hold key is down. While one is set and the crosshair could show,
    // passes come at least every HOLD_PAUSE, so a press or release shows within a frame or so.
    bool hold_key_down(const Feed& feed) {
        const int code = hold_key_code(feed.crosshair.hide_while_held.vk);
        watching_hold_ =
            code != 0 && feed.engine_enabled && (feed.crosshair.enabled || feed.filters.holo);
        if (!watching_hold_) return false;
        return (shared_.keyboard.async_key_state(code) & platform::KEY_DOWN_BIT) != 0;
    }

    void pause(std::chrono::microseconds length) {
        if (watching_hold_) length = std::min(length, HOLD_PAUSE);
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
    std::optional<compose::ColorLayer> layer_;  // opened when the monitor method is first wanted
    std::optional<FullScreenColor> screen_;
    std::string failure_;         // a failed show of the layer: the monitor method stays off
    bool fallen_back_ = false;    // the compositor's pass failed: compatibility mode for the run
    std::string fallen_from_;     // the failure that caused it
    std::string screen_failure_;  // a failed full-screen effect: compatibility mode stays off
    bool screen_reported_ = false;
    bool probe_pending_ = false;
    ColorMethod in_use_ = ColorMethod::monitor;
    bool panel_was_focused_ = false;
    bool watching_hold_ = false;  // this pass polled the crosshair's hold key
    std::string look_note_;       // what the status adds while a game's look is shown
    platform::Hwnd titled_ = 0;   // the game window whose title was read last, and when
    platform::Clock::time_point titled_at_{};
};

}  // namespace

void run_engine(EngineShared& shared) {
    shared.processes.set_current_thread_name("TintavoOverlay");
    Engine engine(shared);
    // The edge of the engine's thread: a failure stops the engine, is shown and is logged.
    std::string stopped;
    try {
        engine.start();
        engine.loop();
    } catch (const std::exception& failure) {
        stopped = error_text(failure);
    } catch (...) {
        stopped = std::string(ERROR_PREFIX) + "unexpected failure";
    }
    if (!stopped.empty()) {
        shared.set_status(stopped);
        engine.log_stop(stopped);
    }
    engine.finish();
}

}  // namespace tintavo::overlay
