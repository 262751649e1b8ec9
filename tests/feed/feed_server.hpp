// A real HTTP server on loopback for feed tests, serving what the test puts in `routes`, and
// the update archives tests build.
#pragma once

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/utf.hpp"

namespace tintavo::testing {

// One prepared answer. FeedServer::serve looks at `stall` first, then `endless`, then
// `announce_length`, so a stalled or endless route never uses its `body`.
struct Route {
    int status = 200;
    std::string body;
    std::string location;         // for redirects
    bool stall = false;           // never answers until the server stops
    bool announce_length = true;  // false: chunked, no Content-Length
    bool endless = false;         // a chunked body of zeros that never ends
    std::string claimed_length;   // sent as Content-Length with an endless body

    static Route ok(std::string body) { return answer(200, std::move(body)); }
    static Route answer(int status, std::string body) {
        Route route;
        route.status = status;
        route.body = std::move(body);
        return route;
    }
    static Route redirect(std::string to) {
        Route route;
        route.status = 302;
        route.location = std::move(to);
        return route;
    }
    static Route chunked(std::string body) {
        Route route = ok(std::move(body));
        route.announce_length = false;
        return route;
    }
    // `claimed_length` is decimal text, since serve() passes it to std::stoull; left empty, the
    // body goes out chunked with no length at all.
    static Route endless_body(std::string claimed_length = "") {
        Route route;
        route.endless = true;
        route.claimed_length = std::move(claimed_length);
        return route;
    }
    static Route stalled() {
        Route route;
        route.stall = true;
        return route;
    }
};

// Requests are handled on httplib's threads while the test runs on its own, so `mutex_` guards the
// routes, both logs and `stopping_`. The count of endless bytes is atomic instead and is read
// without the lock.
class FeedServer {
  public:
    // `server` is an httplib::Server or SSLServer, made by the caller.
    explicit FeedServer(
        std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        // One pattern takes every GET path, and serve() looks the path up in `routes_`; that way a
        // test can add or change routes while the server runs.
        server_->Get(R"(/(.*))", [this](const httplib::Request& request,
                                        httplib::Response& response) { serve(request, response); });
        // One request a connection: a client's idle keep-alive connection would hold up stop().
        server_->set_keep_alive_max_count(1);
        // The system picks a free port, so servers running side by side do not collide. Binding
        // before the thread starts makes the port known by the time base() is called.
        port_ = server_->bind_to_any_port("127.0.0.1");
        // Listening blocks until stop(), hence the thread. The wait below it keeps the constructor
        // from returning before the server runs.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Handlers have to be let go before the server is stopped: a stalled request or an endless
    // body returns only once it sees `stopping_`, and until then the join could wait on it
    // forever.
    ~FeedServer() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so that a stalled handler cannot test the flag, miss the
            // notification and then sleep on.
            stopping_ = true;
        }
        released_.notify_all();
        server_->stop();
        thread_.join();
    }
    // The handler and the listening thread hold `this`, so the object has to stay at one address.
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // A test that passes in an SSLServer asks for "https" here; the port is the same.
    [[nodiscard]] std::string base(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }
    // Replaces an earlier route for the path. A request already being answered goes on with the
    // copy it took.
    void set(const std::string& path, Route route) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    // Returns a copy, because handlers may append while the caller reads.
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Bytes of endless bodies handed to the network so far.
    [[nodiscard]] std::uint64_t endless_bytes_sent() const { return endless_sent_; }
    [[nodiscard]] std::vector<std::string> agents() const {
        std::lock_guard lock(mutex_);
        return agents_;
    }

