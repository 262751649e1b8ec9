// Process helpers of the POSIX backends: running a command, and finding, waiting on and ending
// this user's copies of a program.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"
#include "platform/windows.hpp"

namespace tintavo::platform::posix {

[[nodiscard]] std::optional<Processes::CommandResult> run_command(
    const std::vector<std::string>& arguments);

// Starts the program in a session of its own, as a grandchild that init adopts (no zombie is
// left), with every descriptor closed but the standard ones, which name /dev/null. False when
// it could not be started.
[[nodiscard]] bool start_detached(const std::vector<std::string>& arguments);

// The first executable of that name in the folders of PATH.
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Processes of this real user (other than this one) whose executable is `program`.
[[nodiscard]] std::vector<int> processes_running(const std::filesystem::path& program);

// True while the process exists and has not exited (a zombie counts as gone).
[[nodiscard]] bool is_alive(int pid);

// The process of that id, waited on by polling and ended with SIGKILL.
[[nodiscard]] std::unique_ptr<RunningProcess> running_process(int pid);

}  // namespace tintavo::platform::posix
