// The single-instance lock on POSIX: an exclusive flock on "<name>-<settings key>.lock" in the
// user's runtime folder ($XDG_RUNTIME_DIR, else a folder of mode 0700 in the temporary folder
// that this user owns). The key names the app-data folder (Environment::app_data_folder): copies
// that keep their settings apart, as tests with their own APPDATA do, do not meet. The lock goes
// with the process, so a crash never leaves it behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tintavo::platform::linux_backend {

// The folder for this user's session files; empty when none can be made safely.
[[nodiscard]] std::filesystem::path runtime_folder();
// 16 hexadecimal digits naming the settings root.
[[nodiscard]] std::string settings_key();

class InstanceLock {
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process holds the lock now (a lock already held is held still).
    // When the lock file cannot be made the answer is true: the program starts.
    bool claim(std::string_view name);

  private:
    int fd_ = -1;
};

}  // namespace tintavo::platform::linux_backend
