// The Processes seam: this process and the programs it starts, and the threads it runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tintavo::platform {

class Processes {
  public:
    virtual ~Processes() = default;

    [[nodiscard]] virtual unsigned long process_id() const = 0;
    // Whether a process of that id runs now (it may belong to another user). Processes that
    // cannot tell answer true, so nothing of a live process is taken for left over.
    [[nodiscard]] virtual bool process_running(unsigned long id) const {
        static_cast<void>(id);
        return true;
    }

    struct CommandResult {
        int exit_code = 0;
        std::string output;  // standard output
        std::string errors;  // standard error
    };
    // Runs a program (arguments[0], a path) with the arguments to completion, its standard
    // output and error captured and no console window; nothing when it cannot be started.
    [[nodiscard]] virtual std::optional<CommandResult> run_command(
        const std::vector<std::string>& arguments) = 0;

    // Starts a program (arguments[0], a path) with the arguments in a process of its own that
    // outlives this one: nothing inherited but the environment, no console window, standard
    // streams on the null device, never waited for. False when it cannot be started.
    [[nodiscard]] virtual bool start_detached(const std::vector<std::string>& arguments) = 0;

    // Shows the folder in the desktop's file manager (ShellExecuteW "open" on Windows,
    // xdg-open found on PATH elsewhere), not waited for. False when it cannot be started.
    [[nodiscard]] virtual bool open_folder(const std::filesystem::path& folder) = 0;

    // Claims the named single-instance lock of this user's session: true for the first
    // process to claim it, which keeps it until it ends. Windows: CreateMutexW (no security
    // attributes, not owned) and no ERROR_ALREADY_EXISTS. POSIX: an exclusive lock on a file
    // of that name in the user's runtime folder. Processes that cannot tell answer true.
    [[nodiscard]] virtual bool claim_single_instance(std::string_view name) {
        static_cast<void>(name);
        return true;
    }

    virtual void sleep_for(std::chrono::microseconds duration) = 0;
    // SetThreadPriority(GetCurrentThread(), priority) where threads have Windows priorities;
    // elsewhere the thread keeps its priority. False when the call is refused.
    virtual bool set_current_thread_priority(int priority) {
        static_cast<void>(priority);
        return true;
    }
    // Names the calling thread for debuggers and process lists, where the platform can.
    virtual void set_current_thread_name(std::string_view name) { static_cast<void>(name); }
};

}  // namespace tintavo::platform
