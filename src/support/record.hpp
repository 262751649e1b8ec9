// Records are JSON values that keep insertion order and keep integers apart from fractions,
// as the state file and the preset payload need. These helpers read them the way every
// module does: truthiness, merging, and lenient number/integer/text reads.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace tintavo {

using Record = nlohmann::ordered_json;

// Thrown when a value cannot be read as the kind asked for; the message is readable.
class ValueError : public Error {
  public:
    using Error::Error;
};

// The deepest nesting of arrays and objects any reader takes. Copies, merges and dumps of
// records recurse once per level, and Windows threads have 1 MB stacks.
inline constexpr int MAX_JSON_DEPTH = 64;

// Thrown by parse_json for text nested deeper than MAX_JSON_DEPTH.
class NestingError : public ValueError {
  public:
    NestingError();
};

// False for absent/null, false, 0, 0.0, "", [] and {}; true for everything else.
[[nodiscard]] bool truthy(const Record& value);
// Truthiness of key in an object; false when the object lacks it or is not an object.
[[nodiscard]] bool truthy_at(const Record& object, std::string_view key);
// The value of key in an object; null when the object lacks it or is not an object.
[[nodiscard]] const Record* value_at(const Record& object, std::string_view key);
// The value of key read with as_integer; nothing when it is absent, null or not readable as
// one (a stored value this release cannot read counts as not there).
[[nodiscard]] std::optional<long long> integer_at(const Record& object, std::string_view key);

// `over` merged over `base`: base's keys in base's order, each taking over's value where over
// has it, then over's other keys in over's order. A non-object `over` merges nothing.
[[nodiscard]] Record merged(const Record& base, const Record& over);

// A finite number, a boolean (1 or 0) or text holding a finite decimal number (surrounding
// white space allowed). Anything else throws ValueError: "nan", "inf" and text too large for a
// double ("1e400") as well, since one of them turns every product it meets into NaN.
[[nodiscard]] double as_number(const Record& value);
// Like as_number, but a fraction is cut toward zero.
[[nodiscard]] long long as_integer(const Record& value);
// Text as it is; a number in its JSON form; true/false as "True"/"False"; anything else as
// compact JSON.
[[nodiscard]] std::string as_text(const Record& value);

// The value of key in an object, or `fallback` when absent. A present value is read with
// as_number and throws when it cannot be.
[[nodiscard]] double number_or(const Record& object, std::string_view key, double fallback);

// Whether as_number would succeed.
[[nodiscard]] bool readable_as_number(const Record& value) noexcept;

// Parses JSON text that must be valid UTF-8 (a byte-order mark is refused), nested at most
// MAX_JSON_DEPTH deep. Throws ValueError (NestingError for the depth).
[[nodiscard]] Record parse_json(std::string_view text);

}  // namespace tintavo
