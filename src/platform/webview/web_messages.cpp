/*
 * Converts between the shell's plain text and the forms that the web view, the default browser and
 * the Windows file dialogs take, and words the messages for a failed start. The functions are free
 * of shared state and may be called in any order. Malformed input yields false, an empty string or
 * a default value. browser_address relies on on_virtual_host to turn away addresses of the form
 * page_uri builds.
 */
#include "platform/webview/web_messages.hpp"

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/shell.hpp"
#include "support/ascii.hpp"
#include "support/utf.hpp"

namespace tintavo::platform::webview {

namespace {

constexpr std::size_t MAX_BROWSER_ADDRESS = 2048;

}  // namespace

// `query` is appended as it stands, so it must already be encoded and come without its question
// mark.
std::string page_uri(std::string_view host, std::string_view file_name, std::string_view query) {
    std::string uri = "https://" + std::string(host) + "/";
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : file_name) {
        // A plain char may be negative, which std::isalnum does not accept and which would spoil
        // the hex index.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            // Each byte is encoded by itself: a space (0x20) becomes "%20", and a two-byte UTF-8
            // letter C3 A9 becomes "%C3%A9".
            uri += hex[u >> 4];
            uri += hex[u & 15];
        }
    }
    if (!query.empty()) uri.append("?").append(query);
    return uri;
}

bool on_virtual_host(std::string_view uri, std::string_view host) {
    return starts_with_ignoring_case(uri, "https://" + std::string(host) + "/");
}

bool browser_address(std::string_view uri, std::string_view host) {
    if (uri.size() > MAX_BROWSER_ADDRESS) return false;
    std::size_t rest = 0;
    if (starts_with_ignoring_case(uri, "https://"))
        rest = 8;
    else if (starts_with_ignoring_case(uri, "http://"))
        rest = 7;
    else
        return false;
    if (rest == uri.size() || uri[rest] == '/') return false;  // no host
    for (char c : uri) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes outside printable ASCII are refused too, so other characters must arrive
        // percent-encoded.
        if (u <= 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '`')
            return false;
    }
    if (on_virtual_host(uri, host)) return false;
    const std::string_view after = uri.substr(rest);
    // on_virtual_host needs the slash; these catch the host followed at once by a query, a
    // fragment or nothing.
    return !starts_with_ignoring_case(after, std::string(host) + "?") &&
           !starts_with_ignoring_case(after, std::string(host) + "#") &&
           !(after.size() == host.size() && starts_with_ignoring_case(after, host));
}

Rgb parse_background(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return {};
    int digits[6];
    for (int i = 0; i < 6; ++i) {
        digits[i] = hex_digit(text[static_cast<std::size_t>(i) + 1]);
        if (digits[i] < 0) return {};
    }
    // Two digits make a byte: "#1e90ff" gives 1*16+14 = 30, 9*16+0 = 144 and 15*16+15 = 255.
    return {static_cast<std::uint8_t>(digits[0] * 16 + digits[1]),
            static_cast<std::uint8_t>(digits[2] * 16 + digits[3]),
            static_cast<std::uint8_t>(digits[4] * 16 + digits[5])};
}

std::u16string dialog_filter(std::string_view filter) {
    const std::vector<std::string> patterns = filter_patterns(filter);
    if (patterns.empty()) return {};
    std::string joined;
    for (const std::string& pattern : patterns) {
        if (!joined.empty()) joined += ';';
        joined += pattern;
    }
    std::u16string out = utf8_to_utf16(filter);
    out += u'\0';
    out += utf8_to_utf16(joined);
    out += u'\0';
    // The label and the patterns each end in a NUL, and this extra one ends the list. Take the
    // length from size(), since a scan would stop at the first NUL.
    out += u'\0';
    return out;
}

std::string default_extension(std::string_view filter) {
    const std::vector<std::string> patterns = filter_patterns(filter);
    if (patterns.empty()) return {};
    const std::string& first = patterns.front();
    if (first.size() < 3 || first.compare(0, 2, "*.") != 0) return {};
    const std::string extension = first.substr(2);
    for (char c : extension) {
        // "*.json" gives "json", while "*.*" and "*.tar.gz" give nothing.
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    }
    return extension;
}

std::string hresult_text(std::int32_t code) {
    // Room for "0x", eight digits and the closing NUL.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    return text;
}

// `reason` lands in mid-sentence and gets its full stop here, so it should come without one.
std::string fallback_notice(std::string_view reason, std::string_view address) {
    std::string text = "The Tintavo window cannot be shown: ";
    text += reason;
    text +=
        ".\n\nTintavo keeps running, and its control panel opens in your web browser instead. "
        "Closing the panel there closes Tintavo.\n\nIf the browser does not open, go to this "
        "address:\n";
    text += address;
    return text;
}

}  // namespace tintavo::platform::webview