  private:
    // Logs the request and copies its route under the lock, then answers without it, so that a
    // long body does not hold up other requests or set().
    void serve(const httplib::Request& request, httplib::Response& response) {
        Route route;
        {
            std::unique_lock lock(mutex_);
            // Logged before the lookup, so paths that end in a 404 are listed too.
            requests_.push_back(request.path);
            agents_.push_back(request.get_header_value("User-Agent"));
            const auto it = routes_.find(request.path);
            if (it == routes_.end()) {
                response.status = 404;
                return;
            }
            route = it->second;
            if (route.stall) {
                // Waiting gives up the mutex, so other requests are still served meanwhile. The
                // predicate covers spurious wake-ups and a server that is already stopping.
                released_.wait(lock, [this] { return stopping_; });
                return;
            }
        }
        response.status = route.status;
        if (!route.location.empty()) response.set_header("Location", route.location);
        if (route.endless) {
            // httplib calls this repeatedly after serve() has returned, so it takes the lock
            // itself on each call. Returning false breaks the transfer off; sink.done() is never
            // called, so the body has no regular end.
            const auto provider = [this](std::size_t, httplib::DataSink& sink) {
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) return false;
                }
                static const std::string zeros(65536, '\0');
                if (!sink.write(zeros.data(), zeros.size())) return false;
                // Counts what the connection accepted, in steps of 64 KiB. That includes bytes
                // still in network buffers, so it can be more than the client has read.
                endless_sent_ += zeros.size();
                return true;
            };
            if (route.claimed_length.empty()) {
                response.set_chunked_content_provider("application/octet-stream", provider);
            } else {
                // A length that is claimed but never kept to.
                response.set_content_provider(
                    std::stoull(route.claimed_length), "application/octet-stream",
                    [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        // A provider with a fixed length is also told how much is left; that is
                        // ignored and whole 64 KiB blocks are written regardless.
                        return provider(offset, sink);
                    });
            }
        } else if (route.announce_length) {
            response.set_content(route.body, "application/octet-stream");
        } else {
            // Shared with the provider, which runs after serve() has returned and the local
            // `route` is gone.
            auto body = std::make_shared<std::string>(route.body);
            response.set_chunked_content_provider(
                "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                    // Sends at most 50000 bytes a call: a body of 300000 takes six calls, and a
                    // seventh at offset 300000 ends it. An empty body ends on the first call.
                    if (offset < body->size()) {
                        sink.write(body->data() + offset,
                                   std::min<std::size_t>(body->size() - offset, 50000));
                    } else {
                        sink.done();
                    }
                    return true;
                });
        }
    }

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::vector<std::string> agents_;
    std::atomic<std::uint64_t> endless_sent_{0};
};

// The file: address of a local path, "file:///C:/..." on Windows and "file:///srv/..." here.
inline std::string file_url(const std::filesystem::path& path) {
    std::string text = path_to_utf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (!text.starts_with("/")) text.insert(0, "/");
    return "file://" + text;
}

struct ZipEntry {
    std::string name;
    std::string data;
    unsigned unix_mode = 0;  // 0: made on a system without modes
    bool utf8_name = true;   // false: the name is in code page 437
};

// A ZIP archive of stored (uncompressed) members.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    // Local headers with their data go to `out`, the central records to `directory`. The directory
    // is appended last, when the offset of every member is known.
    std::string out, directory;
    auto u16 = [](std::string& s, unsigned v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
    };
    // ZIP numbers are little-endian: 0x04034b50 is written as 50 4B 03 04, which begins with "PK".
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const auto& entry : entries) {
        const std::uint32_t crc = std::uint32_t(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(entry.data.data()),
                  uInt(entry.data.size())));
        // Taken before the local header is written, because the central record has to point at
        // that header's first byte.
        const std::uint32_t offset = std::uint32_t(out.size());
        u32(out, 0x04034b50);
        // Version 2.0, bit 11 for a UTF-8 name, method 0 for stored, then time and date. 0x21 is
        // day 1 plus month 1 shifted by 5, in year 0 of the format: 1 January 1980.
        u16(out, 20), u16(out, entry.utf8_name ? 1u << 11 : 0u), u16(out, 0), u16(out, 0),
            u16(out, 0x21);
        u32(out, crc), u32(out, std::uint32_t(entry.data.size())),
            u32(out, std::uint32_t(entry.data.size()));
        u16(out, unsigned(entry.name.size())), u16(out, 0);
        out += entry.name + entry.data;

        u32(directory, 0x02014b50);
        // A 3 in the high byte marks the member as made on Unix, which tells a reader that the
        // upper attribute bits hold a mode.
        u16(directory, entry.unix_mode != 0 ? (3u << 8) | 20 : 20), u16(directory, 20);
        u16(directory, entry.utf8_name ? 1u << 11 : 0u), u16(directory, 0), u16(directory, 0),
            u16(directory, 0x21);
        u32(directory, crc), u32(directory, std::uint32_t(entry.data.size()));
        u32(directory, std::uint32_t(entry.data.size()));
        u16(directory, unsigned(entry.name.size())), u16(directory, 0), u16(directory, 0);
        // The mode sits in the upper half of the external attributes: 0100644 is 0x81A4 and is
        // stored as 0x81A40000.
        u16(directory, 0), u16(directory, 0), u32(directory, std::uint32_t(entry.unix_mode) << 16);
        u32(directory, offset);
        directory += entry.name;
    }
    const std::uint32_t directory_offset = std::uint32_t(out.size());
    out += directory;
    u32(out, 0x06054b50);
    // The member count is a 16-bit field, given for this disk and in total, so at most 65535
    // entries fit.
    u16(out, 0), u16(out, 0), u16(out, unsigned(entries.size())),
        u16(out, unsigned(entries.size()));
    u32(out, std::uint32_t(directory.size())), u32(out, directory_offset), u16(out, 0);
    return out;
}

