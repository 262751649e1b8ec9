// The real Windows implementations of the display seams (Windows build only). The Linux build
// runs the same modules on the simulated desktop instead.
#pragma once

#include <memory>

#include "platform/desktop.hpp"
#include "platform/display_config.hpp"
#include "platform/nv_driver.hpp"

namespace tintavo::platform::win32 {

[[nodiscard]] std::unique_ptr<Desktop> make_desktop();
[[nodiscard]] std::unique_ptr<DisplayConfig> make_display_config();
[[nodiscard]] std::unique_ptr<NvDriver> make_nv_driver();

}  // namespace tintavo::platform::win32
