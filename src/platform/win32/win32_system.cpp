// Win32 System: wide-character file calls, so every path with non-ASCII text works.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "platform/native.hpp"
#include "platform/system.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_process.hpp"

namespace tintavo::platform {

namespace {

using win32::narrow;
using win32::widen;

// Owns one kernel handle. Both null and INVALID_HANDLE_VALUE count as none, because Win32 calls
// differ in which of them they return on failure.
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
    // Closes early so that the caller learns the result, which the destructor would drop. The
    // handle is then marked invalid, so the destructor does not close it a second time. Call it
    // only while valid() holds.
    bool close() {
        const bool ok = ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

// Writes all the bytes or returns false, in which case part of them may already be in the file.
// Empty input succeeds without a call.
bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, while the text may be longer. Pieces of at most 1 GiB
        // fit: 2.5 GiB goes out as 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
        // Advances by what was really written, so a short write is continued from where it
        // stopped.
        bytes.remove_prefix(written);
    }
    return true;
}

// Reads a file from an open handle that it takes over. The size is the one measured at opening and
// is not asked again.
class Win32Reader final : public FileReader {
  public:
    Win32Reader(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
    // Fills the buffer as far as the file allows, so fewer bytes than asked for mean the end of
    // the file or an error; failed() tells which.
    std::size_t read(char* buffer, std::size_t size) override {
        std::size_t total = 0;
        while (total < size) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
            DWORD got = 0;
            // A failed ReadFile leaves got at 0, so the loop ends below. Bytes from earlier rounds
            // are still counted and returned, and failed_ stays set from then on, also after a
            // seek.
            if (!::ReadFile(file_.get(), buffer + total, want, &got, nullptr)) failed_ = true;
            if (got == 0) break;
            total += got;
        }
        position_ += total;
        return total;
    }
    // Moves both the system's file pointer and position_, which have to agree; a failed move
    // changes neither. Offsets count from the start of the file, and one past the end is accepted.
    bool seek(std::uint64_t offset) override {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!::SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) return false;
        position_ = offset;
        return true;
    }
    std::uint64_t size() const override { return size_; }
    std::uint64_t position() const override { return position_; }
    bool failed() const override { return failed_; }

  private:
    Handle file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// Writes through a handle that it takes over, remembering the first failure. The caller has to end
// with finish() to learn whether everything succeeded; destruction alone closes the file silently.
class Win32Writer final : public FileWriter {
  public:
    explicit Win32Writer(HANDLE file) : file_(file) {}
    bool write(std::string_view bytes) override {
        // Once a write has failed, ok_ keeps later ones from reaching the file, so no piece lands
        // after a gap.
        ok_ = ok_ && file_.valid() && write_all(file_.get(), bytes);
        return ok_;
    }
    bool finish() override {
        if (!file_.valid()) return false;
        // close() stands first so that it runs even after a failed write. A second finish() finds
        // no valid handle and returns false.
        ok_ = file_.close() && ok_;
        return ok_;
    }

  private:
    Handle file_;
    bool ok_ = true;
};

// Paths go to the system as wide text and other strings are converted with widen and narrow.
// Failures come back as false, an empty optional, a null pointer or an empty path.
class Win32System final : public System {
  public:
    Win32System() = default;
    ~Win32System() override {
        if (instance_mutex_) ::CloseHandle(instance_mutex_);
    }
    Win32System(const Win32System&) = delete;
    Win32System& operator=(const Win32System&) = delete;

