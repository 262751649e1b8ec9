// Win32 WindowCalls: the DPI functions are looked up by name, since older systems lack them.
#include <windows.h>

#include <memory>

#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/window_calls.hpp"

namespace tintavo::platform {

namespace {

using win32::widen;

// Carries window and DPI calls from the WindowCalls interface to Win32, passing window handles as
// plain integers. The three DPI calls look their function up at run time and report missing when
// this system lacks it, as distinct from failed when the function itself refuses. The remaining
// calls go straight to the Win32 API. Two module handles are kept between calls, one borrowed and
// one that the object must free.
class Win32WindowCalls final : public WindowCalls {
  public:
    // GetModuleHandleW adds no reference to user32.dll, so the destructor has shcore_ alone to
    // free.
    Win32WindowCalls() : user32_(::GetModuleHandleW(L"user32.dll")) {}
    ~Win32WindowCalls() override {
        if (shcore_) ::FreeLibrary(shcore_);
    }
    // A copy would free the same shcore_ reference twice.
    Win32WindowCalls(const Win32WindowCalls&) = delete;
    Win32WindowCalls& operator=(const Win32WindowCalls&) = delete;

    CallOutcome set_process_dpi_awareness_context(std::intptr_t context) override {
        using Fn = BOOL(WINAPI*)(HANDLE);
        auto fn = win32::function_in<Fn>(user32_, "SetProcessDpiAwarenessContext");
        if (!fn) return CallOutcome::missing;
        return fn(reinterpret_cast<HANDLE>(context)) ? CallOutcome::done : CallOutcome::failed;
    }
    CallOutcome set_process_dpi_awareness(int awareness) override {
        using Fn = HRESULT(WINAPI*)(int);
        // Loaded at the first call and kept for later ones; after a failed load the handle stays
        // null, so the next call tries again. The flag limits the search to the System32 folder.
        if (!shcore_)
            shcore_ = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        auto fn = win32::function_in<Fn>(shcore_, "SetProcessDpiAwareness");
        if (!fn) return CallOutcome::missing;
        // An HRESULT of zero means success, so it cannot be tested like the BOOL results of the
        // other two DPI calls.
        return SUCCEEDED(fn(awareness)) ? CallOutcome::done : CallOutcome::failed;
    }
    CallOutcome set_process_dpi_aware() override {
        using Fn = BOOL(WINAPI*)();
        auto fn = win32::function_in<Fn>(user32_, "SetProcessDPIAware");
        if (!fn) return CallOutcome::missing;
        return fn() ? CallOutcome::done : CallOutcome::failed;
    }

    std::uintptr_t find_window(const WindowName& name) override {
        return reinterpret_cast<std::uintptr_t>(
            ::FindWindowW(widen(name.class_name).c_str(), widen(name.title).c_str()));
    }
    bool show_window(std::uintptr_t window, int command) override {
        // ShowWindow reports whether the window was visible before the call, so false is no sign
        // of failure.
        return ::ShowWindow(hwnd(window), command) != 0;
    }
    bool set_foreground_window(std::uintptr_t window) override {
        return ::SetForegroundWindow(hwnd(window)) != 0;
    }
    bool set_window_pos(std::uintptr_t window, std::uintptr_t insert_after, int x, int y, int width,
                        int height, std::uint32_t flags) override {
        return ::SetWindowPos(hwnd(window), hwnd(insert_after), x, y, width, height, flags) != 0;
    }
    std::uintptr_t load_icon(const std::filesystem::path& file, int size) override {
        return reinterpret_cast<std::uintptr_t>(
            ::LoadImageW(nullptr, file.wstring().c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    }
    bool post_message(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) override {
        return ::PostMessageW(hwnd(window), message, wparam, lparam) != 0;
    }

  private:
    static HWND hwnd(std::uintptr_t value) { return reinterpret_cast<HWND>(value); }

    HMODULE user32_;
    HMODULE shcore_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowCalls> win32::make_window_calls() {
    return std::make_unique<Win32WindowCalls>();
}

}  // namespace tintavo::platform
