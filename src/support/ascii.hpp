// ASCII rules that addresses, colours and escapes share: the value of a hexadecimal digit and
// a prefix test that ignores case (never the locale's, as URL schemes and hosts are ASCII).
#pragma once

#include <cstddef>
#include <string_view>

namespace tintavo {

// 0 to 15 for 0-9, a-f and A-F; -1 for anything else.
[[nodiscard]] constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[nodiscard]] constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr bool starts_with_ignoring_case(std::string_view text,
                                                       std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    return true;
}

}  // namespace tintavo
