// A cancellable one-shot timer: runs an action once on its own thread after a delay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tintavo {

class OneShotTimer {
  public:
    // Starts counting at once.
    OneShotTimer(std::chrono::milliseconds delay, std::function<void()> action);
    // Cancels, then waits for the thread (and for an action that had already begun).
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Stops the action from running if it has not begun; an action under way runs to its end.
    // Returns true when the action was stopped in time.
    bool cancel();
    [[nodiscard]] bool fired() const;

  private:
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    bool fired_ = false;
    std::thread thread_;
};

}  // namespace tintavo
