// Http through libcurl's multi interface, so the body can be pulled in the caller's block
// sizes and every wait is bounded by the request's timeout.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/http.hpp"
#include "platform/native.hpp"

namespace tintavo::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t BUFFER_LIMIT = std::size_t{1} << 20;

class CurlResponse final : public HttpResponse {
  public:
    explicit CurlResponse(const HttpRequest& request)
        : multi_(curl_multi_init()), easy_(curl_easy_init()), timeout_(request.timeout) {
        if (multi_ == nullptr || easy_ == nullptr) return;  // reported by wait_for_answer
        for (const auto& [name, value] : request.headers) {
            headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
        }
        const bool secure =
            request.url.size() >= 6 &&
            std::equal(request.url.begin(), request.url.begin() + 6,
                       "https:", [](char a, char b) { return std::tolower(a) == b; });
        curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed, but an https address never falls back to plain http.
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        // The trusted roots are the system's, moved only by OpenSSL's own standard variables.
        if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
            curl_easy_setopt(easy_, CURLOPT_CAINFO, file);
        }
        if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
            curl_easy_setopt(easy_, CURLOPT_CAPATH, dir);
        }
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_multi_add_handle(multi_, easy_);
    }

    // Runs the transfer until the answer's status and headers are in. Apart from the
    // constructor, so that a failure here still ends in the destructor.
    void wait_for_answer() {
        if (multi_ == nullptr || easy_ == nullptr) throw HttpError("Could not start libcurl.");
        last_activity_ = Clock::now();
        while (!done_ && buffer_.empty()) pump();
        fail_if_broken();
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        status_ = static_cast<int>(code);
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) length_ = static_cast<std::uint64_t>(length);
    }

    ~CurlResponse() override {
        if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
        if (easy_ != nullptr) curl_easy_cleanup(easy_);
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
    }
    CurlResponse(const CurlResponse&) = delete;
    CurlResponse& operator=(const CurlResponse&) = delete;

    int status() const override { return status_; }
    std::optional<std::uint64_t> content_length() const override { return length_; }

    std::size_t read(char* buffer, std::size_t size) override {
        while (buffer_.size() - offset_ < size && !done_) {
            if (paused_) {
                resume();  // may hand over what it held at once
            } else {
                pump();
            }
        }
        fail_if_broken();
        const std::size_t n = std::min(size, buffer_.size() - offset_);
        std::memcpy(buffer, buffer_.data() + offset_, n);
        offset_ += n;
        if (offset_ > 1 << 20 || offset_ == buffer_.size()) {
            buffer_.erase(0, offset_);
            offset_ = 0;
        }
        return n;
    }

  private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* response = static_cast<CurlResponse*>(self);
        // Held back while the caller has not taken what is here, so a caller that stops
        // reading (at its limit) stops the transfer too.
        if (response->buffer_.size() - response->offset_ >= BUFFER_LIMIT) {
            response->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        response->buffer_.append(data, size * count);
        response->last_activity_ = Clock::now();
        return size * count;
    }
    static std::size_t on_header(char*, std::size_t size, std::size_t count, void* self) {
        static_cast<CurlResponse*>(self)->last_activity_ = Clock::now();
        return size * count;
    }

    void resume() {
        if (!paused_) return;
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
    }

    // One round of the transfer: waits for the network at most until the idle limit.
    void pump() {
        const std::size_t had = buffer_.size();
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = message->data.result;
            }
        }
        // Data curl held while paused comes without the socket stirring: no wait then.
        if (done_ || buffer_.size() > had) return;
        const auto idle = Clock::now() - last_activity_;
        if (idle >= timeout_) throw HttpError("The connection timed out.");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_ - idle);
        curl_multi_poll(multi_, nullptr, 0,
                        static_cast<int>(std::min<long long>(left.count() + 1, 200)), nullptr);
    }

    void fail_if_broken() const {
        if (!done_ || result_ == CURLE_OK) return;
        throw HttpError(error_[0] != '\0' ? error_ : curl_easy_strerror(result_));
    }

    CURLM* multi_;
    CURL* easy_;
    curl_slist* headers_ = nullptr;
    std::chrono::milliseconds timeout_;
    Clock::time_point last_activity_;
    std::string buffer_;
    std::size_t offset_ = 0;
    bool done_ = false;
    bool paused_ = false;
    CURLcode result_ = CURLE_OK;
    int status_ = 0;
    std::optional<std::uint64_t> length_;
    char error_[CURL_ERROR_SIZE] = {};
};

class CurlHttp final : public Http {
  public:
    CurlHttp() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }
    std::unique_ptr<HttpResponse> get(const HttpRequest& request) override {
        auto response = std::make_unique<CurlResponse>(request);
        response->wait_for_answer();
        return response;
    }
};

}  // namespace

std::unique_ptr<Http> make_native_http() { return std::make_unique<CurlHttp>(); }

}  // namespace tintavo::platform
