// The real WindowCalls of Windows.
#pragma once

#include <memory>

#include "platform/window_calls.hpp"

namespace tintavo::platform::win32 {

[[nodiscard]] std::unique_ptr<WindowCalls> make_window_calls();

}  // namespace tintavo::platform::win32
