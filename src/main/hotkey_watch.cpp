#include "main/hotkey_watch.hpp"

#include <exception>
#include <string>

#include "main/api.hpp"
#include "overlay/overlay_service.hpp"

namespace tintavo {

HotkeyWatch::HotkeyWatch(overlay::OverlayService& overlay, Api& api, AppLog& log)
    : overlay_(overlay), api_(api), log_(log), thread_([this] { run(); }) {}

void HotkeyWatch::stop() {
    overlay_.end_key_waits();
    if (thread_.joinable()) thread_.join();
}

void HotkeyWatch::run() noexcept {
    while (const auto presses = overlay_.wait_key_presses()) {
        // The edge of this thread: a press that fails is logged, and the next one still acts.
        try {
            api_.take_key_presses(*presses);
        } catch (const std::exception& failure) {
            log_.log(std::string("hotkey: ") + failure.what());
        } catch (...) {
            log_.log("hotkey: unexpected failure");
        }
    }
}

}  // namespace tintavo
