/*
 * Opens the addresses the updater reads from. open_address chooses by scheme: a file: address is
 * turned into a path by file_address_path and read through FileResponse, and anything else goes to
 * the HTTP layer. Both come back as an HttpResponse, so the caller's read loop is the same for a
 * local file and a download.
 */
#include "feed/address.hpp"

#include <cctype>
#include <fstream>
#include <string>

#include "feed/feed.hpp"
#include "support/ascii.hpp"
#include "support/utf.hpp"

namespace tintavo::feed {

namespace {

// Decodes one pass only: "a%20b" gives "a b", since 2 * 16 + 0 is 32, the space. A percent sign
// without two hex digits behind it is kept as it stands.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
            hex_digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Accepts "C:", "C|" and "C:/x", but not "C:x", where no separator follows the drive.
bool is_drive(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           (path[1] == ':' || path[1] == '|') &&
           (path.size() == 2 || path[2] == '/' || path[2] == '\\');
}

// A file on disk read as an answer: status 200 and its size as the announced length.
class FileResponse final : public platform::HttpResponse {
  public:
    explicit FileResponse(const std::filesystem::path& path) : in_(path, std::ios::binary) {
        std::error_code ec;
        // On some systems a directory opens as a stream without an error, so it is refused
        // explicitly.
        if (!in_ || std::filesystem::is_directory(path, ec)) {
            throw UpdateError("Could not read '" + path_to_utf8(path) + "'.");
        }
        // A size that cannot be read leaves the length unannounced instead of failing the open.
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec) length_ = size;
    }
    int status() const override { return 200; }
    std::optional<std::uint64_t> content_length() const override { return length_; }
    std::size_t read(char* buffer, std::size_t size) override {
        in_.read(buffer, static_cast<std::streamsize>(size));
        // The last, short read sets the end and fail flags but not bad, so it is no error. Its
        // bytes are counted by gcount, and the read after it returns 0.
        if (in_.bad()) throw UpdateError("Could not read the file.");
        return static_cast<std::size_t>(in_.gcount());
    }

  private:
    std::ifstream in_;
    std::optional<std::uint64_t> length_;
};

}  // namespace

bool starts_with_nocase(std::string_view address, std::string_view prefix) {
    return starts_with_ignoring_case(address, prefix);
}

std::string lower_ascii(std::string text) {
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_absolute_address(std::string_view address) {
    return starts_with_nocase(address, "https://") || starts_with_nocase(address, "http://") ||
           starts_with_nocase(address, "file:");
}

std::filesystem::path file_address_path(std::string_view address) {
    std::string_view rest = address.substr(5);  // behind "file:"
    std::string host;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        host = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The length test demands the whole name, so a longer host that merely begins with
        // localhost is kept.
        if (starts_with_nocase(host, "localhost") && host.size() == 9) host.clear();
        // "file://C:/..." is common enough: a drive is no host.
        if (is_drive(host)) {
            rest = address.substr(7);
            host.clear();
        }
    }
    // Query and fragment are no part of a file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Decoded only after the query and fragment are cut off, so an escaped "%23" ends up as a "#"
    // in the file name.
    std::string path = percent_decoded(rest);
    if (!host.empty()) return path_from_utf8("//" + percent_decoded(host) + path);
    // "/C|/x" loses its leading slash here, and the line after this block turns "C|/x" into
    // "C:/x".
    if (path.size() >= 3 && path[0] == '/' && is_drive(std::string_view(path).substr(1))) {
        path.erase(0, 1);
    }
    if (is_drive(path)) path[1] = ':';
    return path_from_utf8(path);
}

std::unique_ptr<platform::HttpResponse> open_address(platform::Http& http, std::string_view address,
                                                     std::chrono::milliseconds timeout) {
    if (starts_with_nocase(address, "file:")) {
        return std::make_unique<FileResponse>(file_address_path(address));
    }
    platform::HttpRequest request;
    request.url = std::string(address);
    request.headers = {{"User-Agent", "Tintavo"}};
    request.timeout = timeout;
    auto response = http.get(request);
    if (response->status() < 200 || response->status() > 299) {
        throw UpdateError("HTTP Error " + std::to_string(response->status()) + " for " +
                          std::string(address));
    }
    return response;
}

}  // namespace tintavo::feed
