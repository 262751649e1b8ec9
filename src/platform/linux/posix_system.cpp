// POSIX System: files through the C library so that every failure is an error code.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/instance_lock.hpp"
#include "platform/linux/posix_process.hpp"
#include "platform/native.hpp"
#include "platform/system.hpp"

namespace tintavo::platform {

namespace {

// write may accept only part of the data: if 6 of 10 bytes go out, the view shrinks to the last 4
// and the loop goes on. An interrupted call is repeated; empty input succeeds without a call.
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

// Owns the descriptor it is given and closes it on destruction. The size is the one measured at
// opening and does not follow later growth of the file.
class PosixReader final : public FileReader {
  public:
    PosixReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~PosixReader() override { ::close(fd_); }
    PosixReader(const PosixReader&) = delete;
    PosixReader& operator=(const PosixReader&) = delete;
    // Keeps reading until the buffer is full, so a result below size means end-of-file or an
    // error, and failed() tells which. Bytes read before an error are still counted and returned.
    std::size_t read(char* buffer, std::size_t size) override {
        std::size_t total = 0;
        while (total < size) {
            const ssize_t n = ::read(fd_, buffer + total, size - total);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed_ = true;
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        position_ += total;
        return total;
    }
    bool seek(std::uint64_t offset) override {
        // On failure the recorded position stays as it was. A successful seek does not clear an
        // earlier read failure.
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
        position_ = offset;
        return true;
    }
    std::uint64_t size() const override { return size_; }
    std::uint64_t position() const override { return position_; }
    bool failed() const override { return failed_; }

  private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// Owns its descriptor until finish() or destruction. Failure sticks: after one failed write
// nothing more is written, and finish() reports false. Only finish() tells the result of closing;
// the destructor drops it.
class PosixWriter final : public FileWriter {
  public:
    explicit PosixWriter(int fd) : fd_(fd) {}
    ~PosixWriter() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixWriter(const PosixWriter&) = delete;
    PosixWriter& operator=(const PosixWriter&) = delete;
    bool write(std::string_view bytes) override {
        ok_ = ok_ && fd_ >= 0 && write_all(fd_, bytes);
        return ok_;
    }
    bool finish() override {
        if (fd_ < 0) return false;
        // close comes first in the expression so that it also runs after a failed write.
        ok_ = ::close(fd_) == 0 && ok_;
        // Keeps the destructor from closing the number again, which by then may belong to another
        // file. A later write or finish returns false.
        fd_ = -1;
        return ok_;
    }

  private:
    int fd_;
    bool ok_ = true;
};

class PosixSystem final : public System {
  public:
    std::optional<std::string> environment(std::string_view name) const override {
        // The name is copied because getenv needs a terminating zero. Unset gives nullopt, set but
        // empty gives an empty string.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    std::filesystem::path home_folder() const override {
        // An unset and an empty HOME both lead to the root folder.
        if (auto home = environment("HOME"); home && !home->empty()) return *home;
        return "/";
    }

    unsigned long process_id() const override { return static_cast<unsigned long>(::getpid()); }
    bool process_running(unsigned long id) const override {
        // For kill, 0 means the caller's own process group and negative numbers mean groups or all
        // processes. Ids too large for pid_t could turn negative in the cast, so both are refused
        // first. A zombie still counts as running here, unlike in posix::is_alive.
        if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
            return false;
        // Signal 0 only checks; EPERM means the process is there under another user.
        return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
    }

    std::filesystem::path temp_folder() const override {
        std::error_code ec;
        // The error overload turns an unusable TMPDIR into the /tmp fallback instead of an
        // exception.
        auto folder = std::filesystem::temp_directory_path(ec);
        return ec ? std::filesystem::path("/tmp") : folder;
    }

    std::filesystem::path executable_path() const override {
        std::error_code ec;
        // The link gives the path of the running file itself; a failed read yields an empty path.
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : path;
    }

    bool create_folders(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // The outcome is judged by what is there afterwards, not by the creation's error: a folder
        // that already existed counts as success, a file at that path as failure.
        return std::filesystem::is_directory(folder, ec);
    }

    bool is_file(const std::filesystem::path& path) const override {
        std::error_code ec;
        // Symbolic links are followed, so a link to a regular file counts; errors read as false.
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
        // Reads until end-of-file rather than trusting a reported size, so files that grow or
        // report size 0, as those in /proc do, are read whole. An empty file gives an empty
        // string, not nullopt.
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
        // An existing file is emptied at once and keeps its mode; 0644, less the umask, applies
        // only to a new one. A failure later on leaves partial content, so to swap content whole,
        // write another name and then call replace_file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = write_all(fd, bytes);
        // The data must be on disk before a rename can make it the file's content.
        ok = ::fsync(fd) == 0 && ok;
        // close stands before the && so the descriptor is released even after an earlier failure.
        ok = ::close(fd) == 0 && ok;
        return ok;
    }

    bool append_file(const std::filesystem::path& path, std::string_view bytes) override {
        // O_APPEND makes the kernel place each write at the current end, even when others append
        // too. Nothing is synced here, unlike in write_file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = write_all(fd, bytes);
        ok = ::close(fd) == 0 && ok;
        return ok;
    }

    bool copy_file_keeping_times(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        struct stat info {};
        // Taken before the file is read, since reading may move its access time.
        if (::stat(from.c_str(), &info) != 0) return false;
        // The whole file is held in memory during the copy.
        auto bytes = read_file(from);
        if (!bytes || !write_file(to, *bytes)) return false;
        ::chmod(to.c_str(), info.st_mode & 07777);
        // Set last, because writing the target changes its modification time. utimensat expects
        // the access time first, then the modification time.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        return ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
    }

    bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // The target name refers to either the old file or the new one at every moment. Both paths
        // must be on the same file system, or rename fails.
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    bool is_folder(const std::filesystem::path& path) const override {
        std::error_code ec;
        return std::filesystem::is_directory(path, ec);
    }

    bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // rename(2) would replace a file or an empty folder at `to`.
        std::error_code ec;
        // symlink_status looks at the link itself, so even a dangling link at the target counts as
        // taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return false;
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    bool copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // The target must not exist yet: mkdir both creates it and fails if something appeared
        // there after the check. A failure further on leaves the partial copy in place, for the
        // caller to remove.
        if (!is_folder(from) || exists(to) || ::mkdir(to.c_str(), 0755) != 0) return false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
            const auto target = to / entry.path().filename();
            // The status is that of the entry itself. Links are therefore recreated as links and
            // not followed, which also keeps a link to a parent folder from causing endless
            // recursion.
            const auto status = entry.symlink_status(ec);
            if (ec) return false;
            // Stays false for entries that are neither folder, file nor link, such as sockets, so
            // these make the copy fail.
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
        // A source folder that cannot be opened gives an empty loop with ec set, and is reported
        // here.
        return !ec;
    }

    bool remove_all(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        // A path that was not there to begin with counts as removed. A symbolic link is removed
        // itself, its target left alone.
        return !ec && !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    }

    std::optional<std::uint64_t> free_space(const std::filesystem::path& path) const override {
        struct statvfs info {};
        if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks
        // of 4096 bytes give 4096000. The cast comes first so that the product is computed in 64
        // bits.
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }

    std::unique_ptr<FileReader> open_reader(const std::filesystem::path& path) const override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat info {};
        // Checked on the open descriptor, so the type and size belong to the very file that will
        // be read, even if the path is replaced meanwhile. Folders and devices are refused.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixReader>(fd, static_cast<std::uint64_t>(info.st_size));
    }

