/*
 * Reads a call's positional values by index, either converting them or refusing them with
 * ValueError. The readers share one lookup, which gives a null pointer for an index past the end,
 * so a left-out argument yields a default instead of an error. They don't check the number of
 * arguments; that is a separate call.
 */
#include "main/arguments.hpp"

namespace tintavo {

namespace {

std::string count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

}  // namespace

void Arguments::expect(std::size_t least, std::size_t most) const {
    const std::size_t given = values_.size();
    if (given >= least && given <= most) return;
    // Equal bounds of 2 read "2 arguments"; bounds of 1 and 2 read "1 to 2 arguments".
    const std::string wanted =
        least == most ? count(least) : std::to_string(least) + " to " + count(most);
    throw ValueError(method_ + " takes " + wanted + ", not " + std::to_string(given) + ".");
}

const Record* Arguments::at(std::size_t index) const {
    return index < values_.size() ? &values_[index] : nullptr;
}

Record Arguments::object(std::size_t index, const char* name) const {
    const Record* value = at(index);
    if (!value || value->is_null()) return nullptr;
    if (!value->is_object()) throw ValueError(std::string(name) + " must be an object or null.");
    return *value;
}

bool Arguments::flag(std::size_t index) const {
    const Record* value = at(index);
    return value && truthy(*value);
}

std::string Arguments::text(std::size_t index, const char* name) const {
    const Record* value = at(index);
    if (!value || value->is_null()) return "";
    if (value->is_object() || value->is_array())
        throw ValueError(std::string(name) + " must be text.");
    return as_text(*value);
}

long long Arguments::integer(std::size_t index, const char* name) const {
    const Record* value = at(index);
    // Falsy values give 0 here, before the conversion could refuse them.
    if (!value || !truthy(*value)) return 0;
    try {
        return as_integer(*value);
    } catch (const ValueError&) {
        // Thrown anew so that the message names the parameter.
        throw ValueError(std::string(name) + " must be a whole number.");
    }
}

}  // namespace tintavo
