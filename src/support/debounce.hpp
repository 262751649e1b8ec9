// A debounced action: it runs on its own thread once requests stop, `quiet` after the latest
// request, but never later than `longest` after the first request it has not yet served, so a
// steady stream of requests cannot put it off for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace tintavo {

// When the action falls due, on any clock's time points.
class DebounceDeadline {
  public:
    using time_point = std::chrono::steady_clock::time_point;

    DebounceDeadline(std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
        : quiet_(quiet), longest_(longest) {}

    // A request at `now`; returns when the action is due.
    time_point request(time_point now) {
        if (!first_) first_ = now;
        return std::min(now + quiet_, *first_ + longest_);
    }
    // The action has begun: it serves every request made before this.
    void served() { first_.reset(); }

  private:
    std::chrono::milliseconds quiet_;
    std::chrono::milliseconds longest_;
    std::optional<time_point> first_;  // the first request not yet served
};

class Debouncer {
  public:
    // `action` returns false when it failed; it is then tried again `longest` later unless a
    // request or a cancel comes first. An action that throws has failed as well: its thread
    // hands the message to `failed` (standard error when there is none) and tries again.
    Debouncer(std::chrono::milliseconds quiet, std::chrono::milliseconds longest,
              std::function<bool()> action,
              std::function<void(std::string_view failure)> failed = nullptr);
    // A pending action does not run; one under way finishes first.
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Any thread.
    void request();
    // Stops a pending action (or retry) from running; one under way runs to its end. Returns
    // true when one was pending.
    bool cancel();

  private:
    void work();
    bool run_action();

    const std::chrono::milliseconds longest_;
    const std::function<bool()> action_;
    const std::function<void(std::string_view)> failed_;
    std::mutex lock_;  // guards everything below
    std::condition_variable wake_;
    DebounceDeadline deadline_;
    std::optional<DebounceDeadline::time_point> due_;  // absent: nothing pending
    unsigned cancels_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the fields above are made
};

}  // namespace tintavo
