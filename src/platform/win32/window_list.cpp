/*
 * Takes a snapshot of the desktop's top-level windows. EnumWindows calls back synchronously for
 * each window, and the callback appends a record to the vector whose address travels in the
 * LPARAM, so that vector need only live until the enumeration returns. A handle in a record may
 * outlive its window.
 */
#include "platform/win32/window_list.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace tintavo::platform::win32 {

namespace {

BOOL CALLBACK add_window(HWND window, LPARAM context) {
    auto& out = *reinterpret_cast<std::vector<TopWindow>*>(context);
    TopWindow entry;
    entry.hwnd = reinterpret_cast<std::uintptr_t>(window);
    // Room for 511 characters and the terminator; a longer title is cut.
    wchar_t text[512];
    const int class_length = ::GetClassNameW(window, text, 512);
    entry.class_name = narrow(std::wstring(text, class_length > 0 ? class_length : 0));
    const int title_length = ::GetWindowTextW(window, text, 512);
    entry.title = narrow(std::wstring(text, title_length > 0 ? title_length : 0));
    RECT rect{};
    if (::GetWindowRect(window, &rect)) {
        entry.x = rect.left;
        entry.y = rect.top;
        entry.width = rect.right - rect.left;
        entry.height = rect.bottom - rect.top;
    }
    entry.visible = ::IsWindowVisible(window) != 0;
    entry.topmost = (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    out.push_back(std::move(entry));
    return TRUE;
}

}  // namespace

std::vector<TopWindow> list_top_windows() {
    std::vector<TopWindow> out;
    ::EnumWindows(add_window, reinterpret_cast<LPARAM>(&out));
    return out;
}

}  // namespace tintavo::platform::win32
