#include "platform/http_shell/bounded_server.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tintavo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Far above any head the page sends; the library limits each line, not their number.
constexpr std::size_t MAX_HEAD = 64 * 1024;
// A response is sent whole up to this size, in parts of it beyond.
constexpr std::size_t SEND_CHUNK = 64 * 1024;
// A wait on a socket looks this often whether its connection was closed to make room (closing
// a socket does not wake a wait on it on every system).
constexpr auto WAIT_SLICE = std::chrono::milliseconds(50);
constexpr std::size_t REQUESTS_PER_CONNECTION = 1000;

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
int poll_one(PollEntry& entry, int ms) { return ::WSAPoll(&entry, 1, ms); }
bool interrupted() { return false; }
bool would_block() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
constexpr int SEND_FLAGS = 0;
void close_socket(socket_t sock) {
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
}
void cut(socket_t sock) { ::shutdown(sock, SD_BOTH); }
void prepare(socket_t sock) {
    u_long on = 1;
    ::ioctlsocket(sock, FIONBIO, &on);
}
#else
using PollEntry = pollfd;
int poll_one(PollEntry& entry, int ms) { return ::poll(&entry, 1, ms); }
bool interrupted() { return errno == EINTR; }
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
void close_socket(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}
void cut(socket_t sock) { ::shutdown(sock, SHUT_RDWR); }
void prepare(socket_t sock) { ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK); }
#endif

void no_delay(socket_t sock) {
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(sock, raw, &length) : ::getsockname(sock, raw, &length)) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

}  // namespace

// One accepted connection, known to the queue while a worker serves it. The fields other than
// `sock` are guarded by the queue's lock.
struct Connection {
    socket_t sock;
    Clock::time_point since;  // when the current request, or the wait for one, began
    bool kept_alive = false;  // answered, and waiting for its next request
    bool answering = false;   // its request read whole: a method may be running for it
    bool dropped = false;     // closed by the server, to make room or to stop
};

// The library's task queue: one task a connection, workers made as needed up to the cap, and
// the open connections, so one of them can make room for a newcomer.
class BoundedServer::Connections final : public httplib::TaskQueue {
  public:
    explicit Connections(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

    void enqueue(std::function<void()> task) override {
        {
            std::lock_guard guard(lock_);
            tasks_.push_back(std::move(task));
            make_room();
            if (idle_workers_ < tasks_.size() && workers_.size() < cap_)
                workers_.emplace_back([this] { work(); });
        }
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            for (Connection* open : open_) {
                if (!open->answering) drop(*open);
            }
        }
        ready_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    // False once the server is stopping: the connection is closed unserved.
    bool enter(Connection& connection) {
        std::lock_guard guard(lock_);
        if (stopping_) {
            --running_;
            return false;
        }
        open_.push_back(&connection);
        return true;
    }

    // The connection's place is free from here on, though its task has yet to return: counted
    // until then, it made the next newcomer close a second connection.
    void leave(Connection& connection) {
        std::lock_guard guard(lock_);
        open_.erase(std::find(open_.begin(), open_.end(), &connection));
        if (connection.dropped) --dropped_;
        --running_;
    }

    // False when the connection was dropped before its request was read whole: nothing may
    // run for it then, since no answer could reach its client.
    [[nodiscard]] bool begin_answer(Connection& connection) {
        std::lock_guard guard(lock_);
        connection.answering = !connection.dropped;
        return connection.answering;
    }

    void mark(Connection& connection, bool kept_alive) {
        std::lock_guard guard(lock_);
        connection.answering = false;
        connection.kept_alive = kept_alive;
        connection.since = Clock::now();
    }

    // Until the socket is ready for `events`; false at the deadline, on an error of the wait, or
    // once the connection was dropped.
    bool wait(Connection& connection, short events, Clock::time_point deadline) {
        {
            std::lock_guard guard(lock_);
            if (stopping_ && !connection.dropped) drop(connection);
            if (connection.dropped) return false;
            make_room();
        }
        bool ready = false;
        for (;;) {
            if (dropped(connection)) break;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            PollEntry entry{};
            entry.fd = connection.sock;
            entry.events = events;
            const int found = poll_one(entry, static_cast<int>(std::min(left, WAIT_SLICE).count()));
            if (found < 0 && !interrupted()) break;
            if (found > 0) {
                ready = true;
                break;
            }
        }
        return ready && !dropped(connection);
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock guard(lock_);
                ++idle_workers_;
                ready_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
                --idle_workers_;
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
                ++running_;
            }
            try {
                task();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bridge: a connection ended with an error: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "bridge: a connection ended with an unknown error\n");
            }
        }
    }

    bool dropped(Connection& connection) {
        std::lock_guard guard(lock_);
        return connection.dropped;
    }

    void drop(Connection& connection) {
        connection.dropped = true;
        ++dropped_;
        cut(connection.sock);
    }

    // Under the lock: while more connections are open or queued than the cap allows, closes one
    // whose request is not yet read whole: kept alive after an answer first, then the one that
    // has waited longest (a new connection that has sent nothing yet counts as a request begun
    // at its accept, so a newcomer about to call goes last).
    void make_room() {
        while (running_ + tasks_.size() > cap_ + dropped_) {
            Connection* choice = nullptr;
            for (Connection* open : open_) {
                if (open->answering || open->dropped) continue;
                if (choice == nullptr || std::pair(!open->kept_alive, open->since) <
                                             std::pair(!choice->kept_alive, choice->since))
                    choice = open;
            }
            if (choice == nullptr) return;  // all busy answering: the newcomer waits its turn
            drop(*choice);
        }
    }

    const std::size_t cap_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;  // joined by shutdown()
    std::vector<Connection*> open_;
    std::size_t idle_workers_ = 0;
    std::size_t running_ = 0;  // tasks begun whose connection has not left: open connections
    std::size_t dropped_ = 0;  // of those, the ones dropped and not yet ended
    bool stopping_ = false;
};

