/*
 * Carries window calls between two copies of the program over a Unix stream socket, one text line
 * each way per connection. On the asking side PeerAwareWindows looks among the local windows
 * first, then sends a find request through ask() and marks the handle it gets with PEER_WINDOW;
 * later calls read that bit to choose between local windows and socket. On the answering side
 * PeerListener runs serve() on its own thread, so answer() calls the local Windows from that
 * thread. Both ends compare user ids before they exchange a line.
 */
#include "platform/linux/peer_windows.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/linux/instance_lock.hpp"
#include "platform/linux/posix_process.hpp"

namespace tintavo::platform::linux_backend {

namespace {

constexpr int ANSWER_WAIT_MS = 1000;
constexpr std::size_t MAX_LINE = 4096;

bool address_of(const std::filesystem::path& socket, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = socket.string();
    // The path must leave room for the closing zero that the memset supplies: with the 108 bytes
    // of sun_path on Linux, 107 characters still fit.
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size());
    return true;
}

// One line, without its end; "" on time-out or a closed connection.
std::string read_line(int fd) {
    std::string line;
    // A line holds at most 4095 characters: once 4096 have come without a newline, the loop ends
    // and the line is dropped.
    while (line.size() < MAX_LINE) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ANSWER_WAIT_MS) <= 0) return "";
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

// Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which ends the process
// by default.
void write_line(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

std::filesystem::path peer_socket_path() {
    const std::filesystem::path folder = runtime_folder();
    return folder.empty() ? folder
                          : folder / ("Tintavo.SingleInstance-" + settings_key() + ".sock");
}

PeerListener::PeerListener(std::filesystem::path socket, Windows& local)
    : socket_(std::move(socket)), local_(local) {
    sockaddr_un address{};
    // This and the later early returns leave listen_fd_ at -1 and start no thread, so listening()
    // is false and the destructor closes only what was opened.
    if (!address_of(socket_, address) || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Only the holder of the single-instance lock listens, so a file left here is stale.
    ::unlink(socket_.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    // Set before the thread starts, because serve() reads it without a lock.
    listen_fd_ = fd;
    thread_ = std::thread([this] { serve(); });
}

PeerListener::~PeerListener() {
    if (thread_.joinable()) {
        // The byte makes the pipe readable and wakes the endless poll() in serve(). The join comes
        // before the descriptors are closed, so the thread never polls a number that is closed or
        // reused.
        const char stop = 'q';
        (void)!::write(stop_[1], &stop, 1);
        thread_.join();
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_.c_str());
    }
    for (int fd : stop_)
        if (fd >= 0) ::close(fd);
}

void PeerListener::serve() {
    for (;;) {
        pollfd waiting[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so a stop wins over a waiting connection.
        if (waiting[1].revents) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (same_user(fd)) write_line(fd, answer(read_line(fd)));
        ::close(fd);
    }
}

std::string PeerListener::answer(const std::string& request) {
    std::istringstream in(request);
    std::string verb;
    in >> verb;
    if (verb == "find") {
        std::string class_name, title;
        in >> class_name;
        // The rest of the line is the title, inner spaces included: "find Panel My window" gives
        // class "Panel" and title "My window".
        std::getline(in >> std::ws, title);
        return std::to_string(local_.find_window({class_name, title}));
    }
    std::uintptr_t window = 0;
    in >> window;
    // A handle that is absent, not a number or zero ends here, before any window is touched.
    if (!in || window == 0) return "0";
    if (verb == "show") {
        int command = 0;
        in >> command;
        return in && local_.show_window(window, command) ? "1" : "0";
    }
    if (verb == "foreground") return local_.set_foreground_window(window) ? "1" : "0";
    return "0";
}

std::string PeerAwareWindows::ask(const std::string& request) const {
    sockaddr_un address{};
    if (!address_of(socket_, address)) return "";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    // Stays empty when connecting or the user check fails; find_window reads that as 0, and the
    // other two calls as false.
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        same_user(fd)) {
        write_line(fd, request);
        reply = read_line(fd);
    }
    ::close(fd);
    return reply;
}

Hwnd PeerAwareWindows::find_window(const WindowName& name) {
    if (const Hwnd local = local_.find_window(name)) return local;
    // One line, and the class one word, or the request would read differently.
    if (name.class_name.empty() ||
        name.class_name.find_first_of(" \t\n") != std::string_view::npos ||
        name.title.find('\n') != std::string_view::npos)
        return 0;
    const std::string reply =
        ask("find " + std::string(name.class_name) + " " + std::string(name.title));
    // Stays 0 for an empty reply. A reply of 5 becomes 2^62 + 5; one that already has the bit is
    // refused, since taking the bit off later would name a different handle.
    std::uintptr_t window = 0;
    std::istringstream(reply) >> window;
    return window == 0 || (window & PEER_WINDOW) ? 0 : window | PEER_WINDOW;
}

bool PeerAwareWindows::show_window(Hwnd window, int command) {
    if (!(window & PEER_WINDOW)) return local_.show_window(window, command);
    // The listener knows its handles without the bit, so 2^62 + 5 with command 9 goes out as "show
    // 5 9".
    return ask("show " + std::to_string(window & ~PEER_WINDOW) + " " + std::to_string(command)) ==
           "1";
}

bool PeerAwareWindows::set_foreground_window(Hwnd window) {
    if (!(window & PEER_WINDOW)) return local_.set_foreground_window(window);
    return ask("foreground " + std::to_string(window & ~PEER_WINDOW)) == "1";
}

std::vector<std::unique_ptr<RunningProcess>> PeerAwareWindows::request_close(
    const WindowName& /*window*/, const std::filesystem::path& program) {
    std::vector<std::unique_ptr<RunningProcess>> asked;
    for (const int pid : posix::processes_running(program)) {
        // A process that kill() cannot signal, such as one that has just ended, is left out of the
        // result.
        if (::kill(pid, SIGTERM) == 0) asked.push_back(posix::running_process(pid));
    }
    return asked;
}

}  // namespace tintavo::platform::linux_backend
