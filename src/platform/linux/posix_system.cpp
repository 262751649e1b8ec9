// POSIX System: files through the C library so that every failure is an error code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/system.hpp"

namespace tintavo::platform {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class PosixSystem final : public System {
  public:
    std::optional<std::string> environment(std::string_view name) const override {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    std::filesystem::path home_folder() const override {
        if (auto home = environment("HOME"); home && !home->empty()) return *home;
        return "/";
    }

    unsigned long process_id() const override { return static_cast<unsigned long>(::getpid()); }

    std::filesystem::path temp_folder() const override {
        std::error_code ec;
        auto folder = std::filesystem::temp_directory_path(ec);
        return ec ? std::filesystem::path("/tmp") : folder;
    }

    std::filesystem::path executable_path() const override {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : path;
    }

    bool create_folders(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        return std::filesystem::is_directory(folder, ec);
    }

    bool is_file(const std::filesystem::path& path) const override {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    }

    bool exists(const std::filesystem::path& path) const override {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    }

    std::optional<std::string> read_file(const std::filesystem::path& path) const override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return out;
    }

    bool write_file(const std::filesystem::path& path, std::string_view bytes) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = write_all(fd, bytes);
        // The data must be on disk before a rename can make it the file's content.
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        return ok;
    }

    bool append_file(const std::filesystem::path& path, std::string_view bytes) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = write_all(fd, bytes);
        ok = ::close(fd) == 0 && ok;
        return ok;
    }

    bool copy_file_keeping_times(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        struct stat info {};
        if (::stat(from.c_str(), &info) != 0) return false;
        auto bytes = read_file(from);
        if (!bytes || !write_file(to, *bytes)) return false;
        ::chmod(to.c_str(), info.st_mode & 07777);
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        return ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
    }

    bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    void sleep_for(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

    std::mutex& save_lock() override { return save_lock_; }

  private:
    std::mutex save_lock_;
};

}  // namespace

std::unique_ptr<System> make_native_system() { return std::make_unique<PosixSystem>(); }

}  // namespace tintavo::platform
