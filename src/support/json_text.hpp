// The two text forms of records.
#pragma once

#include <string>

#include "support/record.hpp"

namespace tintavo {

// The form of files written for the user (state.json, the profiles backup): two-space
// indent, plain ASCII with \u escapes (surrogate pairs beyond the BMP), CR LF line ends and
// no line end after the last brace. Numbers in their shortest round-trip form (1.0, 0.1, 1e-05).
[[nodiscard]] std::string dump_user(const Record& value);

// One line: "," and ":" without spaces, plain ASCII with \u escapes.
[[nodiscard]] std::string dump_compact(const Record& value);

}  // namespace tintavo
