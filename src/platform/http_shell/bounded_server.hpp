// cpp-httplib's server with limits no client can push past: each request has a deadline for its
// head and one for its body (not only a timeout per read, which a client sending a byte a second
// never meets), a response has a deadline for being written, and the number of connections is
// capped: past the cap, the connection that has waited on its client longest is closed to make
// room, those between requests first, so a slow or silent client never keeps another waiting.
//
// The library serves each connection from one task of its queue through a Stream; this server
// brings both: a queue whose workers grow to the cap, and a stream that buffers a response into
// one send (with TCP_NODELAY, so a keep-alive call waits for no acknowledgement) and waits on
// the socket only until the current deadline.
#pragma once

#include <httplib.h>

#include <atomic>

#include "platform/http_shell/loopback_server.hpp"

namespace tintavo::platform {

class BoundedServer final : public httplib::Server {
  public:
    explicit BoundedServer(ConnectionLimits limits);

    // After a bind: the listen queue the limits ask for. Linux takes a second listen() as a
    // change of the queue's length; Windows keeps the first one, which the build sets through
    // CPPHTTPLIB_LISTEN_BACKLOG.
    void widen_backlog();

    class Connections;

  private:
    bool process_and_close_socket(socket_t sock) override;

    const ConnectionLimits limits_;
    std::atomic<Connections*> connections_{nullptr};  // while listening
};

}  // namespace tintavo::platform
