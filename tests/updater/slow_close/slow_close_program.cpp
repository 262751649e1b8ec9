// tintavo-slow-close MARKER: stands in for the installed Tintavo.exe in the updater's test.
// It opens a window of the panel's class and title and, asked to close, takes 3 seconds
// (as a closing handler that restores the display and saves might), then writes "closed" to
// MARKER and ends. A process ended by force never writes it.
#include <windows.h>
// After windows.h, which declares its types.
#include <shellapi.h>

#include <string>

namespace {

std::wstring marker;

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        ::Sleep(3000);
        const HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ::WriteFile(file, "closed", 6, &written, nullptr);
            ::CloseHandle(file);
        }
        ::DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2) return 2;
    marker = arguments[1];
    ::LocalFree(arguments);

    WNDCLASSW type{};
    type.lpfnWndProc = procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"TintavoPanel";
    if (::RegisterClassW(&type) == 0) return 3;
    const HWND window = ::CreateWindowExW(0, L"TintavoPanel", L"Tintavo", WS_OVERLAPPEDWINDOW, 0, 0,
                                          200, 100, nullptr, nullptr, type.hInstance, nullptr);
    if (window == nullptr) return 4;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
