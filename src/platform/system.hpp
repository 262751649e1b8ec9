// The System seam, what is left of it: asking another copy of the program to close.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/window_name.hpp"

namespace tintavo::platform {

// Another program's process, held open (a process handle on Windows) while it is waited on.
class RunningProcess {
  public:
    virtual ~RunningProcess() = default;
    [[nodiscard]] virtual unsigned long id() const = 0;
    // Waits until the process has ended, at most `timeout` (WaitForSingleObject; POSIX polls).
    // True when it has ended.
    [[nodiscard]] virtual bool wait_for_exit(std::chrono::milliseconds timeout) = 0;
    // Force-ends it (TerminateProcess; SIGKILL). False when that was refused.
    virtual bool terminate() = 0;
};

class System {
  public:
    virtual ~System() = default;

    // Asks a running copy of `program` to close, so that it runs its closing handler. Windows:
    // WM_CLOSE posted to the top-level window of that class and title (FindWindowW), whose
    // process is opened first (GetWindowThreadProcessId, OpenProcess) so that its id stays its
    // own while it is waited on. POSIX: SIGTERM to this user's processes running `program`.
    // The processes asked; empty when nothing was asked.
    [[nodiscard]] virtual std::vector<std::unique_ptr<RunningProcess>> request_close(
        const WindowName& window, const std::filesystem::path& program) = 0;
};

}  // namespace tintavo::platform
