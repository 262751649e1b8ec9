/*
 * Provides the native side of a WebView2 panel: the window, its message loop, timer, icons,
 * dialogs, and the calls into the WebView2 loader. The host passes its own pointer to the window
 * at creation; `procedure` gets it back for each later message and `handle` turns messages into
 * calls on the `HostEvents` object. `webview_unavailable` tells whether a web view can be made,
 * and `create_environment` starts one. The window belongs to the thread that created it, so
 * destroying it and running its loop must happen there, while `wake` and `set_icon` reach it by
 * posted messages.
 */
#include "platform/win32/webview_host.hpp"

#include <windows.h>
// After <windows.h>, which they need.
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/webview/web_messages.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/webview_notice.hpp"
#include "platform/win32/wide.hpp"
#include "platform/window_name.hpp"
#include "support/utf.hpp"

namespace tintavo::platform::win32 {

namespace {

namespace wv = abi::webview2;

// Our declarations against the platform's own layout.
static_assert(sizeof(wv::Rect) == sizeof(RECT) &&
              offsetof(wv::Rect, bottom) == offsetof(RECT, bottom));
// The code passes these types to system calls in place of the Windows ones, so a difference in
// size must stop the build.
static_assert(sizeof(abi::GUID) == sizeof(GUID) && sizeof(abi::Bool32) == sizeof(BOOL));
// Allows `wide_text` to hand UTF-16 text to Windows without converting it.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

constexpr UINT WAKE_MESSAGE = WM_APP + 1;
constexpr UINT_PTR TIMER_ID = 1;  // the window's only timer
// A second copy and the updater find the window by this class and its title.
constexpr const wchar_t* PANEL_WINDOW_CLASS = L"TintavoPanel";
// Compares character by character at compile time, because the two literals have different
// character types.
constexpr bool same_ascii(std::wstring_view wide, std::string_view narrow) {
    if (wide.size() != narrow.size()) return false;
    for (std::size_t i = 0; i < wide.size(); ++i)
        if (wide[i] != static_cast<wchar_t>(narrow[i])) return false;
    return true;
}
// Keeps the class registered here equal to the name in `PANEL_WINDOW`; changing only one of them
// breaks the build.
static_assert(same_ascii(PANEL_WINDOW_CLASS, PANEL_WINDOW.class_name));
// Not "Tintavo": the program looks its panel up by that title, and must not find the box.
constexpr const wchar_t* NOTICE_CAPTION = L"Tintavo - control panel";

// The result points into `text`, which must outlive its use.
const wchar_t* wide_text(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::filesystem::path executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // A path that does not fit is cut and the buffer size returned, so only a smaller count
        // proves it complete. Otherwise the buffer doubles, from 260 to 520 to 1040 characters,
        // and the call is repeated.
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

using DpiForWindow = UINT(WINAPI*)(HWND);

// The calling thread's single-threaded apartment, left again when this goes.
struct ComApartment {
    ComApartment() : result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        // A success code, S_FALSE for an already initialised thread included, needs a matching
        // CoUninitialize. A failure must not be matched, or it would undo someone else's
        // initialisation.
        if (SUCCEEDED(result)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    const HRESULT result;
};

// Owns the window, the loader DLL, the icons and the thread's COM apartment. It must be made and
// destroyed on the window's thread, since both the apartment and the window are tied to it.
class Win32WebViewHost final : public webview::NativeHost {
  public:
    // The loader beside the executable only; what it needs in turn, from the system folder.
    Win32WebViewHost()
        : loader_(Library::at(executable_path().parent_path() / L"WebView2Loader.dll")),
          exe_name_(narrow(executable_path().filename().wstring())) {
        (void)loader_.bind(create_, "CreateCoreWebView2EnvironmentWithOptions");
        (void)loader_.bind(version_, "GetAvailableCoreWebView2BrowserVersionString");
    }

    ~Win32WebViewHost() override {
        // The window goes first, while the members its messages use still exist and before the
        // icons it may show are destroyed. The exchange leaves null behind, so calls made during
        // the teardown find no window.
        if (HWND window = window_.exchange(nullptr)) ::DestroyWindow(window);
        notice_.reset();
        for (HICON icon : icons_) ::DestroyIcon(icon);
        if (brush_) ::DeleteObject(brush_);
    }

    Win32WebViewHost(const Win32WebViewHost&) = delete;
    Win32WebViewHost& operator=(const Win32WebViewHost&) = delete;

    std::uintptr_t create_window(const WindowOptions& options,
                                 webview::HostEvents& events) override {
        // Set before CreateWindowExW, which already sends messages to `procedure` before it
        // returns; without it they would get the default handling.
        events_ = &events;
        const webview::Rgb rgb = webview::parse_background(options.background);
        brush_ = ::CreateSolidBrush(RGB(rgb.r, rgb.g, rgb.b));
        HINSTANCE module = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &Win32WebViewHost::procedure;
        type.hInstance = module;
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        type.hbrBackground = brush_;
        type.lpszClassName = PANEL_WINDOW_CLASS;
        ::RegisterClassExW(&type);  // a class left from an earlier window is reused
        // Stored before the window exists because WM_GETMINMAXINFO can ask for them during
        // creation.
        min_width_ = options.min_width;
        min_height_ = options.min_height;
        // Frameless, fixed size; the system menu and minimise box keep the taskbar's
        // minimise, restore and close working.
        DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
        if (!options.frameless) style = WS_OVERLAPPEDWINDOW;
        // A popup window has no sizing border of its own; this style adds one.
        if (options.frameless && options.resizable) style |= WS_THICKFRAME;
        const std::wstring title = widen(options.title);
        HWND window = ::CreateWindowExW(WS_EX_APPWINDOW, PANEL_WINDOW_CLASS, title.c_str(), style,
                                        options.x, options.y, options.width, options.height,
                                        nullptr, nullptr, module, this);
        if (!window)
            throw std::runtime_error("The control panel window cannot be made (error " +
                                     std::to_string(::GetLastError()) + ")");
        window_ = window;
        // The panel keeps its size in physical terms on a scaled display.
        const auto dpi_for_window =
            function_in<DpiForWindow>(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
        // The function is looked up by name because older Windows versions lack it; 96, meaning no
        // scaling, is then assumed. At 120 DPI a width of 800 becomes 800 * 120 / 96 = 1000.
        const UINT dpi = dpi_for_window ? dpi_for_window(window) : 96;
        if (dpi > 96) {
            ::SetWindowPos(window, nullptr, 0, 0,
                           ::MulDiv(options.width, static_cast<int>(dpi), 96),
                           ::MulDiv(options.height, static_cast<int>(dpi), 96),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return reinterpret_cast<std::uintptr_t>(window);
    }

    void show_window() override {
        if (HWND window = window_) {
            ::ShowWindow(window, SW_SHOWNORMAL);
            ::UpdateWindow(window);
        }
    }

    void destroy_window() override {
        // Taking the handle out first makes a second call do nothing.
        if (HWND window = window_.exchange(nullptr)) ::DestroyWindow(window);
    }

    wv::Rect client_rect() override {
        // Stays all zero when there is no window, as during creation, when `window_` is not yet
        // set.
        RECT r{};
        if (HWND window = window_) ::GetClientRect(window, &r);
        return {r.left, r.top, r.right, r.bottom};
    }

    void minimize() override {
        if (HWND window = window_) ::ShowWindow(window, SW_MINIMIZE);
    }

    // Imitates a press on a title bar, which a frameless window lacks, so the system moves the
    // window itself. The mouse capture is released first, because the move loop needs it.
    void begin_drag() override {
        HWND window = window_;
        if (!window) return;
        POINT at{};
        ::GetCursorPos(&at);
        ::ReleaseCapture();
        // Posted, so the system's move loop runs from the message loop, not inside our code.
        ::PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
    }

    void run_loop() override {
        MSG message;
        // Ends on the quit message (0) and on an error (-1). The null filter also takes in
        // messages for child windows and other windows of this thread.
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    bool start_timer(std::chrono::milliseconds delay) override {
        HWND window = window_;
        if (!window) return false;
        // A delay of 0 becomes the system's minimum of 10 ms, and one too long for the timer is
        // cut to the maximum, which also keeps the cast below in range.
        const auto ms = std::clamp<std::chrono::milliseconds::rep>(
            delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
        // The fixed id means that starting again replaces a pending timer and does not add a
        // second.
        return ::SetTimer(window, TIMER_ID, static_cast<UINT>(ms), nullptr) != 0;
    }

    void stop_timer() override {
        if (HWND window = window_) ::KillTimer(window, TIMER_ID);
    }

    // Only posts, so it does not wait for the window's thread; `woken` runs there later. False
    // means there is no window or the message could not be queued.
    bool wake() override {
        HWND window = window_;
        return window && ::PostMessageW(window, WAKE_MESSAGE, 0, 0) != 0;
    }

    void set_icon(const std::filesystem::path& icon_file) override {
        const std::wstring file = icon_file.wstring();
        auto load = [&](int size) {
            return static_cast<HICON>(
                ::LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
        };
        HICON big = load(::GetSystemMetrics(SM_CXICON));
        HICON small = load(::GetSystemMetrics(SM_CXSMICON));
        // One size is enough; the loop below skips the one that failed to load.
        if (!big && !small)
            throw std::runtime_error("The icon file cannot be read: " + path_to_utf8(icon_file));
        // Guards `icons_`, so icons may be set from more than one thread.
        std::lock_guard guard(icon_lock_);
        HWND window = window_;
        for (auto [icon, kind] : {std::pair{big, ICON_BIG}, std::pair{small, ICON_SMALL}}) {
            if (!icon) continue;
            icons_.push_back(icon);  // alive as long as the window may show it
            if (window) ::PostMessageW(window, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
        }
    }

    bool open_in_browser(const std::string& address) override {
        // Only web addresses: anything else would start whatever program its scheme names.
        if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) return false;
        const std::wstring target = widen(address);
        SHELLEXECUTEINFOW run{};
        run.cbSize = sizeof run;
        // No error box from the system, as the caller learns of a failure from the result. The
        // second flag makes the call complete its work before it returns, so it does not depend on
        // this thread living on.
        run.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        run.lpVerb = L"open";
        run.lpFile = target.c_str();
        run.nShow = SW_SHOWNORMAL;
        return ::ShellExecuteExW(&run) != FALSE;
    }

    void show_notice(const std::string& text) override {
        if (!notice_) notice_ = std::make_unique<Notice>();
        notice_->show(NOTICE_CAPTION, widen(text));
    }

    std::vector<std::string> file_dialog(bool save, std::string_view suggested_name,
                                         std::string_view filter, bool owned) override {
        // Serves as input and output: the suggested name goes in and the chosen path comes back.
        // The suggestion is cut to 32767 characters so that a terminating null remains.
        std::vector<wchar_t> name(32768, L'\0');
        const std::wstring suggested = widen(suggested_name).substr(0, name.size() - 1);
        std::copy(suggested.begin(), suggested.end(), name.begin());
        // `filters` and `extension` must stay alive until the dialog returns, since `dialog` only
        // points to their text.
        const std::u16string filters = webview::dialog_filter(filter);
        const std::wstring extension = widen(webview::default_extension(filter));
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = owned ? window_.load() : nullptr;
        dialog.lpstrFilter = filters.empty() ? nullptr : wide_text(filters);
        // The index counts from 1, so this selects the first filter.
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = name.data();
        dialog.nMaxFile = static_cast<DWORD>(name.size());
        dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
        // OFN_NOCHANGEDIR keeps the dialog from moving the process's working folder to wherever
        // the user browsed.
        dialog.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
        if (save)
            dialog.Flags |= OFN_OVERWRITEPROMPT;
        else
            dialog.Flags |= OFN_FILEMUSTEXIST;
        const BOOL chosen = save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
        // Cancelling and a dialog that fails to open both give an empty list.
        if (!chosen) return {};
        return {narrow(name.data())};
    }

    std::string webview_unavailable() override {
        // An empty result means the web view can be used. The order matters: the function pointers
        // are null without the loader, and `version_` is called only after they have been checked.
        if (!loader_.loaded()) return "WebView2Loader.dll is missing beside " + exe_name_;
        if (!create_ || !version_)
            return "WebView2Loader.dll cannot be used (a function is missing)";
        if (FAILED(com_.result))
            return "COM cannot start on the window's thread (" +
                   webview::hresult_text(com_.result) + ")";
        wv::Text version = nullptr;
        const HRESULT found = version_(nullptr, &version);
        const bool installed = SUCCEEDED(found) && version && version[0] != u'\0';
        // The loader allocates the text with the COM allocator; `installed` is worked out first
        // because it reads that text.
        if (version) ::CoTaskMemFree(version);
        if (!installed) return "the Microsoft Edge WebView2 Runtime is not installed";
        return {};
    }

    abi::HRESULT create_environment(
        const std::filesystem::path& user_data_folder,
        wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) override {
        // Null when the loader or its function is missing; `webview_unavailable` gives the reason
        // in words.
        if (!create_) return E_FAIL;
        const std::u16string folder = utf8_to_utf16(path_to_utf8(user_data_folder));
        return create_(nullptr, folder.c_str(), nullptr, handler);
    }

    void free_text(char16_t* text) override { ::CoTaskMemFree(text); }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* made = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(made->lpCreateParams));
        }
        auto* self =
            reinterpret_cast<Win32WebViewHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // Covers messages before WM_NCCREATE and those after WM_DESTROY has cleared the pointer,
        // such as WM_NCDESTROY.
        if (!self || !self->events_) return ::DefWindowProcW(window, message, wparam, lparam);
        // Nothing may unwind through the system's frames; the shell keeps its own failures,
        // so what arrives here is only written out.
        try {
            return self->handle(window, message, wparam, lparam);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "panel window: message %u failed: %s\n", message, e.what());
        } catch (...) {
            std::fprintf(stderr, "panel window: message %u failed\n", message);
        }
        // A message whose handler threw still gets the system's handling; for WM_CLOSE that means
        // the window is destroyed.
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
            case WAKE_MESSAGE:
                events_->woken();
                return 0;
            case WM_TIMER:
                if (wparam != TIMER_ID) break;
                ::KillTimer(window, TIMER_ID);  // once, not every period
                // Called after the timer is killed, so a timer started from inside this call
                // survives.
                events_->timer_elapsed();
                return 0;
            case WM_CLOSE:
                // Nothing is destroyed here; the window stays until `destroy_window` is called or
                // the host goes.
                events_->close_requested();
                return 0;
            case WM_DESTROY:
                // The system can destroy the window without `destroy_window`, so the handle is
                // cleared here as well. Clearing the stored pointer cuts the window off from the
                // host, and the quit message ends `run_loop`.
                window_ = nullptr;
                ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                ::PostQuitMessage(0);
                return 0;
            case WM_SIZE:
                events_->resized();
                return 0;
            case WM_MOVE:
                events_->moved();
                return 0;
            case WM_WINDOWPOSCHANGING: {
                auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
                // `showing` is asked just before the window becomes visible and is told whether it
                // is minimised. If it answers false, the flag is removed and the window stays
                // hidden, while the rest of the change goes on.
                if ((position->flags & SWP_SHOWWINDOW) &&
                    !events_->showing(::IsIconic(window) != FALSE))
                    position->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
                break;
            }
            case WM_GETMINMAXINFO: {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
                limits->ptMinTrackSize = {min_width_, min_height_};
                return 0;
            }
            case WM_DPICHANGED: {
                // The system suggests a rectangle already scaled for the new DPI, so the stored
                // sizes are not multiplied again.
                const auto* suggested = reinterpret_cast<const RECT*>(lparam);
                ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                               suggested->right - suggested->left,
                               suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            default:
                break;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    // Declared first: the loader is freed before the thread leaves its apartment.
    ComApartment com_;
    Library loader_;
    wv::CreateEnvironmentFunction create_ = nullptr;
    wv::AvailableVersionFunction version_ = nullptr;
    std::string exe_name_;
    // Not owned; it must live for as long as the window can receive messages.
    webview::HostEvents* events_ = nullptr;
    // Atomic because it can be read on one thread while the window's thread clears it; methods
    // copy it once and use the copy.
    std::atomic<HWND> window_{nullptr};
    HBRUSH brush_ = nullptr;
    int min_width_ = 0;
    int min_height_ = 0;
    std::mutex icon_lock_;
    // Grows with each `set_icon` and is emptied only with the host, since a posted WM_SETICON may
    // still refer to an earlier icon.
    std::vector<HICON> icons_;
    std::unique_ptr<Notice> notice_;
};

}  // namespace

std::unique_ptr<webview::NativeHost> make_webview_host() {
    return std::make_unique<Win32WebViewHost>();
}

}  // namespace tintavo::platform::win32
