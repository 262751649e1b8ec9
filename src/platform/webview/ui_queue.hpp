// Work handed to the UI thread from any thread: a locked queue and a wake message. The UI
// thread runs what is queued when the wake message arrives; once the window is gone the queue
// refuses new work and drops what it still holds, so nothing runs on a dead window.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tintavo::platform::webview {

class UiQueue {
  public:
    // `wake` posts the wake message from any thread; false when it cannot be posted.
    explicit UiQueue(std::function<bool()> wake) : wake_(std::move(wake)) {}

    // False when the window is gone or the wake message cannot be posted (then the work is
    // not run).
    [[nodiscard]] bool post(std::function<void()> work);

    // UI thread, on the wake message: runs the work queued so far, in the order it came.
    // Work that a task posts runs at the next wake.
    void run_pending();

    // UI thread, as the window goes: refuses new work and drops what is queued, unrun.
    void close();

    [[nodiscard]] bool closed() const;

  private:
    std::function<bool()> wake_;
    mutable std::mutex lock_;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> tasks_;
    std::uint64_t next_ = 0;
    bool closed_ = false;
};

}  // namespace tintavo::platform::webview
