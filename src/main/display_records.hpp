// The bridge's forms of the monitor list and the mode list, as get_state answers them.
#pragma once

#include <vector>

#include "displays/displays.hpp"
#include "resolution/resolution.hpp"
#include "support/record.hpp"

namespace tintavo {

// id, label, primary, x, y, width, height, in that order.
[[nodiscard]] Record monitor_record(const displays::Monitor& monitor);
[[nodiscard]] Record monitor_list_record(const std::vector<displays::Monitor>& monitors);

// {"modes": [{id, name, detail, width, height, available, active}]}.
[[nodiscard]] Record mode_list_record(const std::vector<resolution::ModeChoice>& modes);

}  // namespace tintavo
