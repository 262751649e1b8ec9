// A child for the game-process tests: a shown top-level window the size of the primary
// monitor, titled by its one argument, that ends its process when asked to close (or after 30
// seconds, so a failed test leaves nothing behind).
#include <windows.h>
// After windows.h, which declares its types.
#include <shellapi.h>

namespace {

constexpr UINT_PTR GIVE_UP = 1;

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER:
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2) return 2;
    WNDCLASSW type{};
    type.lpfnWndProc = &procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"TintavoGameStandIn";
    ::RegisterClassW(&type);
    HWND window =
        ::CreateWindowExW(0, type.lpszClassName, arguments[1], WS_POPUP | WS_VISIBLE, 0, 0,
                          ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), nullptr,
                          nullptr, type.hInstance, nullptr);
    if (window == nullptr) return 3;
    ::SetTimer(window, GIVE_UP, 30000, nullptr);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
