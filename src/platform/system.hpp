// The System seam: what the program asks of the operating system's process and file
// services. Paths are std::filesystem::path; texts are UTF-8.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tintavo::platform {

class System {
  public:
    virtual ~System() = default;

    // The variable's value, or nothing when it is unset.
    [[nodiscard]] virtual std::optional<std::string> environment(std::string_view name) const = 0;
    // The user's home folder (USERPROFILE on Windows, HOME on POSIX).
    [[nodiscard]] virtual std::filesystem::path home_folder() const = 0;
    [[nodiscard]] virtual unsigned long process_id() const = 0;
    [[nodiscard]] virtual std::filesystem::path temp_folder() const = 0;
    [[nodiscard]] virtual std::filesystem::path executable_path() const = 0;

    // Creates the folder and its missing parents; an existing folder is fine.
    [[nodiscard]] virtual bool create_folders(const std::filesystem::path& folder) = 0;
    [[nodiscard]] virtual bool is_file(const std::filesystem::path& path) const = 0;
    [[nodiscard]] virtual bool exists(const std::filesystem::path& path) const = 0;
    // The whole file, or nothing when it cannot be read.
    [[nodiscard]] virtual std::optional<std::string> read_file(
        const std::filesystem::path& path) const = 0;
    // Creates or truncates the file and writes all bytes; false on an I/O error.
    [[nodiscard]] virtual bool write_file(const std::filesystem::path& path,
                                          std::string_view bytes) = 0;
    // Copies a file keeping its modification and access times; false on failure.
    [[nodiscard]] virtual bool copy_file_keeping_times(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) = 0;
    // Moves `from` over `to` in one atomic step (MoveFileExW with MOVEFILE_REPLACE_EXISTING,
    // rename on POSIX); false on an I/O error.
    [[nodiscard]] virtual bool replace_file(const std::filesystem::path& from,
                                            const std::filesystem::path& to) = 0;
    // Appends bytes to a file, creating it; false on an I/O error.
    [[nodiscard]] virtual bool append_file(const std::filesystem::path& path,
                                           std::string_view bytes) = 0;

    virtual void sleep_for(std::chrono::microseconds duration) = 0;

    // The one lock of this process that serialises writes of the user's settings files.
    [[nodiscard]] virtual std::mutex& save_lock() = 0;
};

// The real System of the platform this program was built for.
[[nodiscard]] std::unique_ptr<System> make_native_system();

}  // namespace tintavo::platform
