// The reset of a full-screen colour effect that an earlier build may have left in force.
#pragma once

#include <chrono>
#include <string>

#include "platform/magnifier.hpp"

namespace tintavo::overlay {

inline constexpr std::chrono::milliseconds RESET_WAIT{2000};

// On a thread of its own: MagInitialize, and when it succeeds the identity effect and
// MagUninitialize; a refused call is ignored. Waits for that thread at most `limit`; a reset
// that hangs is left to finish on its own. True when it finished in time; then `failure`, when
// given, receives what the reset threw (empty when nothing). The magnifier must outlive a
// reset that hangs.
bool reset_full_screen_color(platform::Magnifier& magnifier,
                             std::chrono::milliseconds limit = RESET_WAIT,
                             std::string* failure = nullptr);

}  // namespace tintavo::overlay
