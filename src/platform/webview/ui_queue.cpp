#include "platform/webview/ui_queue.hpp"

#include <algorithm>

namespace tintavo::platform::webview {

bool UiQueue::post(std::function<void()> work) {
    std::uint64_t number = 0;
    {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        number = next_++;
        tasks_.emplace_back(number, std::move(work));
    }
    if (wake_()) return true;
    // Without its wake message the work would wait for someone else's; take it back, unless
    // another wake has run it already.
    std::function<void()> taken;
    std::lock_guard guard(lock_);
    const auto at = std::find_if(tasks_.begin(), tasks_.end(),
                                 [number](const auto& task) { return task.first == number; });
    if (at == tasks_.end()) return true;
    taken = std::move(at->second);
    tasks_.erase(at);
    return false;
}

void UiQueue::run_pending() {
    std::deque<std::pair<std::uint64_t, std::function<void()>>> batch;
    {
        std::lock_guard guard(lock_);
        batch.swap(tasks_);
    }
    while (!batch.empty()) {
        auto work = std::move(batch.front().second);
        batch.pop_front();
        // The window may go while a task runs (a close among them): the rest is dropped.
        if (closed()) return;
        work();
    }
}

void UiQueue::close() {
    std::deque<std::pair<std::uint64_t, std::function<void()>>> dropped;
    std::lock_guard guard(lock_);
    closed_ = true;
    dropped.swap(tasks_);
}

bool UiQueue::closed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

}  // namespace tintavo::platform::webview
