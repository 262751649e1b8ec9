// The Files calls that behave alike on every platform, written once over std::filesystem; each
// backend derives its Files from this and adds the calls that differ.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/files.hpp"

namespace tintavo::platform {

class PortableFiles : public Files {
  public:
    bool create_folders(const std::filesystem::path& folder) override;
    bool remove_all(const std::filesystem::path& path) override;
    std::vector<std::filesystem::path> folder_entries(
        const std::filesystem::path& folder) const override;
    // Folders are walked here: each regular file goes through copy_file_keeping_times, a link
    // is copied as a link (where the platform reports links rather than their targets), and
    // anything else (a pipe, a socket) fails the copy.
    bool copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) override;

  protected:
    // Makes one folder where nothing is yet; false when something is there or on failure.
    [[nodiscard]] virtual bool create_new_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace tintavo::platform
