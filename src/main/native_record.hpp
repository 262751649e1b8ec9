// Whether a stored native record (the saved own mode of a stretched monitor) can be used for
// a restore: null (nothing saved), or a record whose sizes and rates read as integers.
// state.json is outside input; a record it spoils must not fail every start and close.
#pragma once

#include <string>

#include "resolution/resolution.hpp"
#include "support/record.hpp"

namespace tintavo {

[[nodiscard]] bool usable_native_record(const Record& native);

// restore_saved with a native record it can read: one that is not usable, or that fails to
// read on the way, counts as nothing saved.
[[nodiscard]] resolution::RestoreResult restore_saved_safely(
    resolution::ResolutionSwitcher& switcher, const Record& native, const std::string& active);

}  // namespace tintavo
