// GameModes: the stretched mode of a bound game. When a bound game with a mode first comes to
// the front (as the engine last saw it), the chosen monitor switches to that mode; when that
// game's process has ended (watched by its process, about once a second) the monitor's own
// mode returns. Alt-tab away and back changes nothing, and a mode chosen in the panel while a
// game's mode is in force takes over: that game's end then restores nothing. Failures are
// logged and said once through the bridge's `poll`; a failed restore is tried again every
// second. One background thread checks four times a second.
//
// Thread safety: `check` runs on the thread (or, in tests, on the caller's); `request_stop`
// may come from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows.hpp"

namespace tintavo {

class Api;
class Store;
namespace overlay {
class OverlayService;
}

class GameModes {
  public:
    struct Parts {
        Store& store;
        overlay::OverlayService& overlay;
        platform::Windows& windows;
        Api& api;
    };

    static constexpr std::chrono::milliseconds CHECK_PAUSE{250};
    static constexpr std::chrono::milliseconds EXIT_CHECK{1000};

    // Everything must outlive the object.
    explicit GameModes(Parts parts);
    // Stops the thread and waits for it.
    ~GameModes();
    GameModes(const GameModes&) = delete;
    GameModes& operator=(const GameModes&) = delete;

    void start();
    // No switch starts after this; the thread ends at its next check. Never waits, so the
    // closing handler cannot wait on a switch that waits for the window's thread.
    void request_stop();

    // One check of the watched game and of the game in front; `now` paces the exit checks.
    void check(std::chrono::steady_clock::time_point now);

    // The process whose end restores the monitor's own mode; 0 when none is watched.
    [[nodiscard]] unsigned long watched_process() const;

  private:
    void check_exit(std::chrono::steady_clock::time_point now);
    void check_front(std::chrono::steady_clock::time_point now);
    [[nodiscard]] bool handled(unsigned long id) const;

    Parts parts_;
    std::thread thread_;
    mutable std::mutex lock_;  // guards stopping_ and watched_id_
    std::condition_variable wake_;
    bool stopping_ = false;
    unsigned long watched_id_ = 0;

    // The checking thread's own.
    std::unique_ptr<platform::RunningProcess> watched_;
    std::string watched_name_;
    std::uint64_t choices_at_switch_ = 0;
    std::chrono::steady_clock::time_point next_exit_check_{};
    bool restore_failing_ = false;
    platform::Hwnd front_ = 0;  // the game window last seen in front; 0: none
    // The processes whose mode was applied (or tried): only a process's first time in front
    // switches.
    std::deque<unsigned long> handled_;
};

}  // namespace tintavo
