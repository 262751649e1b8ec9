// The update notice: the program's own look at the release feed, on a thread of its own, to
// tell the player when a newer build of their channel is out. It only reads the manifest; the
// updater, in its own process, is what downloads and swaps.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "feed/feed.hpp"
#include "platform/processes.hpp"

namespace tintavo::feed {

class UpdateNotice {
  public:
    struct Timing {
        std::chrono::milliseconds first_delay{std::chrono::seconds(10)};
        std::chrono::milliseconds interval{std::chrono::hours(6)};
    };
    using Log = std::function<void(const std::string& line)>;

    // `feed` must outlive the notice; `log` receives one line per failed check.
    UpdateNotice(Feed& feed, platform::Processes& processes, Log log, Timing timing);
    // Stops the thread (see `stop`).
    ~UpdateNotice();
    UpdateNotice(const UpdateNotice&) = delete;
    UpdateNotice& operator=(const UpdateNotice&) = delete;

    // Starts the thread: the first check after the first delay, then one every interval.
    void start();
    // Wakes the thread and waits for it; a check under way ends within the feed's time-out.
    void stop();
    // The channel changed: what was found no longer holds, and a check runs at once.
    void channel_changed();
    // One check on the calling thread. A failure keeps what an earlier check found.
    void check_now();

    // The newer build found by the last check, if any.
    [[nodiscard]] std::optional<Manifest> newer() const;

  private:
    void run();

    Feed& feed_;
    platform::Processes& processes_;
    Log log_;
    Timing timing_;

    mutable std::mutex lock_;  // guards what follows
    std::condition_variable wake_;
    std::optional<Manifest> newer_;
    bool stopping_ = false;
    bool check_requested_ = false;
    std::thread thread_;
};

}  // namespace tintavo::feed
