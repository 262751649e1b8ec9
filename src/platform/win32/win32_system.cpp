// Win32 System: wide-character file calls, so every path with non-ASCII text works.
#include <windows.h>

#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "platform/win32/wide.hpp"

namespace tintavo::platform {

namespace {

using win32::narrow;
using win32::widen;

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    [[nodiscard]] HANDLE get() const { return h_; }
    bool close() {
        const bool ok = ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

class Win32System final : public System {
  public:
    std::optional<std::string> environment(std::string_view name) const override {
        const std::wstring wname = widen(name);
        const DWORD size = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
        if (size == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        std::wstring value(size, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), size);
        value.resize(got);
        return narrow(value);
    }

    std::filesystem::path home_folder() const override {
        if (auto home = environment("USERPROFILE"); home && !home->empty())
            return path_from_utf8(*home);
        return "C:\\";
    }

    unsigned long process_id() const override { return ::GetCurrentProcessId(); }

    std::filesystem::path temp_folder() const override {
        wchar_t buffer[MAX_PATH + 2];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
        return std::filesystem::path(std::wstring(buffer, n));
    }

    std::filesystem::path executable_path() const override {
        std::vector<wchar_t> buffer(32768);
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        return std::filesystem::path(std::wstring(buffer.data(), n));
    }

    bool create_folders(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        return std::filesystem::is_directory(folder, ec);
    }

    bool is_file(const std::filesystem::path& path) const override {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool exists(const std::filesystem::path& path) const override {
        return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::optional<std::string> read_file(const std::filesystem::path& path) const override {
        Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return std::nullopt;
        std::string out;
        char buffer[65536];
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
            if (got == 0) break;
            out.append(buffer, got);
        }
        return out;
    }

    bool write_file(const std::filesystem::path& path, std::string_view bytes) override {
        Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return false;
        bool ok = write_all(file.get(), bytes);
        ok = ::FlushFileBuffers(file.get()) != 0 && ok;
        return file.close() && ok;
    }

    bool append_file(const std::filesystem::path& path, std::string_view bytes) override {
        Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return false;
        const bool ok = write_all(file.get(), bytes);
        return file.close() && ok;
    }

    bool copy_file_keeping_times(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        // CopyFileW carries the time stamps and attributes with the data.
        return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
    }

    bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return ::MoveFileExW(from.c_str(), to.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    void sleep_for(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

    std::mutex& save_lock() override { return save_lock_; }

  private:
    std::mutex save_lock_;
};

}  // namespace

std::unique_ptr<System> make_native_system() { return std::make_unique<Win32System>(); }

}  // namespace tintavo::platform
