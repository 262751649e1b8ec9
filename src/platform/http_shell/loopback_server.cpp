/*
 * Serves the page and its calls over HTTP on the loopback address, with the routes wired once in
 * the constructor of Impl, which the public class wraps. A request first has its Host compared
 * with the bound address, then goes by path to the bridge (bearer token needed), to the simulated
 * desktop's endpoints (origin checked) or to the page's files. Handlers run on the server's
 * threads while the owner calls from its own, so the bridge pointer is atomic and the dialog queue
 * has a lock. The expected order is construct, which binds the port, then set_bridge, start and
 * stop.
 */
#include "platform/http_shell/loopback_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/http_shell/bounded_server.hpp"
#include "support/json_text.hpp"
#include "support/utf.hpp"

namespace tintavo::platform {

namespace {

constexpr const char* HOST = "127.0.0.1";
constexpr const char* JSON = "application/json; charset=utf-8";
// Well above the largest call the page makes (a preset with its thumbnail).
constexpr std::size_t MAX_ARGUMENTS = 1 << 20;
// Larger bodies are refused before they are read: each open connection may hold one.
constexpr std::size_t MAX_BODY = 4u << 20;

// No port sharing: a second bridge on a port in use must fail, not split its connections.
void exclusive_port(socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes), sizeof yes);
#else
    // On Linux this still refuses a port that has a live listener, but lets a restarted program
    // bind again while old connections linger in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

void reply(httplib::Response& res, int status, const Record& value) {
    res.status = status;
    res.set_content(dump_compact(value), JSON);
}

void fail(httplib::Response& res, int status, const std::string& message) {
    reply(res, status, Record{{"error", message}});
}

// An empty result means the 400 is already written, so the caller must simply return. Arrays pass
// as well as objects; a handler that needs an object has to check for itself.
std::optional<Record> object_body(const httplib::Request& req, httplib::Response& res) {
    try {
        Record body = parse_json(req.body);
        if (body.is_object() || body.is_array()) return body;
    } catch (const std::exception&) {
    }
    fail(res, 400, "The body must be a JSON object.");
    return std::nullopt;
}

}  // namespace

std::string new_bridge_token() {
    std::random_device device;
    std::string out;
    // Eight digits and the terminating null that snprintf writes.
    char part[9];
    for (int i = 0; i < 4; ++i) {
        // The zero padding keeps the length fixed: a draw of 0x1a2b becomes "00001a2b".
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        out += part;
    }
    return out;
}

