/*
 * Holds a named lock for one process per user and settings root. claim() takes the directory from
 * runtime_folder() and the suffix from settings_key(), opens the file and puts an flock on it. The
 * descriptor kept in fd_ is the lock, held until the destructor closes it. Only a lock held
 * elsewhere makes claim() return false.
 */
#include "platform/linux/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/native.hpp"

namespace tintavo::platform::linux_backend {

namespace {

// A folder of ours: a real directory (not a link) owned by this user and closed to others.
bool private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat looks at the entry itself, so a link fails S_ISDIR. Mode 0750 fails too, since 0750 &
    // 077 is 050.
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path runtime_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
    const std::filesystem::path folder = base / ("tintavo-" + std::to_string(::getuid()));
    return private_folder(folder) ? folder : std::filesystem::path();
}

std::string settings_key() {
    const std::string root = make_native_environment()->app_data_folder().string();
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : root) hash = (hash ^ c) * 0x100000001b3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::claim(std::string_view name) {
    if (fd_ >= 0) return true;
    const std::filesystem::path folder = runtime_folder();
    if (folder.empty()) return true;
    const std::filesystem::path file =
        folder / (std::string(name) + "-" + settings_key() + ".lock");
    // O_CLOEXEC keeps a program started later from inheriting the descriptor, which would hold the
    // lock after this process ends.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close(), which may overwrite errno.
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        return !taken;
    }
    fd_ = fd;
    return true;
}

}  // namespace tintavo::platform::linux_backend