namespace {

// One connection as the library reads and writes it. The reads of a request stop at its
// deadline; a response is kept until the next read or the end of the request, then sent whole.
class BoundedStream final : public httplib::Stream {
  public:
    BoundedStream(Connection& connection, BoundedServer::Connections& connections,
                  const ConnectionLimits& limits)
        : connection_(connection), connections_(connections), limits_(limits) {}

    // Until the next request's first byte; false when none comes in time.
    bool await_request() {
        connections_.mark(connection_, requests_ > 0);
        ++requests_;
        if (in_next_ == in_end_ &&
            !connections_.wait(connection_, POLLIN, Clock::now() + limits_.idle))
            return false;
        connections_.mark(connection_, false);
        read_by_ = Clock::now() + limits_.head;
        in_head_ = true;
        head_bytes_ = 0;
        writing_ = false;
        return true;
    }

    void head_read(const httplib::Request& request) {
        in_head_ = false;
        read_by_ = Clock::now() + limits_.body;
        body_left_ = UNKNOWN_LENGTH;
        if (request.get_header_value("Transfer-Encoding").empty()) {
            const std::string length = request.get_header_value("Content-Length");
            try {
                body_left_ = length.empty() ? 0 : std::stoull(length);
            } catch (const std::exception&) {
                body_left_ = 0;  // the library refuses the request
            }
        }
        if (body_left_ == 0 && !connections_.begin_answer(connection_)) failed_ = true;
    }

    bool flush() {
        if (failed_) {
            out_.clear();  // a client cut off at its deadline gets no answer
            return false;
        }
        std::size_t sent = 0;
        while (sent < out_.size()) {
            const auto n = ::send(connection_.sock, out_.data() + sent,
                                  static_cast<int>(out_.size() - sent), SEND_FLAGS);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && would_block()) {
                if (!connections_.wait(connection_, POLLOUT, write_by_)) break;
            } else {
                break;
            }
        }
        const bool whole = sent == out_.size();
        out_.clear();
        return whole;
    }

    bool is_readable() const override {
        return in_next_ < in_end_ || connections_.wait(connection_, POLLIN, read_by_);
    }

