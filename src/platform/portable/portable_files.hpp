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
};

}  // namespace tintavo::platform
