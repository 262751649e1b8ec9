// UTF-8 text helpers: code-point lengths and cuts, white-space trimming, UTF-16 and paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tintavo {

// Number of code points in UTF-8 text (a stray byte counts as one).
[[nodiscard]] std::size_t code_points(std::string_view utf8);
// The first `count` code points.
[[nodiscard]] std::string first_code_points(std::string_view utf8, std::size_t count);
// Text without the Unicode white space at either end.
[[nodiscard]] std::string trim_space(std::string_view utf8);
// Text fit to show as a name: control characters (C0, DEL, C1) removed, and the bidirectional
// formatting marks (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) removed from
// the white space and marks at either end, so a name cannot turn the text after it around.
// Marks inside the text and white space stay.
[[nodiscard]] std::string clean_name_text(std::string_view utf8);

// The UTF-8 text of a file a user may have saved from an editor: a UTF-8 byte-order mark is
// dropped, UTF-16 with its byte-order mark (little or big end first) is converted, anything
// else is returned as it is. Nothing for UTF-16 of an odd length or with a lone surrogate.
[[nodiscard]] std::optional<std::string> text_from_file_bytes(std::string_view bytes);

[[nodiscard]] std::u16string utf8_to_utf16(std::string_view utf8);
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view utf16);

// Paths are carried as UTF-8 text outside the platform layer.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view utf8);
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace tintavo
