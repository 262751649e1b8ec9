// Win32 Environment: the wide environment block and command line, read as UTF-8.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/environment.hpp"
#include "platform/native.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_folders.hpp"

namespace tintavo::platform {

// Reads the process's surroundings through wide Win32 calls and hands text on as UTF-8. The temp
// folder lookup stands outside the class because the file code uses it too, and the class method
// only forwards to it. The home folder builds on the variable lookup, and arguments come from the
// full command line rather than argv where possible. connect_standard_streams works apart from the
// class and has to run before any output meant for the parent's console.
std::filesystem::path win32::temp_folder() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    return std::filesystem::path(std::wstring(buffer, n));
}

namespace {

using win32::narrow;
using win32::widen;

class Win32Environment final : public Environment {
  public:
    std::optional<std::string> environment(std::string_view name) const override {
        const std::wstring wname = widen(name);
        const DWORD size = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
        if (size == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // The sizing call counts the terminator and the second call does not: for "abc" they
        // return 4 and then 3, so the resize below trims the extra character.
        std::wstring value(size, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), size);
        value.resize(got);
        return narrow(value);
    }

    std::filesystem::path home_folder() const override {
        // A variable that is set but empty counts as missing, so the result is never an empty
        // path.
        if (auto home = environment("USERPROFILE"); home && !home->empty())
            return path_from_utf8(*home);
        return "C:\\";
    }

    std::filesystem::path temp_folder() const override { return win32::temp_folder(); }

    std::filesystem::path executable_path() const override {
        // Windows paths reach at most 32767 characters, which leaves room for the terminator where
        // MAX_PATH could cut a long path short.
        std::vector<wchar_t> buffer(32768);
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        return std::filesystem::path(std::wstring(buffer.data(), n));
    }

    std::string program_file_name(std::string_view app_name) const override {
        return std::string(app_name) + ".exe";
    }

    std::vector<std::string> arguments(int argc, char** argv) const override {
        // argv holds the ANSI code page's text; the wide command line holds every character.
        using Split = LPWSTR*(WINAPI*)(LPCWSTR, int*);
        win32::Library shell(L"shell32.dll");
        Split split = nullptr;
        int count = 0;
        LPWSTR* wide =
            shell.bind(split, "CommandLineToArgvW") ? split(::GetCommandLineW(), &count) : nullptr;
        // Null means either that the function could not be bound or that the split itself failed;
        // both fall back to argv.
        if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
        ::LocalFree(wide);
        return out;
    }

    bool error_stream_is_terminal() const override {
        DWORD mode = 0;
        // GetConsoleMode succeeds only on a console handle, so errors redirected to a file or pipe
        // give false.
        return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }
};

}  // namespace

std::unique_ptr<Environment> make_native_environment() {
    return std::make_unique<Win32Environment>();
}

void connect_standard_streams() {
    auto missing = [](DWORD which) {
        const HANDLE handle = ::GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    const bool no_output = missing(STD_OUTPUT_HANDLE);
    const bool no_errors = missing(STD_ERROR_HANDLE);
    if (!no_output && !no_errors) return;
    // No console of its own: a GUI program; none to attach to: started from Explorer.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // Only a missing stream is reopened, so one redirected to a file stays there. Buffering is
    // turned off so that text appears at once.
    if (no_output && std::freopen("CONOUT$", "w", stdout) != nullptr)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (no_errors && std::freopen("CONOUT$", "w", stderr) != nullptr)
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace tintavo::platform
