// The temporary folder as every Win32 backend names it (GetTempPathW).
#pragma once

#include <filesystem>

namespace tintavo::platform::win32 {

[[nodiscard]] std::filesystem::path temp_folder();

}  // namespace tintavo::platform::win32