    std::optional<std::string> environment(std::string_view name) const override {
        const std::wstring wname = widen(name);
        // Asked with no buffer, the call returns the length with the terminator; the second call
        // returns it without. For "abc" that is 4, then 3, and the resize drops the spare
        // character.
        const DWORD size = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
        if (size == 0) {
            // Zero can mean a missing variable or an empty one, and the last error separates
            // nullopt from an empty string.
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
    bool process_running(unsigned long id) const override {
        if (id == 0) return false;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        // No such process gives ERROR_INVALID_PARAMETER; a refusal means it is there.
        if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
        DWORD code = 0;
        // A process object can still be opened after its process has ended, so the exit code is
        // checked as well. If that cannot be read, the process is taken to be running.
        const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
        ::CloseHandle(process);
        return running;
    }

    std::filesystem::path temp_folder() const override {
        wchar_t buffer[MAX_PATH + 2];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
        return std::filesystem::path(std::wstring(buffer, n));
    }

    std::filesystem::path executable_path() const override {
        // Windows paths stop at 32767 characters, so this buffer holds the longest one with its
        // terminator and no retry is needed.
        std::vector<wchar_t> buffer(32768);
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        return std::filesystem::path(std::wstring(buffer.data(), n));
    }

    bool create_folders(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // The result is judged by whether the folder is there afterwards, so one that already
        // existed counts as success.
        return std::filesystem::is_directory(folder, ec);
    }

    bool is_file(const std::filesystem::path& path) const override {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it is ruled out by
        // its own test.
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool exists(const std::filesystem::path& path) const override {
        return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Full sharing lets the file be read while others have it open for writing, renaming or
    // deleting. A read error part way gives nullopt, never the part read so far.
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

    // CREATE_ALWAYS empties an existing file before the first byte is written, so a failure here
    // can leave it incomplete. Sharing is 0: nobody else can open it meanwhile.
    bool write_file(const std::filesystem::path& path, std::string_view bytes) override {
        Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return false;
        bool ok = write_all(file.get(), bytes);
        // The flush sends the data on to the disk before success is reported. It stands left of
        // ok, so it runs after a failed write too.
        ok = ::FlushFileBuffers(file.get()) != 0 && ok;
        return file.close() && ok;
    }

    bool append_file(const std::filesystem::path& path, std::string_view bytes) override {
        // FILE_APPEND_DATA without general write access makes the system put each write at the
        // current end of the file, so no seek is needed. OPEN_ALWAYS creates a missing file.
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

    // Renames over an existing target. Without MOVEFILE_COPY_ALLOWED both paths must be on one
    // volume; write-through makes the call wait until the move is on the disk.
    bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return ::MoveFileExW(from.c_str(), to.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    bool is_folder(const std::filesystem::path& path) const override {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // No MOVEFILE_COPY_ALLOWED: a move to another volume fails, as the contract says.
        return ::MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
    }

    bool copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // CreateDirectoryW fails when the target exists or its parent does not, so a copy is never
        // merged into a folder already there.
        if (!is_folder(from) || !::CreateDirectoryW(to.c_str(), nullptr)) return false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
            const auto target = to / entry.path().filename();
            // Subfolders recurse and everything else is copied with its time stamps. The first
            // failure ends the copy, and what was already copied stays behind.
            const bool ok = entry.is_directory(ec) ? copy_folder(entry.path(), target)
                                                   : copy_file_keeping_times(entry.path(), target);
            if (!ok) return false;
        }
        return !ec;
    }

    bool remove_all(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        // A path that was not there to begin with counts as removed.
        return !ec && !exists(path);
    }

    std::optional<std::uint64_t> free_space(const std::filesystem::path& path) const override {
        ULARGE_INTEGER available{};
        // The nearest folder that exists: the volume is what matters.
        std::filesystem::path folder = path;
        // Walks up until something exists: with only C:\a present, C:\a\b\c becomes C:\a\b, then
        // C:\a. A root is its own parent and a bare name has none, and either one ends the loop.
        while (!folder.empty() && ::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
               folder.has_parent_path() && folder.parent_path() != folder) {
            folder = folder.parent_path();
        }
        // The figure is what the calling user may use, which a disk quota can make smaller than
        // the volume's free space.
        if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
            return std::nullopt;
        return available.QuadPart;
    }

    std::unique_ptr<FileReader> open_reader(const std::filesystem::path& path) const override {
        // Sharing for reading only keeps writers out while the reader is open, so the size taken
        // below stays right. A file already open for writing cannot be opened here.
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file, &size)) {
            ::CloseHandle(file);
            return nullptr;
        }
        // From here on the reader owns the handle; until this point each early return has to close
        // it itself.
        return std::make_unique<Win32Reader>(file, static_cast<std::uint64_t>(size.QuadPart));
    }

    std::unique_ptr<FileWriter> create_writer(const std::filesystem::path& path,
                                              unsigned /*posix_mode*/) override {
        // CREATE_NEW refuses a name that is taken, so an existing file is never overwritten. The
        // mode has no use on Windows.
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<Win32Writer>(file);
    }

    // Gives bare names without the folder, in the order the file system yields them. A missing
    // folder gives an empty list, and an error part way ends the list there.
    std::vector<std::filesystem::path> folder_entries(
        const std::filesystem::path& folder) const override {
        std::vector<std::filesystem::path> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec))
            names.push_back(it->path().filename());
        return names;
    }

