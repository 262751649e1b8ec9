/*
 * Implements folder creation, removal, listing and copying over std::filesystem, with failures
 * reported through error codes and return values. The copy leans on the derived class for making
 * each folder and copying each file.
 */
#include "platform/portable/portable_files.hpp"

#include <system_error>

namespace tintavo::platform {

bool PortableFiles::create_folders(const std::filesystem::path& folder) {
    // The answer rests on what is there afterwards, so a folder that already existed counts as
    // success.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

// A path that was already missing gives true, since removing nothing is no error.
bool PortableFiles::remove_all(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    // A link left behind counts as something left, whatever it points at.
    return !ec && !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Gives bare names, not full paths; a folder that cannot be opened gives an empty list.
std::vector<std::filesystem::path> PortableFiles::folder_entries(
    const std::filesystem::path& folder) const {
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename());
    return names;
}

bool PortableFiles::copy_folder(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    // An existing target is refused, so a copy never merges into a folder.
    if (!is_folder(from) || !create_new_folder(to)) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
        const auto target = to / entry.path().filename();
        const auto status = entry.symlink_status(ec);
        if (ec) return false;
        bool ok = false;
        if (std::filesystem::is_directory(status)) {
            ok = copy_folder(entry.path(), target);
        } else if (std::filesystem::is_regular_file(status)) {
            ok = copy_file_keeping_times(entry.path(), target);
        } else if (std::filesystem::is_symlink(status)) {
            std::filesystem::copy_symlink(entry.path(), target, ec);
            ok = !ec;
        }
        if (!ok) return false;
    }
    return !ec;
}

}  // namespace tintavo::platform
