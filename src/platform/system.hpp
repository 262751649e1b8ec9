// The System seam: what the program asks of the operating system's process and file
// services. Paths are std::filesystem::path; texts are UTF-8.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tintavo::platform {

// A file read in pieces.
class FileReader {
  public:
    virtual ~FileReader() = default;
    // Up to `size` bytes; fewer only at the end or on an error (see failed).
    [[nodiscard]] virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // Moves to `offset` from the start; false when that is impossible.
    [[nodiscard]] virtual bool seek(std::uint64_t offset) = 0;
    [[nodiscard]] virtual std::uint64_t size() const = 0;
    [[nodiscard]] virtual std::uint64_t position() const = 0;
    [[nodiscard]] virtual bool failed() const = 0;
};

// A new file written in pieces; a writer dropped without finish leaves a file that must be
// removed by its caller.
class FileWriter {
  public:
    virtual ~FileWriter() = default;
    // All the bytes, or false (a full volume, an I/O error).
    [[nodiscard]] virtual bool write(std::string_view bytes) = 0;
    // Flushes and closes the file; false when any write or the close failed.
    [[nodiscard]] virtual bool finish() = 0;
};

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

    [[nodiscard]] virtual bool is_folder(const std::filesystem::path& path) const = 0;
    // Renames a file or folder to a path that does not exist yet; false on failure (also
    // when the two lie on different volumes).
    [[nodiscard]] virtual bool rename_path(const std::filesystem::path& from,
                                           const std::filesystem::path& to) = 0;
    // Copies a folder with everything in it to a path that does not exist yet, files keeping
    // their times; false on failure (a partial copy may be left).
    [[nodiscard]] virtual bool copy_folder(const std::filesystem::path& from,
                                           const std::filesystem::path& to) = 0;
    // Removes a file, or a folder with everything in it; true when nothing is left there.
    virtual bool remove_all(const std::filesystem::path& path) = 0;
    // The bytes free to this user on the volume holding `path` (GetDiskFreeSpaceExW,
    // statvfs); nothing when it cannot be told.
    [[nodiscard]] virtual std::optional<std::uint64_t> free_space(
        const std::filesystem::path& path) const = 0;
    // Opens a file for reading in pieces; null when it cannot be opened.
    [[nodiscard]] virtual std::unique_ptr<FileReader> open_reader(
        const std::filesystem::path& path) const = 0;
    // Creates a new file for writing in pieces, never opening an existing file or following a
    // link (CREATE_NEW; O_EXCL | O_NOFOLLOW with `posix_mode`, which Windows ignores); null
    // when it cannot be made.
    [[nodiscard]] virtual std::unique_ptr<FileWriter> create_writer(
        const std::filesystem::path& path, unsigned posix_mode) = 0;
    // The names of the folder's entries, in no set order; empty when it cannot be read. A
    // System that cannot list folders answers empty.
    [[nodiscard]] virtual std::vector<std::filesystem::path> folder_entries(
        const std::filesystem::path& folder) const {
        static_cast<void>(folder);
        return {};
    }

    // A new file with a unique name ending in `suffix` in the temporary folder, holding
    // `bytes`. Made exclusively (never an existing file or link) and, on POSIX, readable by
    // its owner only. Empty on failure.
    [[nodiscard]] virtual std::filesystem::path create_temp_file(std::string_view suffix,
                                                                 std::string_view bytes) = 0;
    // A folder for this user's fixed-name temporary files that no other user can enter:
    // the temporary folder where that is per-user already (Windows); on POSIX a folder of
    // mode 0700 inside it, refused when it is a link or belongs to someone else. Empty on
    // failure.
    [[nodiscard]] virtual std::filesystem::path private_temp_folder() = 0;

    // The file name of an application's program here: "Tintavo.exe" on Windows, "tintavo"
    // on POSIX.
    [[nodiscard]] virtual std::string program_file_name(std::string_view app_name) const = 0;

    struct CommandResult {
        int exit_code = 0;
        std::string output;  // standard output
        std::string errors;  // standard error
    };
    // Runs a program (arguments[0], a path) with the arguments to completion, its standard
    // output and error captured and no console window; nothing when it cannot be started.
    [[nodiscard]] virtual std::optional<CommandResult> run_command(
        const std::vector<std::string>& arguments) = 0;

    // Whether a process of that id runs now (it may belong to another user). A System that
    // cannot tell answers true, so nothing of a live process is taken for left over.
    [[nodiscard]] virtual bool process_running(unsigned long id) const {
        static_cast<void>(id);
        return true;
    }

    // The program's command-line arguments as UTF-8 (Windows reads the wide command line;
    // POSIX takes argv as it is).
    [[nodiscard]] virtual std::vector<std::string> arguments(int argc, char** argv) const = 0;
    // Whether standard error is a terminal (a console on Windows).
    [[nodiscard]] virtual bool error_stream_is_terminal() const = 0;

    virtual void sleep_for(std::chrono::microseconds duration) = 0;
    // SetThreadPriority(GetCurrentThread(), priority) where threads have Windows priorities;
    // elsewhere the thread keeps its priority. False when the call is refused.
    virtual bool set_current_thread_priority(int priority) {
        static_cast<void>(priority);
        return true;
    }
    // Names the calling thread for debuggers and process lists, where the platform can.
    virtual void set_current_thread_name(std::string_view name) { static_cast<void>(name); }

    // The one lock of this process that serialises writes of the user's settings files.
    [[nodiscard]] virtual std::mutex& save_lock() = 0;

    // Claims the named single-instance lock of this user's session: true for the first
    // process to claim it, which keeps it until it ends. Windows: CreateMutexW (no security
    // attributes, not owned) and no ERROR_ALREADY_EXISTS. POSIX: an exclusive lock on a file
    // of that name in the user's runtime folder. A System that cannot tell answers true.
    [[nodiscard]] virtual bool claim_single_instance(std::string_view name) {
        static_cast<void>(name);
        return true;
    }
};

// Gives a program without standard output or error of its own (a GUI program on Windows,
// started from a console) those of the console it was started from, so the lines it prints
// reach the terminal. Inherited streams (a pipe, a file) are kept; elsewhere nothing to do.
void connect_standard_streams();

}  // namespace tintavo::platform
