/*
 * Reads JSON values leniently and parses the text they come from. Lookups by key go through
 * value_at, and the other reads by key hand what it finds to truthy, as_number or as_integer.
 * as_integer relies on as_number for values not stored as integers, so text and booleans follow
 * the same rules in both. A value that cannot be read raises ValueError, which integer_at and
 * readable_as_number turn into an empty or false result.
 */
#include "support/record.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/json_text.hpp"

namespace tintavo {

bool truthy(const Record& value) {
    switch (value.type()) {
        case Record::value_t::null:
        case Record::value_t::discarded:
            return false;
        case Record::value_t::boolean:
            return value.get<bool>();
        case Record::value_t::number_integer:
            return value.get<long long>() != 0;
        case Record::value_t::number_unsigned:
            return value.get<unsigned long long>() != 0;
        case Record::value_t::number_float:
            // -0.0 equals 0.0 and is false; NaN, possible in a record built in code, is true.
            return value.get<double>() != 0.0;
        case Record::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Record::value_t::array:
        case Record::value_t::object:
        case Record::value_t::binary:
            return !value.empty();
    }
    return false;
}

bool truthy_at(const Record& object, std::string_view key) {
    const Record* value = value_at(object, key);
    return value && truthy(*value);
}

// The pointer leads into `object` itself, so it holds only while that object lives and is not
// changed: adding a key can move the stored values. A key holding null gives a pointer to that
// null, not nullptr.
const Record* value_at(const Record& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<long long> integer_at(const Record& object, std::string_view key) {
    const Record* value = value_at(object, key);
    if (!value || value->is_null()) return std::nullopt;
    try {
        return as_integer(*value);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

Record merged(const Record& base, const Record& over) {
    Record out = base.is_object() ? base : Record::object();
    if (!over.is_object()) return out;
    // Assigning through [] overwrites a key in its place or appends a new one, which gives the
    // order: {a:1, b:2} with {c:3, a:4} becomes {a:4, b:2, c:3}. Nested objects are replaced
    // whole, not merged.
    for (auto it = over.begin(); it != over.end(); ++it) out[it.key()] = it.value();
    return out;
}

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool parse_decimal(std::string_view text, double& out) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;
    std::string body(text);
    // strtod also takes hexadecimal floats, which a decimal reading must refuse.
    std::string lowered;
    for (char c : body) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.find('x') != std::string::npos) return false;
    std::string_view unsigned_part = lowered;
    if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-'))
        unsigned_part.remove_prefix(1);
    // Letters other than e end the reading here, so "nan" and "inf" never reach strtod, which
    // would accept them.
    for (char c : unsigned_part) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == '+' ||
              c == '-'))
            return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(body.c_str(), &end);
    // The filter lets through shapes such as "1.2.3" or "1e"; strtod stops early on them and `end`
    // falls short of the text. An overflow such as "1e400" comes back infinite and fails the
    // second test.
    if (end != body.c_str() + body.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

bool readable_as_number(const Record& value) noexcept {
    try {
        (void)as_number(value);
        return true;
    } catch (const ValueError&) {
        return false;
    }
}

double as_number(const Record& value) {
    switch (value.type()) {
        case Record::value_t::boolean:
            return value.get<bool>() ? 1.0 : 0.0;
        case Record::value_t::number_integer:
            return static_cast<double>(value.get<long long>());
        case Record::value_t::number_unsigned:
            return static_cast<double>(value.get<unsigned long long>());
        case Record::value_t::number_float: {
            // The parser refuses such numbers, but a record may be built in code.
            const double number = value.get<double>();
            if (!std::isfinite(number)) throw ValueError("expected a finite number");
            return number;
        }
        case Record::value_t::string: {
            double out = 0;
            if (parse_decimal(value.get_ref<const std::string&>(), out)) return out;
            throw ValueError("could not convert text to a number: " + dump_compact(value));
        }
        default:
            throw ValueError("expected a number, got " + dump_compact(value));
    }
}

long long as_integer(const Record& value) {
    // Stored integers skip the detour through double, which would round past 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            throw ValueError("integer too large: " + dump_compact(value));
        return static_cast<long long>(u);
    }
    const double number = as_number(value);
    if (!std::isfinite(number))
        throw ValueError("cannot convert to an integer: " + dump_compact(value));
    const double cut = std::trunc(number);
    // The literal is 2^63 as a double, one above the largest long long, so the upper side refuses
    // it, while -2^63 itself fits and passes. Without the test the cast would be undefined.
    if (cut >= 9.2233720368547758e18 || cut < -9.2233720368547758e18)
        throw ValueError("integer too large: " + dump_compact(value));
    return static_cast<long long>(cut);
}

std::string as_text(const Record& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return dump_compact(value);
}

// Only a missing key or a non-object gives the fallback: a key holding null reaches as_number and
// throws, whereas integer_at treats null as absent.
double number_or(const Record& object, std::string_view key, double fallback) {
    const Record* value = value_at(object, key);
    return value ? as_number(*value) : fallback;
}

NestingError::NestingError()
    : ValueError("The JSON text is nested more than " + std::to_string(MAX_JSON_DEPTH) +
                 " levels deep.") {}

Record parse_json(std::string_view text) {
    // The library would skip the mark silently, so it is refused before parsing.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        throw ValueError("Unexpected UTF-8 byte-order mark");
    // The parser itself keeps its stack on the heap; the limit is for what is done with the
    // value afterwards. A container opens with the count of those already open as its depth.
    const Record::parser_callback_t within_depth = [](int depth, Record::parse_event_t event,
                                                      Record&) {
        // The outermost container arrives with depth 0, so 64 nested containers pass (depths 0 to
        // 63) and the 65th throws.
        if (depth >= MAX_JSON_DEPTH && (event == Record::parse_event_t::object_start ||
                                        event == Record::parse_event_t::array_start))
            throw NestingError();
        return true;
    };
    try {
        return Record::parse(text.begin(), text.end(), within_depth, true, false);
    } catch (const Record::exception& e) {
        // NestingError is not a library exception, so it passes this catch and keeps its type.
        throw ValueError(e.what());
    }
}

}  // namespace tintavo
