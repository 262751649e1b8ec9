// A hidden top-level window titled "Tintavo" of a class of the test's own, as Explorer titles a
// window showing the install folder; it counts the WM_CLOSE messages it is sent.
#pragma once

#include <windows.h>

namespace tintavo::testing {

class ForeignWindow {
  public:
    ForeignWindow() {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &ForeignWindow::procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"CabinetWClass";
        ::RegisterClassExW(&type);  // a class left from an earlier window is reused
        window_ = ::CreateWindowExW(0, L"CabinetWClass", L"Tintavo", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                    200, nullptr, nullptr, type.hInstance, this);
    }
    ~ForeignWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    [[nodiscard]] HWND get() const { return window_; }
    // Handles what was sent to the window so far.
    void pump() const {
        MSG message;
        while (::PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
    [[nodiscard]] int closes() const { return closes_; }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<ForeignWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_CLOSE && self) {
            ++self->closes_;
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    HWND window_ = nullptr;
    int closes_ = 0;
};

}  // namespace tintavo::testing
