// Unpacking the update archive (a ZIP file, read with minizip) into a folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tintavo::feed {

// A member's name as a path inside the target folder, '/'-separated: "\\" counts as a
// separator too, a drive, empty, "." and ".." parts are dropped, characters a Windows file
// name cannot hold become "_" and trailing dots and spaces of each part go. "" when nothing is
// left (the member is skipped).
[[nodiscard]] std::string confined_member_path(std::string_view name);

// Writes every member of the archive below `folder` (which exists). Throws UpdateError.
void extract_zip(const std::filesystem::path& zip_path, const std::filesystem::path& folder);

}  // namespace tintavo::feed
