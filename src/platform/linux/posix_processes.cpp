// POSIX Processes: signals for the questions about other processes, pthreads for this one's.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <thread>

#include "platform/linux/instance_lock.hpp"
#include "platform/linux/posix_process.hpp"
#include "platform/native.hpp"
#include "platform/processes.hpp"

namespace tintavo::platform {

namespace {

class PosixProcesses final : public Processes {
  public:
    unsigned long process_id() const override { return static_cast<unsigned long>(::getpid()); }
    bool process_running(unsigned long id) const override {
        if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
            return false;
        // Signal 0 only checks; EPERM means the process is there under another user.
        return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
    }

    std::optional<CommandResult> run_command(const std::vector<std::string>& arguments) override {
        return posix::run_command(arguments);
    }

    bool start_detached(const std::vector<std::string>& arguments) override {
        return posix::start_detached(arguments);
    }

    bool open_folder(const std::filesystem::path& folder) override {
        const std::optional<std::filesystem::path> opener = posix::find_on_path("xdg-open");
        return opener && posix::start_detached({opener->string(), folder.string()});
    }

    bool claim_single_instance(std::string_view name) override {
        return instance_lock_.claim(name);
    }

    void sleep_for(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    void set_current_thread_name(std::string_view name) override {
        // The kernel keeps at most 15 bytes of a thread's name.
        const std::string text(name.substr(0, 15));
        pthread_setname_np(pthread_self(), text.c_str());
    }

  private:
    linux_backend::InstanceLock instance_lock_;
};

}  // namespace

std::unique_ptr<Processes> make_native_processes() { return std::make_unique<PosixProcesses>(); }

}  // namespace tintavo::platform
