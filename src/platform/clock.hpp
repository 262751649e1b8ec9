// The Clock seam: a monotonic clock and a sleep, so waits can run on simulated time.
#pragma once

#include <chrono>
#include <thread>

namespace tintavo::platform {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    [[nodiscard]] virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::microseconds duration) = 0;
};

// The machine's steady clock.
class SteadyClock final : public Clock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace tintavo::platform
