// The real Registry of Windows.
#pragma once

#include <memory>

#include "platform/registry.hpp"

namespace tintavo::platform::win32 {

[[nodiscard]] std::unique_ptr<Registry> make_registry();

}  // namespace tintavo::platform::win32
