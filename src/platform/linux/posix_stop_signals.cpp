// SIGTERM and SIGINT reach a watcher thread through a pipe: the handler only writes one byte,
// which is all a signal handler may safely do.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/stop_signals.hpp"

namespace tintavo::platform {

namespace {

// The write end of the live watcher's pipe, for the handler; -1 when none watches.
std::atomic<int>& signal_pipe() {
    // The handler takes no argument of ours, so the pipe has to be reached through static state;
    // this allows for one live watcher at a time.
    static std::atomic<int> fd{-1};
    return fd;
}

void on_signal(int) {
    // write may change errno, and the interrupted code may be about to read its own value.
    const int saved = errno;
    const int fd = signal_pipe().load();
    const char byte = 's';
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

class PosixStopSignals final : public StopSignals {
  public:
    explicit PosixStopSignals(std::function<void()> on_request)
        : on_request_(std::move(on_request)) {
        // Without a pipe no handler is installed and no thread starts; signals keep their former
        // effect and the destructor has nothing to undo.
        if (::pipe2(fds_, O_CLOEXEC) != 0) return;
        // Published before the handlers are installed, so the first signal already finds the pipe.
        signal_pipe() = fds_[1];
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &old_term_);
        ::sigaction(SIGINT, &action, &old_int_);
        watcher_ = std::thread([this] { watch(); });
    }

    // The old handlers return first, then the pipe is withdrawn, and the descriptors close only
    // after the join, as the thread reads from them until then. Must not run on the watcher
    // thread, which cannot join itself.
    ~PosixStopSignals() override {
        if (!watcher_.joinable()) return;
        ::sigaction(SIGTERM, &old_term_, nullptr);
        ::sigaction(SIGINT, &old_int_, nullptr);
        signal_pipe() = -1;
        const char quit = 'q';
        (void)!::write(fds_[1], &quit, 1);
        watcher_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    PosixStopSignals(const PosixStopSignals&) = delete;
    PosixStopSignals& operator=(const PosixStopSignals&) = delete;

  private:
    void watch() {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(fds_[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == 'q') return;
            // Runs on the watcher thread, once for each signal byte, so the callback may take
            // locks and allocate, which a handler may not.
            on_request_();
        }
    }

    std::function<void()> on_request_;
    int fds_[2] = {-1, -1};
    struct sigaction old_term_ {};
    struct sigaction old_int_ {};
    std::thread watcher_;
};

}  // namespace

std::unique_ptr<StopSignals> watch_stop_signals(std::function<void()> on_request) {
    return std::make_unique<PosixStopSignals>(std::move(on_request));
}

}  // namespace tintavo::platform
