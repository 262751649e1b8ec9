/*
 * Runs programs and inspects other processes with plain system calls and /proc. A command is
 * either run to its end with both output streams captured, or started detached, where a pipe tells
 * the caller whether exec worked. Neither way searches PATH for the program, so a bare name has to
 * go through find_on_path first. The search for copies of a program yields process ids, and a
 * process object made from such an id polls /proc until the process is gone or kills it. Ids are
 * plain numbers that hold no claim on the process.
 */
#include "platform/linux/posix_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tintavo::platform::posix {

namespace {

// Sole owner of one descriptor, closed on destruction; -1 means it holds none. Copying is deleted
// because two owners would close the same number twice.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes the present descriptor before taking the new one; without an argument it only closes,
    // which is how a pipe end is given up early.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
    bool open() {
        int fds[2];
        // O_CLOEXEC keeps both ends from leaking into programs started meanwhile by other threads;
        // a leaked write end would hold back end-of-file.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// Real user id of a process, from the first field of the "Uid:" line of its status file.
std::optional<uid_t> real_uid_of(const std::filesystem::path& proc_entry) {
    std::ifstream status(proc_entry / "status");
    std::string line;
    while (std::getline(status, line)) {
        // For "Uid:\t1000\t1000\t1000\t1000" the text after the four characters is parsed;
        // extraction skips the tab and takes the first 1000. A process that has ended has no file
        // to read and gives nullopt.
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long uid = 0;
            if (fields >> uid) return static_cast<uid_t>(uid);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

class PosixProcess final : public RunningProcess {
  public:
    explicit PosixProcess(int pid) : pid_(pid) {}
    unsigned long id() const override { return static_cast<unsigned long>(pid_); }
    bool wait_for_exit(std::chrono::milliseconds timeout) override {
        // The steady clock keeps the deadline unaffected by changes to the system time. Life is
        // tested before the deadline, so a zero timeout still makes one check, and the wait can
        // overrun by about one 20 ms sleep.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (is_alive(pid_)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // ESRCH means the process is already gone, which is the wanted outcome. The kill is only
    // requested here; wait_for_exit tells when it has taken effect.
    bool terminate() override { return ::kill(pid_, SIGKILL) == 0 || errno == ESRCH; }

  private:
    int pid_;
};

}  // namespace

std::optional<Processes::CommandResult> run_command(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    Pipe out, err;
    if (!out.open() || !err.open()) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads end-of-file at once, so the command cannot wait for typing. The
    // duplicates made at 1 and 2 lack the close-on-exec flag and survive exec, while the original
    // pipe ends close.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);

    std::vector<char*> argv;
    // The pointers borrow from arguments, which must stay unchanged until the spawn has returned.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    // The parent has to drop its own write ends, or the reads below would never see end-of-file
    // and the loop would not finish.
    out.write.reset();
    err.write.reset();

    Processes::CommandResult result;
    // Both streams are polled together: reading one to its end first would stall once the child
    // filled the other pipe and blocked on it.
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores entries with a negative descriptor, so a finished stream stays in
                // the array without waking the loop again.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // A death by signal is reported the way shells do: SIGKILL, number 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find(':');
        // For "/usr/bin::/bin" the folders are "/usr/bin", an empty one that is skipped, then
        // "/bin". After the last colon find gives npos and rest becomes empty, which ends the
        // loop.
        const std::string_view folder = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (folder.empty()) continue;  // the working folder is never searched
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool start_detached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    // Everything the children use is made before fork: after it, in a program with threads,
    // only async-signal-safe calls may run.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const Fd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_device.get() < 0) return false;
    Pipe report;  // the grandchild's exec failure, as one byte; closed by a successful exec
    if (!report.open()) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        // The middle process exits at once, orphaning the grandchild; its status tells the parent
        // only whether the second fork worked.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null_device.get(), fd);
        ::dup2(report.write.get(), 3);
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        ::close_range(4, ~0U, 0);
        ::execve(argv[0], argv.data(), environ);
        const char failed = 1;
        (void)!::write(3, &failed, 1);
        ::_exit(127);
    }
    // While the parent held this end, the read below would wait for ever after a successful exec.
    report.write.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    char failed = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.read.get(), &failed, 1);
    } while (got < 0 && errno == EINTR);
    // End-of-file without a byte means exec closed the last write end and the program runs; one
    // byte means exec failed.
    return got == 0;
}

std::vector<int> processes_running(const std::filesystem::path& program) {
    std::error_code ec;
    // The exe links hold resolved absolute paths, so the wanted path has its symbolic links
    // resolved too before the texts are compared.
    const auto wanted = std::filesystem::weakly_canonical(program, ec).string();
    if (ec || wanted.empty()) return {};
    // The link of a process whose file was replaced or removed ends in " (deleted)".
    const std::string wanted_deleted = wanted + " (deleted)";
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();

    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(name.c_str());
        if (pid == self) continue;
        // Checked by real user id ourselves: a privileged updater could signal anyone.
        const auto uid = real_uid_of(entry.path());
        if (!uid || *uid != me) continue;
        std::error_code link_ec;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec).string();
        if (link_ec) continue;
        if (exe == wanted || exe == wanted_deleted) pids.push_back(pid);
    }
    return pids;
}

bool is_alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The state follows the parenthesised command name, which may itself hold ") ".
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    // In "42 (sh) S 1" the last ')' is at index 6, so the state letter is at 8. Z is a zombie and
    // X a dead process.
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

std::unique_ptr<RunningProcess> running_process(int pid) {
    return std::make_unique<PosixProcess>(pid);
}

}  // namespace tintavo::platform::posix
