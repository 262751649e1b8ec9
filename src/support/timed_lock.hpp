// A lock whose taking may wait a bounded time, made of a mutex, a condition variable and a busy
// flag. It does what std::timed_mutex does; GCC 12 builds that one's bounded wait on
// pthread_mutex_clocklock, which the thread sanitizer does not follow, so every bounded wait
// showed as an unlock of an unlocked mutex and hid real reports.
//
// Thread safety: any thread; a holder must not take it again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tintavo {

class TimedLock {
  public:
    void lock() {
        std::unique_lock guard(lock_);
        free_.wait(guard, [this] { return !busy_; });
        busy_ = true;
    }
    template <class Rep, class Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> at_most) {
        std::unique_lock guard(lock_);
        if (!free_.wait_for(guard, at_most, [this] { return !busy_; })) return false;
        busy_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(lock_);
            busy_ = false;
        }
        free_.notify_one();
    }

  private:
    std::mutex lock_;
    std::condition_variable free_;
    bool busy_ = false;
};

}  // namespace tintavo
