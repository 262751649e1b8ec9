// Base64 (standard alphabet) read leniently, as pasted or embedded text often needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tintavo {

// Decodes standard Base64. Characters outside the alphabet are skipped; a complete padding
// ends the input (anything after it is ignored). Nothing when the data does not end on a
// whole group (a lone trailing character or missing padding).
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

// Standard Base64 with padding.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

}  // namespace tintavo
