// The Http seam: a GET through the system's HTTP client with its defaults (redirects
// followed, https certificates checked against the system's trusted roots), streamed.
// libcurl on Linux, WinHTTP on Windows. Only http: and https: addresses; the caller reads
// file: addresses itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tintavo::platform {

// No answer: the address, the connection, the certificate or a timeout failed. The text says
// which, in the client's words.
class HttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The longest wait for any one step: connecting, the answer, each piece of the body.
    std::chrono::milliseconds timeout{30000};
};

// An answer whose body is still to be read.
class HttpResponse {
  public:
    virtual ~HttpResponse() = default;
    // The final status after redirects.
    [[nodiscard]] virtual int status() const = 0;
    // The Content-Length header, nothing when absent.
    [[nodiscard]] virtual std::optional<std::uint64_t> content_length() const = 0;
    // Up to `size` bytes of the body into `buffer`, fewer only at its end; 0 at the end.
    // Throws HttpError.
    [[nodiscard]] virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

class Http {
  public:
    virtual ~Http() = default;
    // Sends the GET and waits for the answer's status and headers. Throws HttpError.
    [[nodiscard]] virtual std::unique_ptr<HttpResponse> get(const HttpRequest& request) = 0;
};

}  // namespace tintavo::platform
