// Win32 System: asking the first copy of the program to close through its window.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/native.hpp"
#include "platform/system.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/wide.hpp"

namespace tintavo::platform {

namespace {

using win32::Handle;
using win32::widen;

class Win32Process final : public RunningProcess {
  public:
    Win32Process(HANDLE process, unsigned long id) : process_(process), id_(id) {}
    unsigned long id() const override { return id_; }
    bool wait_for_exit(std::chrono::milliseconds timeout) override {
        const auto ms = static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
        return ::WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
    }
    bool terminate() override { return ::TerminateProcess(process_.get(), 1) != 0; }

  private:
    Handle process_;
    unsigned long id_;
};

class Win32System final : public System {
  public:
    std::vector<std::unique_ptr<RunningProcess>> request_close(
        const WindowName& name, const std::filesystem::path& /*program*/) override {
        std::vector<std::unique_ptr<RunningProcess>> asked;
        const HWND window =
            ::FindWindowW(widen(name.class_name).c_str(), widen(name.title).c_str());
        if (window == nullptr) return asked;
        // Opened before the message is posted, so the id cannot pass to another process
        // while we wait.
        DWORD id = 0;
        ::GetWindowThreadProcessId(window, &id);
        const HANDLE process =
            id != 0 ? ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id) : nullptr;
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        if (process != nullptr) asked.push_back(std::make_unique<Win32Process>(process, id));
        return asked;
    }
};

}  // namespace

std::unique_ptr<System> make_native_system() { return std::make_unique<Win32System>(); }

}  // namespace tintavo::platform
