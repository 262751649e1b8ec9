// Unpacking the update archive (a ZIP file, read with minizip) into a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace tintavo::feed {

// A member's name as a path inside the target folder, '/'-separated: "\\" counts as a
// separator too, a drive, empty, "." and ".." parts are dropped, characters a Windows file
// name cannot hold become "_" and trailing dots and spaces of each part go. "" when nothing is
// left (the member is skipped).
[[nodiscard]] std::string confined_member_path(std::string_view name);

struct ArchiveLimits {
    std::size_t entries = 10000;
    std::uint64_t member_bytes = std::uint64_t{1} << 30;
    std::uint64_t total_bytes = std::uint64_t{1} << 30;
    // Room on the volumes the files go to; unknown when nothing.
    std::optional<std::uint64_t> free_bytes;
};

// Writes every member of the archive below `folder` (which exists), through the Files seam's
// files. The whole directory is checked before any file is written: too many entries, a
// member or a total above its limit or above the free room, or a link entry refuse the
// archive. Throws UpdateError.
void extract_zip(platform::Files& files, const std::filesystem::path& zip_path,
                 const std::filesystem::path& folder, const ArchiveLimits& limits = {});

}  // namespace tintavo::feed