    std::unique_ptr<FileWriter> create_writer(const std::filesystem::path& path,
                                              unsigned posix_mode) override {
        // O_EXCL makes creation fail when the name exists, even as a dangling link, so no existing
        // file is overwritten.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(posix_mode & 07777));
        if (fd < 0) return nullptr;
        // The mode exactly as asked, whatever the umask.
        (void)::fchmod(fd, static_cast<mode_t>(posix_mode & 07777));
        return std::make_unique<PosixWriter>(fd);
    }

    std::vector<std::filesystem::path> folder_entries(
        const std::filesystem::path& folder) const override {
        // Bare names in no particular order, without "." and "..". An error ends the listing early
        // with the names found so far, so a missing folder looks like an empty one.
        std::vector<std::filesystem::path> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec))
            names.push_back(it->path().filename());
        return names;
    }

    std::filesystem::path create_temp_file(std::string_view suffix,
                                           std::string_view bytes) override {
        // mkstemps replaces the six X in place, which is why the name goes into a writable,
        // terminated buffer. It must know the suffix length to find them: with ".png" it skips 4
        // characters from the end. The caller has to delete the file.
        std::string name = (temp_folder() / "tintavo-XXXXXX").string();
        name += suffix;
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        // mkstemps creates the file with O_EXCL and mode 0600.
        const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
        if (fd < 0) return {};
        const std::filesystem::path path(buffer.data());
        bool ok = write_all(fd, bytes);
        ok = ::close(fd) == 0 && ok;
        // A half-written file is removed, so an empty path means nothing was left behind.
        if (!ok) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }

    std::filesystem::path private_temp_folder() override {
        const auto folder = temp_folder() / ("tintavo-" + std::to_string(::getuid()));
        // An existing name is no failure yet, as later calls find the folder of the first one; the
        // checks below decide.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
        // An existing entry must be our own real folder that nobody else can enter: a name
        // planted by another user in a shared /tmp is refused, not used.
        struct stat info {};
        // lstat does not follow a link, so a link to a folder fails the S_ISDIR test. A mode of
        // 0750 leaves 050 after the mask and is refused.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            return {};
        }
        return folder;
    }

    std::string program_file_name(std::string_view app_name) const override {
        std::string name(app_name);
        // The bytes go through unsigned char because tolower is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    }

    std::optional<CommandResult> run_command(const std::vector<std::string>& arguments) override {
        return posix::run_command(arguments);
    }

    std::vector<std::string> arguments(int argc, char** argv) const override {
        return std::vector<std::string>(argv, argv + argc);
    }

    bool error_stream_is_terminal() const override { return ::isatty(2) == 1; }

    void sleep_for(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    void set_current_thread_name(std::string_view name) override {
        // The kernel keeps at most 15 bytes of a thread's name.
        const std::string text(name.substr(0, 15));
        pthread_setname_np(pthread_self(), text.c_str());
    }

    // Hands out the one mutex of this object; no method here locks it, so holding it around a save
    // is up to the caller.
    std::mutex& save_lock() override { return save_lock_; }

    bool claim_single_instance(std::string_view name) override {
        return instance_lock_.claim(name);
    }

  private:
    std::mutex save_lock_;
    linux_backend::InstanceLock instance_lock_;
};

}  // namespace

std::unique_ptr<System> make_native_system() { return std::make_unique<PosixSystem>(); }

void connect_standard_streams() {}

}  // namespace tintavo::platform
