// The program's own hotkeys: a thread that acts on each press the engine sees at once (the
// toggle flips the engine, next and previous step the look), whether or not a page polls.
#pragma once

#include <thread>

#include "main/app_log.hpp"

namespace tintavo {

class Api;
namespace overlay {
class OverlayService;
}

class HotkeyWatch {
  public:
    // Starts the thread; everything must outlive the watch.
    HotkeyWatch(overlay::OverlayService& overlay, Api& api, AppLog& log);
    ~HotkeyWatch() { stop(); }
    HotkeyWatch(const HotkeyWatch&) = delete;
    HotkeyWatch& operator=(const HotkeyWatch&) = delete;

    // Ends the watch; a press being acted on is finished first. Later presses do nothing.
    void stop();

  private:
    void run() noexcept;

    overlay::OverlayService& overlay_;
    Api& api_;
    AppLog& log_;
    std::thread thread_;  // last: it runs on the members above
};

}  // namespace tintavo
