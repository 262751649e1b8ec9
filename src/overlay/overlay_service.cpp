/*
 * Passes data between callers on any thread and the one engine thread, through fields in a shared
 * EngineShared. Feed, status, key presses and game lists sit under its lock; pass counters and the
 * started and ended flags sit under progress_lock. Callers write a feed and set the wake event,
 * and read results back as copies. prepare must come before start, because the engine thread reads
 * the start settings without the lock afterwards.
 */
#include "overlay/overlay_service.hpp"

#include <algorithm>

#include "overlay/engine_shared.hpp"

namespace tintavo::overlay {
namespace {

constexpr std::chrono::milliseconds STOP_WAIT{2500};

}  // namespace

OverlayService::OverlayService(platform::Desktop& desktop, platform::Keyboard& keyboard,
                               platform::Windows& windows, platform::WinRt& winrt,
                               platform::Magnifier& magnifier, platform::Processes& processes,
                               Pacing pacing)
    : shared_(std::make_shared<EngineShared>(desktop, keyboard, windows, winrt, magnifier,
                                             processes, pacing)) {}

OverlayService::~OverlayService() { stop(); }

void OverlayService::prepare(EngineStart start) {
    std::lock_guard guard(shared_->lock);
    // Reads start before the next line moves it away.
    shared_->feed.color_method = start.screen_method ? ColorMethod::screen : ColorMethod::monitor;
    shared_->start = std::move(start);
}

std::string OverlayService::color_method_in_use() const {
    std::lock_guard guard(shared_->lock);
    return std::string(color_method_name(shared_->method_in_use));
}

std::string OverlayService::color_method_note() const {
    std::lock_guard guard(shared_->lock);
    return shared_->method_note;
}

void OverlayService::start() {
    {
        std::lock_guard guard(shared_->progress_lock);
        // Test and set happen under one lock, so two simultaneous calls make one thread.
        if (shared_->started) return;
        shared_->started = true;
    }
    // The thread keeps the shared fields alive even if it outlives the service.
    thread_ = std::thread([shared = shared_] {
        run_engine(*shared);
        {
            std::lock_guard guard(shared->progress_lock);
            // Set under the lock that stop and run_passes wait with, so neither can miss the
            // change between its test and its sleep.
            shared->ended = true;
        }
        shared->progress.notify_all();
    });
}

void OverlayService::stop() {
    // Each kind of waiter needs its own signal: key_signal for wait_key_presses, the wake event
    // for a timed pause, and progress for a stepped gate.
    end_key_waits();
    shared_->running.store(false);
    shared_->wake.set();
    {
        std::lock_guard guard(shared_->progress_lock);  // so a stepped gate sees the flag
    }
    shared_->progress.notify_all();
    // Not joinable when the engine was never started or an earlier stop has already joined or
    // detached it.
    if (!thread_.joinable()) return;
    bool ended = false;
    {
        std::unique_lock guard(shared_->progress_lock);
        ended = shared_->progress.wait_for(guard, STOP_WAIT, [&] { return shared_->ended; });
    }
    if (ended) {
        // The flag is set at the thread's very end, so this join is brief.
        thread_.join();
    } else {
        thread_.detach();
    }
}

void OverlayService::set_ui_hwnd(platform::Hwnd hwnd) {
    std::lock_guard guard(shared_->lock);
    shared_->feed.panel = hwnd;
}

void OverlayService::update(const EngineFeed& feed) {
    {
        std::lock_guard guard(shared_->lock);
        // Assigns the base part alone, so the panel handle from set_ui_hwnd survives each update.
        static_cast<EngineFeed&>(shared_->feed) = feed;
    }
    shared_->wake.set();
}

std::string OverlayService::status() const {
    std::lock_guard guard(shared_->lock);
    return shared_->status;
}

// Takes the toggle press and leaves next and previous latched. Several presses between two calls
// count as one.
bool OverlayService::consume_hotkey() {
    std::lock_guard guard(shared_->lock);
    const bool pressed = shared_->key_pressed;
    shared_->key_pressed = false;
    return pressed;
}

std::optional<KeyPresses> OverlayService::wait_key_presses() {
    EngineShared& s = *shared_;
    std::unique_lock guard(s.lock);
    s.key_signal.wait(guard, [&] {
        return s.key_waits_ended || s.key_pressed || s.next_pressed || s.previous_pressed;
    });
    // The end wins over latched presses, which are then left untaken.
    if (s.key_waits_ended) return std::nullopt;
    const KeyPresses presses{s.key_pressed, s.next_pressed, s.previous_pressed};
    // Cleared under the same lock as the copy, so a press latched later is kept for the next call.
    s.key_pressed = s.next_pressed = s.previous_pressed = false;
    return presses;
}

void OverlayService::end_key_waits() {
    {
        std::lock_guard guard(shared_->lock);
        shared_->key_waits_ended = true;
    }
    shared_->key_signal.notify_all();
}

std::vector<RecentGame> OverlayService::recent_games() const {
    std::lock_guard guard(shared_->lock);
    return shared_->recent_games;
}

std::optional<FrontGame> OverlayService::game_in_front() const {
    std::lock_guard guard(shared_->lock);
    return shared_->front_game;
}

std::uint64_t OverlayService::passes() const {
    std::lock_guard guard(shared_->progress_lock);
    return shared_->passes;
}

std::uint64_t OverlayService::run_passes(std::uint64_t count) {
    std::unique_lock guard(shared_->progress_lock);
    if (!shared_->started) return shared_->passes;
    // Counted from the passes finished now: with 5 done and a count of 3, the wait lasts until 8.
    const std::uint64_t target = shared_->passes + count;
    if (shared_->pacing == Pacing::stepped) {
        // Starting from the larger number keeps permits that another caller has been given but the
        // engine has not used: 8 permitted, 5 done and a count of 3 give 11.
        shared_->permitted = std::max(shared_->permitted, shared_->passes) + count;
        shared_->progress.notify_all();
    }
    shared_->progress.wait(guard, [&] { return shared_->passes >= target || shared_->ended; });
    return shared_->passes;
}

std::chrono::microseconds OverlayService::last_pause() const {
    std::lock_guard guard(shared_->progress_lock);
    return shared_->last_pause;
}

platform::Hwnd OverlayService::crosshair_hwnd() const {
    std::lock_guard guard(shared_->progress_lock);
    return shared_->crosshair;
}

}  // namespace tintavo::overlay
