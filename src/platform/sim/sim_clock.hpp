// A clock on simulated time: sleeping advances it at once, so waits cost no real time.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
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
        std::lock_guard guard(lock_);
        now_ += duration;
    }

  private:
    std::mutex lock_;
    time_point now_{std::chrono::hours(1)};
};

}  // namespace tintavo::platform::sim