    std::filesystem::path create_temp_file(std::string_view suffix,
                                           std::string_view bytes) override {
        std::random_device random;
        const std::wstring wsuffix = widen(suffix);
        // Only a name that is taken leads to another try, up to 100; any other failure returns an
        // empty path at once.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // The name takes 8 characters plus two numbers of 8 hex digits, 24 in all, and a
            // terminator, so 32 is enough.
            wchar_t name[32];
            ::swprintf(name, 32, L"tintavo-%08x%08x", random(), random());
            const auto path = temp_folder() / (name + wsuffix);
            // CREATE_NEW never opens an existing file or follows a planted name.
            Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.valid()) {
                if (::GetLastError() == ERROR_FILE_EXISTS) continue;
                return {};
            }
            const bool ok = write_all(file.get(), bytes);
            // The file was opened without sharing, so it has to be closed before it can be
            // deleted. close() therefore comes first, also after a failed write.
            if (file.close() && ok) return path;
            ::DeleteFileW(path.c_str());
            return {};
        }
        return {};
    }

    // %TEMP% is the user's own folder already.
    std::filesystem::path private_temp_folder() override { return temp_folder(); }

    std::string program_file_name(std::string_view app_name) const override {
        return std::string(app_name) + ".exe";
    }

    std::optional<CommandResult> run_command(const std::vector<std::string>& arguments) override {
        return win32::run_command(arguments);
    }

    std::vector<std::string> arguments(int argc, char** argv) const override {
        // argv holds the ANSI code page's text; the wide command line holds every character.
        using Split = LPWSTR*(WINAPI*)(LPCWSTR, int*);
        win32::Library shell(L"shell32.dll");
        Split split = nullptr;
        int count = 0;
        LPWSTR* wide =
            shell.bind(split, "CommandLineToArgvW") ? split(::GetCommandLineW(), &count) : nullptr;
        // If shell32 or its function cannot be used, the ANSI arguments still serve.
        if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
        ::LocalFree(wide);
        return out;
    }

    bool error_stream_is_terminal() const override {
        DWORD mode = 0;
        // GetConsoleMode succeeds only on a console handle, so a stream sent to a file or a pipe
        // gives false.
        return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }

    void sleep_for(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    bool set_current_thread_priority(int priority) override {
        return ::SetThreadPriority(::GetCurrentThread(), priority) != FALSE;
    }
    void set_current_thread_name(std::string_view name) override {
        // SetThreadDescription is missing before Windows 10 1607: looked up, not linked.
        using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
        const auto set_description = win32::function_in<SetThreadDescriptionFn>(
            ::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
        if (set_description != nullptr) set_description(::GetCurrentThread(), widen(name).c_str());
    }

    // One mutex for the whole object: callers exclude each other only when they share this System,
    // and the reference lasts as long as it does.
    std::mutex& save_lock() override { return save_lock_; }

    bool claim_single_instance(std::string_view name) override {
        // Answered from the handle, since asking again would find this process's own mutex and
        // look like a second instance.
        if (instance_mutex_) return true;
        // The handle stays open until the process ends; the mutex is never waited on.
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, widen(name).c_str());
        const bool first = ::GetLastError() != ERROR_ALREADY_EXISTS;
        // Keeping this handle would hold the name after the first instance has gone.
        if (!first && mutex) ::CloseHandle(mutex);
        if (first) instance_mutex_ = mutex;
        return first;
    }

  private:
    std::mutex save_lock_;
    HANDLE instance_mutex_ = nullptr;
};

}  // namespace

std::unique_ptr<System> make_native_system() { return std::make_unique<Win32System>(); }

// Gives a program without standard streams the console of the process that started it. A stream
// that already has a handle, such as one redirected to a file, is left as it is.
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
    // Only the missing stream is reopened on the console. It is unbuffered, so text shows at once
    // and none is left in a buffer if the program ends abruptly.
    if (no_output && std::freopen("CONOUT$", "w", stdout) != nullptr)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (no_errors && std::freopen("CONOUT$", "w", stderr) != nullptr)
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace tintavo::platform
