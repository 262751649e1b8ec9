// The release this program was built as, used when the install folder's version.json gives
// none.
#pragma once

#include <string_view>

namespace tintavo {

inline constexpr std::string_view APP_NAME = "Tintavo";
inline constexpr std::string_view VERSION = "1.0.7";
inline constexpr long long BUILD = 7;

}  // namespace tintavo
