/*
 * Answers the Magnifier calls from a few flags and records each one except present with its
 * thread. One mutex guards all state, and two condition variables link the threads: called_ wakes
 * those waiting for a call, released_ those blocked in initialize. log does not lock, so its
 * callers must hold the mutex.
 */
#include "platform/sim/sim_magnifier.hpp"

namespace tintavo::platform::sim {

void SimMagnifier::set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void SimMagnifier::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void SimMagnifier::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::vector<SimMagnifier::Call> SimMagnifier::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::optional<MagColorEffect> SimMagnifier::effect() const {
    std::lock_guard lock(mutex_);
    return effect_;
}

void SimMagnifier::wait_for_calls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    called_.wait(lock, [&] { return calls_.size() >= count; });
}

void SimMagnifier::log(std::string name) {
    calls_.push_back({std::move(name), std::this_thread::get_id()});
    called_.notify_all();
}

bool SimMagnifier::present() {
    std::lock_guard lock(mutex_);
    return available_;
}

bool SimMagnifier::initialize() {
    std::unique_lock lock(mutex_);
    log("MagInitialize");
    // The call is recorded before this wait, and waiting gives up the mutex, so another thread can
    // see the hanging call and then release it.
    released_.wait(lock, [this] { return !held_; });
    return available_;
}

bool SimMagnifier::set_fullscreen_color_effect(const MagColorEffect& effect) {
    std::lock_guard lock(mutex_);
    log("MagSetFullscreenColorEffect");
    if (!available_) return false;
    effect_ = effect;
    return true;
}

bool SimMagnifier::uninitialize() {
    std::lock_guard lock(mutex_);
    log("MagUninitialize");
    return available_;
}

}  // namespace tintavo::platform::sim
