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

// Processes of this real user (other than this one) whose executable is `program`.
[[nodiscard]] std::vector<int> processes_running(const std::filesystem::path& program);

// True while the process exists and has not exited (a zombie counts as gone).
[[nodiscard]] bool is_alive(int pid);

// The process of that id, waited on by polling and ended with SIGKILL.
[[nodiscard]] std::unique_ptr<RunningProcess> running_process(int pid);

}  // namespace tintavo::platform::posix
