// Http through WinHTTP, loaded from winhttp.dll at run time. WinHTTP's defaults are the
// system's: redirects followed (never from https to http), certificates checked against the
// Windows trust store.
#include <windows.h>
// After windows.h, which declares its types.
#include <winhttp.h>

#include <string>

#include "platform/http.hpp"
#include "platform/native.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"

namespace tintavo::platform {

namespace {

using win32::narrow;
using win32::widen;

// WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, which older headers lack.
constexpr DWORD ACCESS_TYPE_AUTOMATIC_PROXY = 4;

// The WinHTTP entry points, typed by decltype from winhttp.h so that the signatures match the
// header. The table may be called through only when usable is true, which needs every lookup to
// have succeeded.
struct WinHttpFunctions {
    explicit WinHttpFunctions(const win32::Library& dll) {
        usable = dll.bind(open, "WinHttpOpen");
        // The bind stands left of && so that it runs even after an earlier failure; one false
        // result still keeps usable false to the end.
        usable = dll.bind(connect, "WinHttpConnect") && usable;
        usable = dll.bind(open_request, "WinHttpOpenRequest") && usable;
        usable = dll.bind(add_headers, "WinHttpAddRequestHeaders") && usable;
        usable = dll.bind(send, "WinHttpSendRequest") && usable;
        usable = dll.bind(receive, "WinHttpReceiveResponse") && usable;
        usable = dll.bind(query_headers, "WinHttpQueryHeaders") && usable;
        usable = dll.bind(read, "WinHttpReadData") && usable;
        usable = dll.bind(close, "WinHttpCloseHandle") && usable;
        usable = dll.bind(set_timeouts, "WinHttpSetTimeouts") && usable;
        usable = dll.bind(set_option, "WinHttpSetOption") && usable;
        usable = dll.bind(crack_url, "WinHttpCrackUrl") && usable;
    }
    bool usable = false;
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) open_request = nullptr;
    decltype(&::WinHttpAddRequestHeaders) add_headers = nullptr;
    decltype(&::WinHttpSendRequest) send = nullptr;
    decltype(&::WinHttpReceiveResponse) receive = nullptr;
    decltype(&::WinHttpQueryHeaders) query_headers = nullptr;
    decltype(&::WinHttpReadData) read = nullptr;
    decltype(&::WinHttpCloseHandle) close = nullptr;
    decltype(&::WinHttpSetTimeouts) set_timeouts = nullptr;
    decltype(&::WinHttpSetOption) set_option = nullptr;
    decltype(&::WinHttpCrackUrl) crack_url = nullptr;
};

// The error's text from WinHTTP's own message table.
std::string error_text(const win32::Library& dll, DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                             FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         dll.handle(), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    // The final full stop goes too, because the code follows in parentheses: 12007 gives its text
    // and then " (WinHTTP error 12007)".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    if (code == ERROR_WINHTTP_TIMEOUT) return "The connection timed out.";
    if (message.empty()) return "WinHTTP error " + std::to_string(code);
    return narrow(message) + " (WinHTTP error " + std::to_string(code) + ")";
}

// Owns one WinHTTP handle. Null, the result of a failed open, is accepted and not closed. Copying
// is deleted because two owners would close the same handle twice. The function table must outlive
// this object.
class InternetHandle {
  public:
    InternetHandle(const WinHttpFunctions& f, HINTERNET h) : f_(f), h_(h) {}
    ~InternetHandle() {
        if (h_ != nullptr) f_.close(h_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    [[nodiscard]] HINTERNET get() const { return h_; }

  private:
    const WinHttpFunctions& f_;
    HINTERNET h_;
};

// One GET request: the constructor runs it as far as the response headers, and read() then pulls
// the body. When the constructor throws HttpError, the handles opened so far are closed by their
// members. The response refers to the library and function table of the WinHttp that made it, so
// that object must outlive it.
class WinHttpResponse final : public HttpResponse {
  public:
    WinHttpResponse(const win32::Library& dll, const WinHttpFunctions& f,
                    const HttpRequest& request)
        : dll_(dll), f_(f) {
        const std::wstring url = widen(request.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks for that part as a pointer into url and a
        // length. Such parts are not zero-terminated, so they are copied by length below while url
        // is still alive.
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        if (!f_.crack_url(url.c_str(), 0, 0, &parts)) fail();
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        // The extra info carries the query: "/a" and "?b=1" join to "/a?b=1".
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        std::wstring agent;
        std::wstring extra_headers;
        for (const auto& [name, value] : request.headers) {
            // WinHTTP takes the agent when the session is opened, so it stays out of the header
            // block. The match is exact, case included.
            if (name == "User-Agent") {
                agent = widen(value);
            } else {
                extra_headers += widen(name + ": " + value + "\r\n");
            }
        }
        // The user's proxy settings and PAC script (Windows 8.1 and later); systems that do not
        // know the automatic type refuse it, and get the fixed proxy configuration instead.
        const wchar_t* user_agent = agent.empty() ? nullptr : agent.c_str();
        session_ = std::make_unique<InternetHandle>(
            f_, f_.open(user_agent, ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0));
        if (session_->get() == nullptr) {
            session_ = std::make_unique<InternetHandle>(
                f_, f_.open(user_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0));
        }
        if (session_->get() == nullptr) fail();
        // The limit applies separately to name resolution, connecting, sending and receiving, so a
        // whole request can take longer than this value.
        const int ms = static_cast<int>(request.timeout.count());
        f_.set_timeouts(session_->get(), ms, ms, ms, ms);
        connection_ = std::make_unique<InternetHandle>(
            f_, f_.connect(session_->get(), host.c_str(), parts.nPort, 0));
        if (connection_->get() == nullptr) fail();
        // The scheme alone decides on TLS, whatever the port; a URL without a port gets the
        // scheme's default, 443 or 80.
        const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
        request_ = std::make_unique<InternetHandle>(
            f_, f_.open_request(connection_->get(), L"GET", path.c_str(), nullptr,
                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (request_->get() == nullptr) fail();
        // Waiting for the answer's headers has a timeout of its own (90 s unless set).
        DWORD wait = static_cast<DWORD>(ms);
        f_.set_option(request_->get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
        if (!extra_headers.empty() &&
            !f_.add_headers(request_->get(), extra_headers.c_str(),
                            static_cast<DWORD>(extra_headers.size()), WINHTTP_ADDREQ_FLAG_ADD)) {
            fail();
        }
        // The session was opened without the asynchronous flag, so both calls block the calling
        // thread. The status and headers can be queried only after receive has succeeded.
        if (!f_.send(request_->get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                     0, 0) ||
            !f_.receive(request_->get(), nullptr)) {
            fail();
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!f_.query_headers(
                request_->get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            fail();
        }
        // No status is treated as an error here: a 404 gives a normal response for the caller to
        // judge.
        status_ = static_cast<int>(status);
        // Read as text because the numeric query yields 32 bits, too few for a body of 4 GiB or
        // more. The size passed is in bytes, 64 here. A missing header is no error and leaves
        // length_ empty.
        wchar_t length[32] = {};
        size = sizeof length;
        if (f_.query_headers(request_->get(), WINHTTP_QUERY_CONTENT_LENGTH,
                             WINHTTP_HEADER_NAME_BY_INDEX, length, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
            wchar_t* end = nullptr;
            const unsigned long long value = std::wcstoull(length, &end, 10);
            // Counts only if something was parsed and nothing follows it: "1024" gives 1024, while
            // "12x" leaves the length unknown.
            if (end != length && *end == L'\0') length_ = value;
        }
    }

    int status() const override { return status_; }
    std::optional<std::uint64_t> content_length() const override { return length_; }

    // Repeats WinHttpReadData because one call may return less than asked. A result below size
    // means the body has ended: with size 4096, reads of 1500, 1500 and 0 bytes return 3000. On an
    // error it throws, and the count of bytes already read by this call is lost.
    std::size_t read(char* buffer, std::size_t size) override {
        std::size_t total = 0;
        while (total < size) {
            DWORD got = 0;
            // WinHttpReadData counts in a DWORD, so each request is capped at 1 GiB; a larger
            // size_t would otherwise be cut by the cast.
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
            if (!f_.read(request_->get(), buffer + total, want, &got)) fail();
            if (got == 0) break;
            total += got;
        }
        return total;
    }

  private:
    // Call this directly after the failing function, before another system call can replace the
    // thread's last error.
    [[noreturn]] void fail() const { throw HttpError(error_text(dll_, ::GetLastError())); }

    const win32::Library& dll_;
    const WinHttpFunctions& f_;
    // Released in reverse: request, connection, session.
    std::unique_ptr<InternetHandle> session_;
    std::unique_ptr<InternetHandle> connection_;
    std::unique_ptr<InternetHandle> request_;
    int status_ = 0;
    std::optional<std::uint64_t> length_;
};

class WinHttp final : public Http {
  public:
    WinHttp() : dll_(L"winhttp.dll"), functions_(dll_) {}

    std::unique_ptr<HttpResponse> get(const HttpRequest& request) override {
        if (!functions_.usable) throw HttpError("WinHTTP is not available.");
        return std::make_unique<WinHttpResponse>(dll_, functions_, request);
    }

  private:
    // Must stay declared before functions_, whose constructor looks up its pointers in this
    // library; members are initialised in declaration order.
    win32::Library dll_;
    WinHttpFunctions functions_;
};

}  // namespace

std::unique_ptr<Http> make_native_http() { return std::make_unique<WinHttp>(); }

}  // namespace tintavo::platform
