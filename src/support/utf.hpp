// UTF-8 text helpers: code-point lengths and cuts, white-space trimming, UTF-16 and paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tintavo {

// Number of code points in UTF-8 text (a stray byte counts as one).
[[nodiscard]] std::size_t code_points(std::string_view utf8);
// The first `count` code points.
[[nodiscard]] std::string first_code_points(std::string_view utf8, std::size_t count);
// Text without the Unicode white space at either end.
[[nodiscard]] std::string trim_space(std::string_view utf8);

[[nodiscard]] std::u16string utf8_to_utf16(std::string_view utf8);
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view utf16);

// Paths are carried as UTF-8 text outside the platform layer.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view utf8);
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace tintavo
