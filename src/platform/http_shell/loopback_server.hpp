// The loopback bridge: the page and its calls served over HTTP on 127.0.0.1 only.
//
//   GET  /, /<file of ui/>     the page (the token travels in the address's fragment)
//   POST /api/<method>         Authorization: Bearer <token>; body: JSON array of arguments
//                              200 result | 500 {"error"} | 400 bad body | 404 unknown method
//                              401 missing or wrong token | 403 a Host that is not this address
//   only with a simulated desktop (no token; 403 for another Host or a page of another origin):
//   POST /sim/dialog           {"path": "..."} or {"cancel": true}: the next file dialog's answer
//   GET  /sim/state, POST /sim/foreground, /sim/key, /sim/monitors, /sim/process-exit
//
// Used by the headless shell and by a window shell whose web view cannot start.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "platform/sim_control.hpp"

namespace tintavo::platform {

// What one client may take of the bridge. A browser opens up to six connections to a host and
// keeps them between calls; a local program opening many, or sending slowly, must not shut the
// page out.
struct ConnectionLimits {
    std::size_t connections = 64;  // open at once; past it the longest waiting on its client goes
    int backlog = 256;             // connections the system queues before they are accepted
    std::chrono::milliseconds idle{1000};    // between requests, and before the first
    std::chrono::milliseconds head{2000};    // from a request's first byte to its last header
    std::chrono::milliseconds body{5000};    // from the last header to the last byte of the body
    std::chrono::milliseconds answer{5000};  // for the client to take in the response
};

struct LoopbackServerOptions {
    int port = 0;  // 0: any free port
    std::filesystem::path ui_folder;
    SimControl* sim = nullptr;  // without one, every /sim/ address answers 404
    ConnectionLimits limits;
};

class LoopbackServer {
  public:
    // Binds the port at once; throws std::runtime_error when it cannot.
    explicit LoopbackServer(LoopbackServerOptions options);
    ~LoopbackServer();  // stops serving and joins the listener
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Where the calls go (until then every method is unknown); the bridge must outlive the
    // server. Set it before start().
    void set_bridge(Bridge& bridge);
    // Serves from a thread of its own; returns once requests are accepted.
    void start();
    void stop();

    [[nodiscard]] int port() const;
    [[nodiscard]] const std::string& token() const;
    // "http://127.0.0.1:<port>/" then "?<query>" unless the query is empty, then "#<token>":
    // the address a browser opens the page at.
    [[nodiscard]] std::string page_address(std::string_view query = {}) const;

    // The next answer POST /sim/dialog queued: the chosen path, or none (cancelled, or nothing
    // queued, as always without a simulated desktop).
    [[nodiscard]] std::vector<std::string> next_dialog();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// 128 random bits as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string new_bridge_token();
// Compares two texts in time that depends only on their lengths.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b);

}  // namespace tintavo::platform
