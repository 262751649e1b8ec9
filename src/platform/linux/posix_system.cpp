// POSIX System: asking this user's other copies of a program to close, by signal.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/linux/posix_process.hpp"
#include "platform/native.hpp"
#include "platform/system.hpp"

namespace tintavo::platform {

namespace {

class PosixProcess final : public RunningProcess {
  public:
    explicit PosixProcess(int pid) : pid_(pid) {}
    unsigned long id() const override { return static_cast<unsigned long>(pid_); }
    bool wait_for_exit(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (posix::is_alive(pid_)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool terminate() override { return ::kill(pid_, SIGKILL) == 0 || errno == ESRCH; }

  private:
    int pid_;
};

class PosixSystem final : public System {
  public:
    std::vector<std::unique_ptr<RunningProcess>> request_close(
        const WindowName& /*window*/, const std::filesystem::path& program) override {
        std::vector<std::unique_ptr<RunningProcess>> asked;
        for (const int pid : posix::processes_running(program)) {
            if (::kill(pid, SIGTERM) == 0) asked.push_back(std::make_unique<PosixProcess>(pid));
        }
        return asked;
    }
};

}  // namespace

std::unique_ptr<System> make_native_system() { return std::make_unique<PosixSystem>(); }

}  // namespace tintavo::platform