bool same_secret(std::string_view a, std::string_view b) {
    // Differing lengths mark the result at the start instead of returning early. The mark is
    // needed because missing characters count as 0 below: "ab" against "ab" plus a null byte would
    // otherwise compare equal.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

class LoopbackServer::Impl {
  public:
    explicit Impl(LoopbackServerOptions o)
        : options(std::move(o)), server(options.limits), token(new_bridge_token()) {
        server.set_socket_options(exclusive_port);
        server.set_payload_max_length(MAX_BODY);
        // Runs before any routing, so it covers the page's files as well as the calls. It stops a
        // web page that reaches this port under a host name of its own. The host text is filled in
        // after the bind, before any request can be handled.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Host") == host)
                return httplib::Server::HandlerResponse::Unhandled;
            fail(res, 403, "This address is not served here.");
            return httplib::Server::HandlerResponse::Handled;
        });
        // The method is one path segment: "/api/save" calls "save", while "/api/a/b" does not
        // match.
        server.Post(R"(/api/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
            if (authorized(req, res)) call(req.matches[1].str(), req.body, res);
        });
        // A program that drives real windows has no test endpoints at all.
        if (options.sim) {
            server.Post("/sim/dialog", [this](const httplib::Request& req, httplib::Response& res) {
                if (same_origin(req, res)) queue_dialog(req, res);
            });
            server.Get("/sim/state", [this](const httplib::Request& req, httplib::Response& res) {
                if (same_origin(req, res)) reply(res, 200, options.sim->state());
            });
            sim_post("/sim/foreground", &SimControl::foreground);
            sim_post("/sim/key", &SimControl::key);
            sim_post("/sim/monitors", &SimControl::monitors);
            sim_post("/sim/tray", &SimControl::tray);
            sim_post("/sim/process-exit", &SimControl::process_exit);
        }
        if (!options.ui_folder.empty())
            server.set_mount_point("/", path_to_utf8(options.ui_folder));

        // Both ways of binding report failure as -1, so one check below covers them. The real port
        // must be known here because the Host and Origin checks compare against it.
        port = options.port == 0 ? server.bind_to_any_port(HOST)
                                 : (server.bind_to_port(HOST, options.port) ? options.port : -1);
        if (port <= 0)
            throw std::runtime_error("Could not listen on " + std::string(HOST) +
                                     (options.port ? ":" + std::to_string(options.port) : ""));
        server.widen_backlog();
        host = std::string(HOST) + ":" + std::to_string(port);
    }

    // The listener must be joined before the members it uses go away; destroying a joinable
    // std::thread would also end the program.
    ~Impl() { stop(); }

    bool authorized(const httplib::Request& req, httplib::Response& res) const {
        const std::string header = req.get_header_value("Authorization");
        constexpr std::string_view bearer = "Bearer ";
        // The size must exceed the prefix, so a bare "Bearer " is refused without a comparison.
        // With a 32-digit token a good header has 7 + 32 = 39 characters.
        if (header.size() > bearer.size() && header.compare(0, bearer.size(), bearer) == 0 &&
            same_secret(std::string_view(header).substr(bearer.size()), token))
            return true;
        fail(res, 401, "A valid bridge token is needed.");
        return false;
    }

    // The test endpoints take no token; a browser page of another origin (which sends its
    // Origin with every cross-origin request) is refused, so no web page can drive them.
    bool same_origin(const httplib::Request& req, httplib::Response& res) const {
        if (!req.has_header("Origin") || req.get_header_value("Origin") == "http://" + host)
            return true;
        fail(res, 403, "This address is not served here.");
        return false;
    }

    // Loads the bridge pointer once, so the check and the call use the same value, and turns the
    // kind of the answer into an HTTP status.
    void call(const std::string& method, const std::string& body, httplib::Response& res) {
        Bridge* target = bridge.load();
        if (!target) return fail(res, 404, "Unknown method: " + method);
        // Tighter than the limit on reading: a body of 2 MiB is below MAX_BODY and is read, then
        // refused here.
        if (body.size() > MAX_ARGUMENTS) return fail(res, 400, "The request is too large.");
        Bridge::Reply answer = target->call(method, body);
        switch (answer.kind) {
            case Bridge::Reply::Kind::result:
                return reply(res, 200, answer.value);
            case Bridge::Reply::Kind::failed:
                return fail(res, 500, as_text(answer.value));
            case Bridge::Reply::Kind::unknown_method:
                return fail(res, 404, as_text(answer.value));
            case Bridge::Reply::Kind::bad_arguments:
                return fail(res, 400, as_text(answer.value));
        }
    }

    // Registers one endpoint that changes the simulated desktop through the given member. An
    // exception from the change becomes a 400 carrying its text, so it must be readable to the
    // caller.
    void sim_post(const char* path, void (SimControl::*change)(const Record&)) {
        server.Post(path, [this, change](const httplib::Request& req, httplib::Response& res) {
            if (!same_origin(req, res)) return;
            auto body = object_body(req, res);
            if (!body) return;
            try {
                (options.sim->*change)(*body);
            } catch (const std::exception& e) {
                return fail(res, 400, e.what());
            }
            reply(res, 200, nullptr);
        });
    }

    void queue_dialog(const httplib::Request& req, httplib::Response& res) {
        auto body = object_body(req, res);
        if (!body) return;
        // Stays empty for a cancelled dialog. A non-empty path wins over "cancel"; an empty path
        // counts as none, so it needs "cancel" to be accepted.
        std::optional<std::string> answer;
        if (body->is_object() && body->contains("path") && (*body)["path"].is_string() &&
            !(*body)["path"].get<std::string>().empty())
            answer = (*body)["path"].get<std::string>();
        else if (!(body->is_object() && truthy_at(*body, "cancel")))
            return fail(res, 400, "Give a \"path\" or \"cancel\": true.");
        {
            std::lock_guard guard(dialog_lock);
            dialog_answers.push_back(std::move(answer));
        }
        reply(res, 200, nullptr);
    }

    // Answers come out in the order they were posted, each used once. A queued cancel is consumed
    // too, though its result looks the same as an empty queue.
    std::vector<std::string> next_dialog() {
        std::lock_guard guard(dialog_lock);
        if (dialog_answers.empty()) return {};
        std::optional<std::string> answer = std::move(dialog_answers.front());
        dialog_answers.pop_front();
        if (!answer) return {};
        return {*answer};
    }

    void start() {
        // A second call while the listener exists changes nothing.
        if (listener.joinable()) return;
        listener = std::thread([this] {
            server.listen_after_bind();
            listen_ended = true;
        });
        // stop() does nothing to a server that has not begun listening yet.
        while (!server.is_running() && !listen_ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Stopping the server makes listen_after_bind return, which lets the join finish. Calling it
    // again is harmless, as the destructor does after an explicit stop.
    void stop() {
        server.stop();
        if (listener.joinable()) listener.join();
    }

    // Must stay declared before the server, which is built from options.limits; members are
    // initialised in declaration order.
    LoopbackServerOptions options;
    BoundedServer server;
    std::string token;
    int port = 0;
    std::string host;
    std::thread listener;
    std::atomic<bool> listen_ended{false};
    std::atomic<Bridge*> bridge{nullptr};

    std::mutex dialog_lock;
    std::deque<std::optional<std::string>> dialog_answers;
};

LoopbackServer::LoopbackServer(LoopbackServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

LoopbackServer::~LoopbackServer() = default;

void LoopbackServer::set_bridge(Bridge& bridge) { impl_->bridge = &bridge; }
void LoopbackServer::start() { impl_->start(); }
void LoopbackServer::stop() { impl_->stop(); }
int LoopbackServer::port() const { return impl_->port; }
const std::string& LoopbackServer::token() const { return impl_->token; }

// Browsers do not send the fragment with a request, so the token stays out of the request line.
// The query is appended as given and must already be escaped.
std::string LoopbackServer::page_address(std::string_view query) const {
    std::string address = "http://" + impl_->host + "/";
    if (!query.empty()) address.append("?").append(query);
    return address + "#" + impl_->token;
}

std::vector<std::string> LoopbackServer::next_dialog() { return impl_->next_dialog(); }

}  // namespace tintavo::platform
