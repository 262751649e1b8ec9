// UTF-8 <-> UTF-16 for the W functions of the Win32 API.
#pragma once

#include <string>
#include <string_view>

#include "support/utf.hpp"

namespace tintavo::platform::win32 {

inline std::wstring widen(std::string_view utf8) {
    const std::u16string u16 = utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

inline std::string narrow(std::wstring_view wide) {
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace tintavo::platform::win32
