// A call over the loopback bridge, as the page makes it: many calls on one kept-alive
// connection, against the same-run baseline of a call on a fresh connection each time. A server
// that writes a response's head and body in two sends without TCP_NODELAY makes every kept-alive
// call after the first wait for the client's delayed acknowledgement (about 40 ms on Linux);
// "x_fresh" is then far above 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "platform/http_shell/loopback_server.hpp"

namespace tintavo {
namespace {

class EchoBridge final : public platform::Bridge {
  public:
    Reply call(std::string_view, std::string_view) override {
        return {Reply::Kind::result, Record{{"ok", true}}};
    }
};

// One client connection that sends each request in one write and reads the whole response.
class Connection {
  public:
    explicit Connection(int port) : sock_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the bridge");
        int on = 1;
        ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() { ::close(sock_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void call(const std::string& request) {
        if (::send(sock_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            throw std::runtime_error("the bridge closed the connection");
        std::string got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(sock_, buffer, sizeof buffer, 0);
            if (n <= 0) throw std::runtime_error("the bridge closed the connection");
            got.append(buffer, static_cast<std::size_t>(n));
            const auto end = got.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const auto at = got.find("Content-Length: ");
            const std::size_t length = at < end ? std::stoul(got.substr(at + 16)) : 0;
            if (got.size() >= end + 4 + length) return;
        }
    }

  private:
    int sock_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_KeepAliveCall(benchmark::State& state) {
    EchoBridge bridge;
    platform::LoopbackServer server(platform::LoopbackServerOptions{});
    server.set_bridge(bridge);
    server.start();
    const std::string body = R"([{"brightness":0.1},true])";
    const std::string request =
        "POST /api/set_filters HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nAuthorization: Bearer " + server.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    std::vector<double> kept, fresh;
    std::optional<Connection> connection;
    connection.emplace(server.port());
    connection->call(request);  // the first call on a connection is not the one measured
    for (auto _ : state) {
        state.PauseTiming();
        {
            const auto start = std::chrono::steady_clock::now();
            Connection once(server.port());
            once.call(request);
            fresh.push_back(seconds_since(start));
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        try {
            connection->call(request);
        } catch (const std::runtime_error&) {
            // The bridge ends a connection after many requests; the page's browser opens another.
            connection.emplace(server.port());
            connection->call(request);
        }
        kept.push_back(seconds_since(start));
    }
    const double kept_median = bench::median(kept);
    const double fresh_median = bench::median(fresh);
    state.counters["keepalive_us"] = kept_median * 1e6;
    state.counters["fresh_us"] = fresh_median * 1e6;
    state.counters["x_fresh"] = fresh_median > 0 ? kept_median / fresh_median : 0;
    server.stop();
}
BENCHMARK(BM_KeepAliveCall)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tintavo

BENCHMARK_MAIN();
