// The temporary folder as every POSIX backend names it: TMPDIR's (std::filesystem's rule),
// else /tmp.
#pragma once

#include <filesystem>

namespace tintavo::platform::posix {

[[nodiscard]] std::filesystem::path temp_folder();

}  // namespace tintavo::platform::posix
