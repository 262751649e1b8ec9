// A clock on simulated time: sleeping advances it at once, so waits cost no real time.
//
// Thread safety: every member may be called from any thread; `on_sleep` is set before use.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "platform/clock.hpp"

namespace tintavo::platform::sim {

class SimClock final : public Clock {
  public:
    time_point now() override {
        std::lock_guard guard(lock_);
        return now_;
    }
    void sleep_for(std::chrono::microseconds duration) override {
        {
            std::lock_guard guard(lock_);
            now_ += duration;
            ++sleeps_;
        }
        if (on_sleep) on_sleep(duration);
    }
    void advance(std::chrono::microseconds duration) {
        std::lock_guard guard(lock_);
        now_ += duration;
    }
    [[nodiscard]] int sleeps() {
        std::lock_guard guard(lock_);
        return sleeps_;
    }

    // Runs after every sleep, on the sleeping thread.
    std::function<void(std::chrono::microseconds)> on_sleep;

  private:
    std::mutex lock_;
    time_point now_{std::chrono::hours(1)};
    int sleeps_ = 0;
};

}  // namespace tintavo::platform::sim
