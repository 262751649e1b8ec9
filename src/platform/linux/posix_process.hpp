// Process helpers of the POSIX backends: running a command and finding, signalling and ending
// this user's copies of a program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace tintavo::platform::posix {

[[nodiscard]] std::optional<Processes::CommandResult> run_command(
    const std::vector<std::string>& arguments);

// Processes of this real user (other than this one) whose executable is `program`.
[[nodiscard]] std::vector<int> processes_running(const std::filesystem::path& program);

// True while the process exists and has not exited (a zombie counts as gone).
[[nodiscard]] bool is_alive(int pid);

}  // namespace tintavo::platform::posix
