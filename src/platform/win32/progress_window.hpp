// The updater's progress window: a small window of its own with one line of text, a bar, and
// a Close button once the work is done. It runs its own message loop on a thread of its own,
// so the caller goes on with the work and only reports.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace tintavo::platform::win32 {

class ProgressWindow {
  public:
    // Opens the window centred on the primary screen.
    explicit ProgressWindow(const std::string& title);
    // Closes the window if `finish` was not called.
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Shows the text and the bar at `fraction` (none when it is below 0).
    void show(const std::string& text, double fraction);
    // Shows the last text and a Close button, and returns once the window is closed.
    void finish(const std::string& text);

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tintavo::platform::win32
