// Lenient reads of the fields of stored records (native records and layout items): a value
// that is absent, null or not readable as an integer counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/record.hpp"

namespace tintavo::resolution {

[[nodiscard]] inline std::optional<long long> int_field(const Record& item, std::string_view key) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return std::nullopt;
    try {
        return as_integer(*it);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

// The field, or the fallback when it is absent or 0.
[[nodiscard]] inline long long nonzero_or(const Record& item, std::string_view key,
                                          long long fallback) {
    const std::optional<long long> v = int_field(item, key);
    return v && *v != 0 ? *v : fallback;
}

[[nodiscard]] inline long long int_or(const Record& item, std::string_view key,
                                      long long fallback) {
    return int_field(item, key).value_or(fallback);
}

// A text field; "" when absent or not a text.
[[nodiscard]] inline std::string text_field(const Record& item, std::string_view key) {
    if (!item.is_object()) return {};
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

[[nodiscard]] inline std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace tintavo::resolution
