#include "platform/win32/webview_notice.hpp"

#include <windows.h>

namespace tintavo::platform::win32 {

void Notice::show(const std::wstring& caption, const std::wstring& text) {
    if (!done_) return;
    if (thread_.joinable()) thread_.join();
    done_ = false;
    thread_ = std::thread([this, caption, text] {
        thread_id_ = ::GetCurrentThreadId();
        ::MessageBoxW(nullptr, text.c_str(), caption.c_str(),
                      MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
        done_ = true;
    });
}

Notice::~Notice() {
    if (!thread_.joinable()) return;
    // The box may not exist yet when its owner goes: ask again until its thread is done.
    while (!done_) {
        if (const DWORD id = thread_id_) {
            ::EnumThreadWindows(
                id,
                [](HWND window, LPARAM) -> BOOL {
                    ::PostMessageW(window, WM_CLOSE, 0, 0);
                    return TRUE;
                },
                0);
        }
        ::Sleep(20);
    }
    thread_.join();
}

}  // namespace tintavo::platform::win32
