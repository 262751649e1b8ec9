// The web-view shell's rules that need no window: which addresses the panel may show or hand to
// the browser, and the texts the native dialogs and the notice take. What the page's messages
// ask for and the replies they get are the bridge protocol's (bridge_protocol.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tintavo::platform::webview {

// "https://<host>/" followed by the page's file name and "?<query>" unless the query is empty.
[[nodiscard]] std::string page_uri(std::string_view host, std::string_view file_name,
                                   std::string_view query);

// Whether `uri` is on the panel's virtual host (scheme and host compared without case).
[[nodiscard]] bool on_virtual_host(std::string_view uri, std::string_view host);

// Whether `uri` may be handed to the user's browser: an http or https address, not on the
// virtual host, of printable ASCII without spaces or quotes (which a browser's command line
// could split on) and of a sane length.
[[nodiscard]] bool browser_address(std::string_view uri, std::string_view host);

// "#rrggbb" as the web view's opaque background; black when the text is not one.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};
[[nodiscard]] Rgb parse_background(std::string_view text);

// The filter of the native file dialogs: "<shown name>\0<patterns joined by ;>\0\0" (UTF-16,
// the terminators included); empty when the filter has no patterns.
[[nodiscard]] std::u16string dialog_filter(std::string_view filter);
// The extension a saved name gets when the user types none: the first pattern's ("png" for
// "*.png"), empty when that is not a plain "*.ext".
[[nodiscard]] std::string default_extension(std::string_view filter);

// "0x" and eight lower-case hexadecimal digits.
[[nodiscard]] std::string hresult_text(std::int32_t code);

// The message box shown once when the panel opens in the browser instead of its window.
[[nodiscard]] std::string fallback_notice(std::string_view reason, std::string_view address);

}  // namespace tintavo::platform::webview
