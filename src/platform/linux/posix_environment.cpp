// POSIX Environment: the C library's environment and the kernel's view of this process.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/environment.hpp"
#include "platform/linux/posix_folders.hpp"
#include "platform/native.hpp"

namespace tintavo::platform {

// temp_directory_path reports an error when TMPDIR names something that is missing or no folder,
// so a bad setting ends in /tmp instead of an exception.
std::filesystem::path posix::temp_folder() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

namespace {

class PosixEnvironment final : public Environment {
  public:
    std::optional<std::string> environment(std::string_view name) const override {
        // getenv needs a terminated string, which a string_view does not promise, hence the
        // temporary copy. An unset variable gives nullopt, a variable set to nothing an empty
        // string.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    std::filesystem::path home_folder() const override {
        // An empty HOME counts as unset, so the result is never an empty path.
        if (auto home = environment("HOME"); home && !home->empty()) return *home;
        return "/";
    }

    std::filesystem::path temp_folder() const override { return posix::temp_folder(); }

    std::filesystem::path executable_path() const override {
        std::error_code ec;
        // The kernel's link names the running file however the program was started, unlike
        // argv[0]. An unreadable link gives an empty path.
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : path;
    }

    std::string program_file_name(std::string_view app_name) const override {
        std::string name(app_name);
        // tolower is undefined for negative values, so each byte passes through unsigned char
        // first: "MyApp" becomes "myapp".
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    }

    std::vector<std::string> arguments(int argc, char** argv) const override {
        return std::vector<std::string>(argv, argv + argc);
    }

    bool error_stream_is_terminal() const override { return ::isatty(2) == 1; }
};

}  // namespace

std::unique_ptr<Environment> make_native_environment() {
    return std::make_unique<PosixEnvironment>();
}

void connect_standard_streams() {}

}  // namespace tintavo::platform
