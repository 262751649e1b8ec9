// The loopback bridge under clients that are slow, silent or greedy: none of them keeps a normal
// call from being answered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_shell/loopback_server.hpp"
#include "support/json_text.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tintavo::platform {
namespace {

using namespace std::chrono_literals;

// "echo" returns its arguments; "hold" returns once release() is called.
class HoldingBridge final : public Bridge {
  public:
    Reply call(std::string_view method, std::string_view arguments) override {
        if (method == "hold") released_.wait();
        return {Reply::Kind::result, parse_json(arguments)};
    }
    void release() { release_.set_value(); }

  private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// A client socket driven byte by byte.
class RawClient {
  public:
    explicit RawClient(int port) : sock_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        connected_ = ::connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
#ifdef _WIN32
        ::closesocket(sock_);
#else
        ::close(sock_);
#endif
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }

    // False once the server has closed the connection.
    bool send_text(const std::string& text) {
#ifdef _WIN32
        constexpr int flags = 0;
#else
        constexpr int flags = MSG_NOSIGNAL;
#endif
        const auto n = ::send(sock_, text.data(), static_cast<int>(text.size()), flags);
        return n >= 0 && static_cast<std::size_t>(n) == text.size();
    }

    // What arrives until the server closes the connection or `patience` passes; `closed` tells
    // which.
    std::string receive(std::chrono::milliseconds patience, bool& closed) {
        std::string got;
        closed = false;
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            set_receive_timeout(50ms);
            char buffer[4096];
            const auto n = ::recv(sock_, buffer, static_cast<int>(sizeof buffer), 0);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
                if (complete(got)) return got;
            } else if (n == 0 || !timed_out()) {
                closed = true;
                return got;
            }
        }
        return got;
    }

    // The status of the next whole response, or 0 when none arrives within `patience`.
    int status(std::chrono::milliseconds patience = 3000ms) {
        bool closed = false;
        const std::string got = receive(patience, closed);
        return complete(got) ? std::stoi(got.substr(9, 3)) : 0;
    }

  private:
    static bool complete(const std::string& got) {
        const auto end = got.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const auto at = got.find("Content-Length: ");
        const std::size_t length = at < end ? std::stoul(got.substr(at + 16)) : 0;
        return got.size() >= end + 4 + length;
    }
    void set_receive_timeout(std::chrono::milliseconds timeout) {
#ifdef _WIN32
        const DWORD ms = static_cast<DWORD>(timeout.count());
        ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
        timeval tv{0, static_cast<suseconds_t>(timeout.count() * 1000)};
        ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
    }
    static bool timed_out() {
#ifdef _WIN32
        return ::WSAGetLastError() == WSAETIMEDOUT;
#else
        return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
    }

    socket_t sock_;
    bool connected_ = false;
};

