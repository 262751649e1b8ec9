// Process helpers of the Win32 System: running a command with its output captured.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace tintavo::platform::win32 {

[[nodiscard]] std::optional<System::CommandResult> run_command(
    const std::vector<std::string>& arguments);

// One argument quoted the way CommandLineToArgvW and the C runtime split it again.
[[nodiscard]] std::wstring quote_argument(const std::wstring& argument);

}  // namespace tintavo::platform::win32