// A ZIP archive of one deflated member of `mebibytes` MiB of zeros, about a thousandth of
// that on disk. The directory gives the true size unless `declared` says otherwise.
inline std::string make_zero_bomb(const std::string& name, std::uint32_t mebibytes,
                                  std::optional<std::uint32_t> declared = std::nullopt) {
    // Each fully flushed block of zeros starts from an empty history, so one block's bytes
    // repeated make the whole stream.
    const std::string zeros(1 << 20, '\0');
    z_stream stream{};
    // Negative window bits give raw deflate without zlib's header and trailer, the form a ZIP
    // member holds.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string block(deflateBound(&stream, uLong(zeros.size())) + 64, '\0');
    // Makes a single deflate call, so `block` has to hold the complete output. The result is a
    // copy, which frees `block` for the next call.
    auto run = [&](const std::string& in, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = uInt(in.size());
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = uInt(block.size());
        deflate(&stream, flush);
        return block.substr(0, block.size() - stream.avail_out);
    };
    // A full flush also ends on a byte boundary, so copies can be joined as plain bytes.
    const std::string one = run(zeros, Z_FULL_FLUSH);
    std::string data;
    for (std::uint32_t i = 0; i < mebibytes; ++i) data += one;
    // Adds the final block, without which the repeated copies would never end the stream.
    data += run(std::string(), Z_FINISH);
    deflateEnd(&stream);
    // The checksum is of the unpacked data, fed one MiB at a time so the full size is never held
    // in memory.
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint32_t i = 0; i < mebibytes; ++i)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
    // The shift works in 32 bits, so `mebibytes` has to stay below 4096; 3 gives 3145728.
    const std::uint32_t size = declared.value_or(mebibytes << 20);

    std::string out, directory;
    auto u16 = [](std::string& s, unsigned v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    // Both headers share the middle fields, including the declared size. The central one adds the
    // maker's version and the trailing fields, whose last is offset 0, as the only member starts
    // the archive.
    auto header = [&](std::string& s, bool central) {
        u32(s, central ? 0x02014b50 : 0x04034b50);
        if (central) u16(s, 20);
        u16(s, 20), u16(s, 1u << 11), u16(s, 8), u16(s, 0), u16(s, 0x21);
        u32(s, std::uint32_t(crc)), u32(s, std::uint32_t(data.size())), u32(s, size);
        u16(s, unsigned(name.size())), u16(s, 0);
        if (central) u16(s, 0), u16(s, 0), u16(s, 0), u32(s, 0), u32(s, 0);
        s += name;
    };
    header(out, false);
    out += data;
    header(directory, true);
    const std::uint32_t directory_offset = std::uint32_t(out.size());
    out += directory;
    u32(out, 0x06054b50);
    u16(out, 0), u16(out, 0), u16(out, 1), u16(out, 1);
    u32(out, std::uint32_t(directory.size())), u32(out, directory_offset), u16(out, 0);
    return out;
}

}  // namespace tintavo::testing
