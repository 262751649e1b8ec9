#include "support/json_text.hpp"

namespace tintavo {

namespace {
// Text that is not valid UTF-8 is written with U+FFFD rather than failing the whole save.
constexpr auto INVALID_UTF8 = Record::error_handler_t::replace;
}  // namespace

std::string dump_user(const Record& value) {
    const std::string lf = value.dump(2, ' ', true, INVALID_UTF8);
    std::string out;
    out.reserve(lf.size() + lf.size() / 16);
    // Every line end of the indented form is structural: newlines inside strings are escaped.
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string dump_compact(const Record& value) { return value.dump(-1, ' ', true, INVALID_UTF8); }

}  // namespace tintavo
