// Win32 Processes: this process, its threads, and the programs it starts.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <thread>

#include "platform/native.hpp"
#include "platform/processes.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_process.hpp"

namespace tintavo::platform {

namespace {

using win32::widen;

// Starting programs is handed to the free functions in win32, and everything else is a direct
// system call. The only state is the handle of the single-instance mutex, which the destructor
// closes.
class Win32Processes final : public Processes {
  public:
    Win32Processes() = default;
    ~Win32Processes() override {
        if (instance_mutex_) ::CloseHandle(instance_mutex_);
    }
    Win32Processes(const Win32Processes&) = delete;
    Win32Processes& operator=(const Win32Processes&) = delete;

    unsigned long process_id() const override { return ::GetCurrentProcessId(); }
    bool process_running(unsigned long id) const override {
        // Zero is answered here, without asking the system.
        if (id == 0) return false;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        // No such process gives ERROR_INVALID_PARAMETER; a refusal means it is there.
        if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
        DWORD code = 0;
        // Opening the process proves little, since its object outlives it while a handle to it is
        // held; the exit code decides. A code that cannot be read counts as running.
        const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
        ::CloseHandle(process);
        return running;
    }

    std::optional<CommandResult> run_command(const std::vector<std::string>& arguments) override {
        return win32::run_command(arguments);
    }

    bool start_detached(const std::vector<std::string>& arguments) override {
        return win32::start_detached(arguments);
    }

    bool open_folder(const std::filesystem::path& folder) override {
        // The HINSTANCE returned is really a number, hence the cast before comparing.
        const auto done = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        return done > 32;  // ShellExecuteW's rule: above 32 is success
    }

    bool claim_single_instance(std::string_view name) override {
        // A repeated claim must stop here: CreateMutexW would find this process's own mutex and
        // report it as another's.
        if (instance_mutex_) return true;
        // The handle stays open until the process ends; the mutex is never waited on.
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, widen(name).c_str());
        // CreateMutexW returns a usable handle even when the name exists, so only the last error
        // tells the two cases apart. It has to be read before another system call replaces it.
        const bool first = ::GetLastError() != ERROR_ALREADY_EXISTS;
        // A losing process lets go of its handle, or it would keep the name alive after the first
        // instance has ended.
        if (!first && mutex) ::CloseHandle(mutex);
        if (first) instance_mutex_ = mutex;
        return first;
    }

    void sleep_for(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    // The number goes to SetThreadPriority unchanged, so it is on the THREAD_PRIORITY_ scale,
    // where 0 is normal.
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

  private:
    HANDLE instance_mutex_ = nullptr;
};

}  // namespace

std::unique_ptr<Processes> make_native_processes() { return std::make_unique<Win32Processes>(); }

}  // namespace tintavo::platform
