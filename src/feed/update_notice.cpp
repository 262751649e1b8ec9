/*
 * Polls the release feed from a background thread and keeps the newer build it finds, so that
 * other threads can read it under one mutex. The thread sleeps on a condition variable until its
 * next due time, a requested check or a stop, and runs the check with the mutex released, so
 * readers do not wait for the network. Stopping is final: the flag that ends the thread also bars
 * a later start.
 */
#include "feed/update_notice.hpp"

#include <exception>

namespace tintavo::feed {

namespace {

constexpr double CHECK_TIMEOUT_SECONDS = 4;

}  // namespace

UpdateNotice::UpdateNotice(Feed& feed, platform::Processes& processes, Log log, Timing timing)
    : feed_(feed), processes_(processes), log_(std::move(log)), timing_(timing) {}

UpdateNotice::~UpdateNotice() { stop(); }

void UpdateNotice::start() {
    std::lock_guard guard(lock_);
    // A second start does nothing while the thread is joinable.
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { run(); });
}

void UpdateNotice::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined after the mutex is released, because run must take it again to see stopping_. A stop
    // made on the checking thread itself, for instance from the log callback, skips the join,
    // since a thread cannot wait for its own end.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void UpdateNotice::channel_changed() {
    {
        std::lock_guard guard(lock_);
        newer_.reset();
        check_requested_ = true;
    }
    wake_.notify_all();
}

std::optional<Manifest> UpdateNotice::newer() const {
    std::lock_guard guard(lock_);
    return newer_;
}

void UpdateNotice::check_now() {
    auto fail = [this](const std::string& why) {
        if (log_) log_("update check: " + why);
    };
    const std::string base = feed_.feed_base();
    if (base.empty()) {
        // No feed is set up: nothing is out there to miss.
        std::lock_guard guard(lock_);
        newer_.reset();
        return;
    }
    if (!is_trusted_address(base)) return fail("the update feed must use https.");
    std::optional<Manifest> remote;
    try {
        remote = feed_.fetch_manifest(base, feed_.read_channel(), CHECK_TIMEOUT_SECONDS);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!remote) return fail("the update feed could not be read.");
    // What the updater would refuse is not offered.
    const bool offered = is_newer(remote, feed_.local_release()) &&
                         is_trusted_address(join_url(base, remote->url)) && !remote->sha256.empty();
    std::lock_guard guard(lock_);
    if (offered)
        newer_ = std::move(remote);
    else
        newer_.reset();
}

void UpdateNotice::run() {
    processes_.set_current_thread_name("TintavoUpdateCheck");
    auto next = std::chrono::steady_clock::now() + timing_.first_delay;
    std::unique_lock guard(lock_);
    while (!stopping_) {
        wake_.wait_until(guard, next, [this] { return stopping_ || check_requested_; });
        if (stopping_) break;
        // Cleared before the check, not after it, so a request that arrives while the check runs
        // is still set at the next wait and starts another one.
        check_requested_ = false;
        guard.unlock();
        try {
            check_now();
        } catch (const std::exception& e) {
            if (log_) log_(std::string("update check: ") + e.what());
        } catch (...) {
            if (log_) log_("update check: an unknown failure.");
        }
        guard.lock();
        next = std::chrono::steady_clock::now() + timing_.interval;
    }
}

}  // namespace tintavo::feed
