// The web-view shell's native side on Windows: the panel's window and message loop, the
// wake message, the browser, the notice, the file dialogs, and WebView2Loader.dll (loaded at
// run time from the executable's own folder only).
#pragma once

#include <memory>

#include "platform/webview/native_host.hpp"

namespace tintavo::platform::win32 {

// Initialises COM apartment-threaded on the calling thread, which must be the thread that
// makes the window and runs the loop; the host uninitialises it again.
[[nodiscard]] std::unique_ptr<webview::NativeHost> make_webview_host();

}  // namespace tintavo::platform::win32
