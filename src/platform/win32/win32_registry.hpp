// The real Registry of Windows (win32_registry.cpp), behind the seam of platform/registry.hpp.
#pragma once

#include <memory>

#include "platform/registry.hpp"

namespace tintavo::platform::win32 {

[[nodiscard]] std::unique_ptr<Registry> make_registry();

}  // namespace tintavo::platform::win32
