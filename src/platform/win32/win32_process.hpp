// Process helpers of the Win32 backends: running a command with its output captured.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace tintavo::platform::win32 {

[[nodiscard]] std::optional<Processes::CommandResult> run_command(
    const std::vector<std::string>& arguments);

// Starts the program detached (no inherited handle, no console) and lets go of it.
[[nodiscard]] bool start_detached(const std::vector<std::string>& arguments);

// One argument quoted the way CommandLineToArgvW and the C runtime split it again.
[[nodiscard]] std::wstring quote_argument(const std::wstring& argument);

}  // namespace tintavo::platform::win32
