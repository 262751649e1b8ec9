// The real backends of the platform this program was built for: one factory per seam.
#pragma once

#include <memory>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"

namespace tintavo::platform {

[[nodiscard]] std::unique_ptr<Files> make_native_files();
[[nodiscard]] std::unique_ptr<Processes> make_native_processes();
[[nodiscard]] std::unique_ptr<Environment> make_native_environment();

// Closing another copy of the program, until it joins the window seam.
[[nodiscard]] std::unique_ptr<System> make_native_system();

}  // namespace tintavo::platform
