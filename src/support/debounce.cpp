#include "support/debounce.hpp"

#include <cstdio>
#include <exception>
#include <string>

namespace tintavo {

Debouncer::Debouncer(std::chrono::milliseconds quiet, std::chrono::milliseconds longest,
                     std::function<bool()> action,
                     std::function<void(std::string_view failure)> failed)
    : longest_(longest),
      action_(std::move(action)),
      failed_(std::move(failed)),
      deadline_(quiet, longest),
      thread_([this] { work(); }) {}

Debouncer::~Debouncer() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        due_.reset();
    }
    wake_.notify_all();
    thread_.join();
}

void Debouncer::request() {
    {
        std::lock_guard guard(lock_);
        due_ = deadline_.request(std::chrono::steady_clock::now());
    }
    wake_.notify_all();
}

bool Debouncer::cancel() {
    std::lock_guard guard(lock_);
    const bool pending = due_.has_value();
    due_.reset();
    ++cancels_;
    deadline_.served();
    return pending;
}

void Debouncer::work() {
    std::unique_lock guard(lock_);
    for (;;) {
        if (stopping_) return;
        if (!due_) {
            wake_.wait(guard);
            continue;
        }
        const auto due = *due_;
        if (std::chrono::steady_clock::now() < due) {
            // Woken early by a request or a cancel, the loop looks at the new due time.
            wake_.wait_until(guard, due);
            continue;
        }
        due_.reset();
        deadline_.served();
        const unsigned cancels = cancels_;
        guard.unlock();
        const bool done = run_action();
        guard.lock();
        // A request while it ran has its own due time; a cancel while it ran stops the retry.
        if (!done && !due_ && cancels == cancels_)
            due_ = std::chrono::steady_clock::now() + longest_;
    }
}

// The edge of the debouncer's thread: nothing the action throws may end the program.
bool Debouncer::run_action() {
    std::string failure;
    try {
        return action_();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (failed_) {
        try {
            failed_(failure);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "debounce: %s (reporting it failed: %s)\n", failure.c_str(),
                         e.what());
        }
    } else {
        std::fprintf(stderr, "debounce: %s\n", failure.c_str());
    }
    return false;
}

}  // namespace tintavo