    bool is_writable() const override {
        return connections_.wait(connection_, POLLOUT,
                                 writing_ ? write_by_ : Clock::now() + limits_.answer);
    }

    ssize_t read(char* ptr, size_t size) override {
        while (in_next_ == in_end_) {
            if (!flush()) return -1;  // an interim answer (100 Continue) the client waits for
            const auto n = ::recv(connection_.sock, in_, static_cast<int>(sizeof in_), 0);
            if (n == 0) return 0;
            if (n < 0) {
                if (!would_block() || !connections_.wait(connection_, POLLIN, read_by_))
                    return fail();
                continue;
            }
            if (in_head_ && (head_bytes_ += static_cast<std::size_t>(n)) > MAX_HEAD) return fail();
            in_next_ = 0;
            in_end_ = static_cast<std::size_t>(n);
        }
        const std::size_t taken = std::min(size, in_end_ - in_next_);
        std::memcpy(ptr, in_ + in_next_, taken);
        in_next_ += taken;
        if (!in_head_ && body_left_ != UNKNOWN_LENGTH && body_left_ > 0) {
            body_left_ -= std::min<std::uint64_t>(taken, body_left_);
            if (body_left_ == 0 && !connections_.begin_answer(connection_)) return fail();
        }
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!writing_) {
            writing_ = true;
            write_by_ = Clock::now() + limits_.answer;
            (void)connections_.begin_answer(connection_);  // a body of unknown length is read
        }
        out_.append(ptr, size);
        if (out_.size() >= SEND_CHUNK && !flush()) return -1;
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(connection_.sock, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(connection_.sock, false, ip, port);
    }
    socket_t socket() const override { return connection_.sock; }

  private:
    // Past a deadline, or over the size of a head: the connection ends here.
    ssize_t fail() {
        failed_ = true;
        return -1;
    }

    Connection& connection_;
    BoundedServer::Connections& connections_;
    const ConnectionLimits& limits_;
    char in_[4096];
    std::size_t in_next_ = 0;
    std::size_t in_end_ = 0;
    std::string out_;
    Clock::time_point read_by_{};
    Clock::time_point write_by_{};
    bool in_head_ = false;
    bool writing_ = false;
    bool failed_ = false;
    std::size_t head_bytes_ = 0;
    std::size_t requests_ = 0;
    static constexpr std::uint64_t UNKNOWN_LENGTH = ~std::uint64_t{0};
    std::uint64_t body_left_ = UNKNOWN_LENGTH;  // of the request's body, not yet handed on
};

}  // namespace

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
    // The Keep-Alive header tells a client how long it may keep a connection between calls.
    // Promising longer than the idle limit made a client reuse a connection the server was
    // closing at that moment, and its call failed.
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle).count());
    set_keep_alive_max_count(REQUESTS_PER_CONNECTION);
    new_task_queue = [this] {
        auto* made = new Connections(limits_.connections);
        connections_ = made;
        return made;
    };
}

void BoundedServer::widen_backlog() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, limits_.backlog);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    struct Closer {
        socket_t sock;
        ~Closer() { close_socket(sock); }
    } closer{sock};
    Connections* connections = connections_.load();
    Connection connection{sock, Clock::now()};
    if (connections == nullptr || !connections->enter(connection)) return false;
    struct Leaver {
        Connections& connections;
        Connection& connection;
        ~Leaver() { connections.leave(connection); }
    } leaver{*connections, connection};
    prepare(sock);
    no_delay(sock);
    BoundedStream stream(connection, *connections, limits_);
    bool served = true;
    for (std::size_t n = 1; n <= REQUESTS_PER_CONNECTION && svr_sock_ != INVALID_SOCKET; ++n) {
        if (!stream.await_request()) break;
        bool closed = false;
        served =
            process_request(stream, n == REQUESTS_PER_CONNECTION, closed,
                            [&stream](httplib::Request& request) { stream.head_read(request); });
        served = stream.flush() && served;
        if (!served || closed) break;
    }
    return served;
}

}  // namespace tintavo::platform
