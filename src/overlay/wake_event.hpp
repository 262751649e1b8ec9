// An event that only shortens a wait: set from any thread, waited on with a time-out and
// cleared by the one thread that waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tintavo::overlay {

class WakeEvent {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        signal_.notify_all();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    // Returns at once when set, else when set or after `limit`; true when it was set.
    bool wait_for(std::chrono::microseconds limit) {
        std::unique_lock lock(mutex_);
        return signal_.wait_for(lock, limit, [this] { return set_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool set_ = false;
};

}  // namespace tintavo::overlay
