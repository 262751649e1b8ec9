// Addresses of the feed: scheme tests, file: addresses as paths, and opening either kind.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace tintavo::feed {

// Whether the address begins with `prefix` in any letter case.
[[nodiscard]] bool starts_with_nocase(std::string_view address, std::string_view prefix);
// The text with ASCII letters in lower case.
[[nodiscard]] std::string lower_ascii(std::string text);
// https://, http:// or file: in any letter case.
[[nodiscard]] bool is_absolute_address(std::string_view address);

// The local path a file: address names: percent escapes decoded, "file://localhost/" and
// "file:///" reduced to the path, a drive ("/C:/", "/C|/", also "file://C:/") kept as a drive,
// and any other host kept as a network share ("//host/share/...").
[[nodiscard]] std::filesystem::path file_address_path(std::string_view address);

// Opens an address for reading: file: from disk, anything else through `http` with
// "User-Agent: Tintavo". A status outside 200..299 fails. Throws platform::HttpError for
// network failures and UpdateError for the rest.
[[nodiscard]] std::unique_ptr<platform::HttpResponse> open_address(
    platform::Http& http, std::string_view address, std::chrono::milliseconds timeout);

}  // namespace tintavo::feed
