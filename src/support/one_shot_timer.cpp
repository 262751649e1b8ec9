/*
 * Runs an action on a separate thread after a delay; cancelled_ and fired_, both under one lock,
 * settle whether cancel() or the deadline came first.
 */
#include "support/one_shot_timer.hpp"

namespace tintavo {

OneShotTimer::OneShotTimer(std::chrono::milliseconds delay, std::function<void()> action) {
    thread_ = std::thread([this, delay, action = std::move(action)] {
        {
            std::unique_lock guard(lock_);
            const auto due = std::chrono::steady_clock::now() + delay;
            if (wake_.wait_until(guard, due, [this] { return cancelled_; })) return;
            fired_ = true;
        }
        // Runs with the lock released, so the action may itself call cancel() or fired().
        action();
    });
}

OneShotTimer::~OneShotTimer() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

bool OneShotTimer::cancel() {
    std::lock_guard guard(lock_);
    if (fired_) return false;
    cancelled_ = true;
    wake_.notify_all();
    return true;
}

bool OneShotTimer::fired() const {
    std::lock_guard guard(lock_);
    return fired_;
}

}  // namespace tintavo
