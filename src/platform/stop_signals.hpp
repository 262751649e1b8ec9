// Requests from outside to close the program the way its window's close button would. On
// POSIX these are SIGTERM and SIGINT (the updater and the terminal send them); on Windows the
// window's own WM_CLOSE carries the request, so there is nothing more to watch.
#pragma once

#include <functional>
#include <memory>

namespace tintavo::platform {

// Watches while it lives; the previous signal handling comes back when it goes.
class StopSignals {
  public:
    virtual ~StopSignals() = default;
};

// `on_request` runs on a thread of the watcher, once for every request.
[[nodiscard]] std::unique_ptr<StopSignals> watch_stop_signals(std::function<void()> on_request);

}  // namespace tintavo::platform