class LoopbackLimitsTest : public ::testing::Test {
  protected:
    void start(ConnectionLimits limits = {}) {
        LoopbackServerOptions options;
        options.limits = limits;
        server_ = std::make_unique<LoopbackServer>(options);
        server_->set_bridge(bridge_);
        server_->start();
    }
    void TearDown() override {
        stop_drip();
        if (server_) server_->stop();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
    std::string call_head(const std::string& method, std::size_t length) const {
        return "POST /api/" + method + " HTTP/1.1\r\nHost: " + host() +
               "\r\nAuthorization: Bearer " + server_->token() +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n";
    }
    std::string call(const std::string& method, const std::string& body) const {
        return call_head(method, body.size()) + body;
    }

    // A normal client's call on a fresh connection, given two seconds.
    httplib::Result normal_call() {
        httplib::Client client("127.0.0.1", server_->port());
        client.set_connection_timeout(2s);
        client.set_read_timeout(2s);
        client.set_write_timeout(2s);
        return client.Post("/api/echo", {{"Authorization", "Bearer " + server_->token()}},
                           R"(["hello"])", "application/json");
    }

    // Sends each client the next byte of its text every 100 ms until stop_drip().
    void drip(std::vector<std::pair<RawClient*, std::string>> feeds) {
        dripping_ = true;
        dripper_ = std::thread([this, feeds = std::move(feeds)] {
            for (std::size_t next = 0; dripping_; ++next) {
                for (const auto& [client, text] : feeds)
                    if (!text.empty()) client->send_text(text.substr(next % text.size(), 1));
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    void stop_drip() {
        dripping_ = false;
        if (dripper_.joinable()) dripper_.join();
    }

    HoldingBridge bridge_;
    std::unique_ptr<LoopbackServer> server_;
    std::atomic<bool> dripping_{false};
    std::thread dripper_;
};

enum class Slow { head, body, silent };

struct Crowd {
    const char* name;
    Slow kind;
    std::size_t clients;
    std::size_t cap;  // 0: the bridge's own limits
};

class SlowClients : public LoopbackLimitsTest, public ::testing::WithParamInterface<Crowd> {};

// Before the limits, 15 clients sending a byte a second held every worker of the library's
// fixed pool, and a normal call waited for ever.
TEST_P(SlowClients, DoNotStopANormalCall) {
    const Crowd crowd = GetParam();
    ConnectionLimits limits;
    if (crowd.cap != 0) limits.connections = crowd.cap;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::pair<RawClient*, std::string>> feeds;
    for (std::size_t i = 0; i < crowd.clients; ++i) {
        auto& client = clients.emplace_back(std::make_unique<RawClient>(server_->port()));
        ASSERT_TRUE(client->connected());
        const std::string body = R"(["a slow call"])";
        if (crowd.kind == Slow::head) feeds.emplace_back(client.get(), call("echo", body));
        if (crowd.kind == Slow::body) {
            ASSERT_TRUE(client->send_text(call_head("echo", 1000)));
            feeds.emplace_back(client.get(), body);
        }
    }
    drip(std::move(feeds));
    // Every slow client accepted and begun (a connection the listen queue had no room for
    // retries after a second).
    std::this_thread::sleep_for(1500ms);
    for (int i = 0; i < 3; ++i) {
        auto res = normal_call();
        ASSERT_TRUE(res) << crowd.name << " call " << i << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, R"(["hello"])");
    }
}

INSTANTIATE_TEST_SUITE_P(Crowds, SlowClients,
                         ::testing::Values(Crowd{"slow heads", Slow::head, 20, 0},
                                           Crowd{"slow bodies", Slow::body, 20, 0},
                                           Crowd{"silent", Slow::silent, 20, 0},
                                           Crowd{"slow heads past the cap", Slow::head, 24, 8},
                                           Crowd{"slow bodies past the cap", Slow::body, 24, 8},
                                           Crowd{"silent past the cap", Slow::silent, 24, 8}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// A head or body still coming in at its deadline ends the connection unanswered, however
// steadily its bytes arrive; so does a connection silent for longer than the idle limit.
TEST_F(LoopbackLimitsTest, EachPartOfARequestHasADeadlineOfItsOwn) {
    ConnectionLimits limits;
    limits.idle = 300ms;
    limits.head = 300ms;
    limits.body = 300ms;
    start(limits);
    RawClient slow_head(server_->port()), slow_body(server_->port()), silent(server_->port());
    ASSERT_TRUE(slow_body.send_text(call_head("echo", 1000)));
    drip({{&slow_head, call("echo", "[1]")}, {&slow_body, "[1,2,3,4,5,6,7,8,9]"}});
    for (RawClient* client : {&slow_head, &slow_body, &silent}) {
        bool closed = false;
        const std::string got = client->receive(5000ms, closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(got, "");
    }
    stop_drip();

    // In parts, each well inside its deadline, a call is answered.
    RawClient parts(server_->port());
    const std::string text = call("echo", "[2]");
    for (std::size_t at = 0; at < text.size(); at += text.size() / 3 + 1) {
        ASSERT_TRUE(parts.send_text(text.substr(at, text.size() / 3 + 1)));
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(parts.status(), 200);
}

TEST_F(LoopbackLimitsTest, AnEndlessHeadIsCutOffUnanswered) {
    start();
    RawClient client(server_->port());
    std::string head = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n";
    const std::string line = "X-Filler: " + std::string(2000, 'a') + "\r\n";
    bool sent = client.send_text(head);
    for (int i = 0; i < 200 && sent; ++i) sent = client.send_text(line);
    client.send_text("\r\n");
    bool closed = false;
    EXPECT_EQ(client.receive(3000ms, closed), "");
    EXPECT_TRUE(closed);
}

// Past the cap, the connection that has waited longest between calls makes room; one whose
// call is being answered is never cut.
TEST_F(LoopbackLimitsTest, ThePlaceOfTheLongestIdleConnectionGoesToANewcomer) {
    ConnectionLimits limits;
    limits.connections = 3;
    limits.idle = 30s;
    start(limits);
    RawClient busy(server_->port()), oldest(server_->port()), newer(server_->port());
    ASSERT_TRUE(busy.send_text(call("hold", "[0]")));
    ASSERT_TRUE(oldest.send_text(call("echo", "[1]")));
    ASSERT_EQ(oldest.status(), 200);
    // The server notes a connection's wait only after its answer is sent, so the client can
    // read the answer first; on a loaded machine that note can come well after it.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(newer.send_text(call("echo", "[2]")));
    ASSERT_EQ(newer.status(), 200);

    auto res = normal_call();
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);

    bool closed = false;
    oldest.receive(2000ms, closed);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(newer.send_text(call("echo", "[3]")));
    EXPECT_EQ(newer.status(), 200);
    bridge_.release();
    EXPECT_EQ(busy.status(), 200);
}

// A connection that has not sent its first call yet is no more idle than a slow one: the
// older goes first, so a newcomer about to call is not the one cut.
TEST_F(LoopbackLimitsTest, ANewConnectionOutlastsAnOlderSlowOne) {
    ConnectionLimits limits;
    limits.connections = 2;
    limits.idle = 30s;
    limits.head = 30s;
    start(limits);
    RawClient slow(server_->port());
    drip({{&slow, call("echo", "[1]")}});
    std::this_thread::sleep_for(200ms);
    RawClient newcomer(server_->port());
    std::this_thread::sleep_for(200ms);

    auto res = normal_call();
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    bool closed = false;
    slow.receive(2000ms, closed);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(newcomer.send_text(call("echo", "[2]")));
    EXPECT_EQ(newcomer.status(), 200);
}

TEST_F(LoopbackLimitsTest, KeepAliveCallsOnOneConnectionAreEachAnswered) {
    start();
    RawClient client(server_->port());
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.send_text(call("echo", "[" + std::to_string(i) + "]")));
        ASSERT_EQ(client.status(), 200) << i;
    }
    // Two calls in one send: the second waits in the buffer, and is answered too.
    ASSERT_TRUE(client.send_text(call("echo", "[1]") + call("echo", "[2]")));
    std::string both;
    bool closed = false;
    for (int i = 0; i < 20 && !closed && both.find("[2]") == std::string::npos; ++i)
        both += client.receive(200ms, closed);
    EXPECT_NE(both.find("[1]"), std::string::npos);
    EXPECT_NE(both.find("[2]"), std::string::npos);
    EXPECT_FALSE(closed);
}

// A client keeps a connection as long as the Keep-Alive header says; a promise past the idle
// limit had it send calls down connections the server was closing.
TEST_F(LoopbackLimitsTest, KeepAliveHeaderPromisesNoMoreThanTheServerKeeps) {
    struct Case {
        std::chrono::milliseconds idle;
        const char* header;
    };
    for (const Case& c : {Case{1000ms, "Keep-Alive: timeout=1, max=1000"},
                          Case{2500ms, "Keep-Alive: timeout=2, max=1000"}}) {
        ConnectionLimits limits;
        limits.idle = c.idle;
        start(limits);
        RawClient client(server_->port());
        ASSERT_TRUE(client.send_text(call("echo", "[1]")));
        bool closed = false;
        const std::string got = client.receive(3000ms, closed);
        EXPECT_NE(got.find(std::string(c.header) + "\r\n"), std::string::npos) << got;
        server_->stop();
    }
}

}  // namespace
}  // namespace tintavo::platform
