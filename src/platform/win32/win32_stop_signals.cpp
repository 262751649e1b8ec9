// On Windows a close request arrives as the window's WM_CLOSE, which the shell turns into its
// closing event; nothing else needs watching.
#include "platform/stop_signals.hpp"

namespace tintavo::platform {

namespace {

class Win32StopSignals final : public StopSignals {};

}  // namespace

std::unique_ptr<StopSignals> watch_stop_signals(std::function<void()>) {
    return std::make_unique<Win32StopSignals>();
}

}  // namespace tintavo::platform
