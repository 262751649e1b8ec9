// Win32 Windows: the program's windows (the overlays with their DIB-section surfaces, screen
// capture with StretchBlt and BitBlt, layered updates with per-pixel alpha), the calls it makes
// on any top-level window, and the process's DPI awareness. The functions that older systems
// lack are looked up by name.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/native.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"
#include "platform/windows.hpp"

namespace tintavo::platform {

namespace {

using win32::narrow;
using win32::widen;

// Implements the Windows interface over Win32 for three kinds of work: the program's own windows
// and their bitmaps, calls on any top-level window and the process behind it, and the process's
// DPI awareness. For drawing, a registered class yields a window, create_surface yields a bitmap,
// a capture or direct writes fill it, and update_layered_window shows it. For closing another
// program, request_close posts the request and hands back a process object to wait on or
// terminate. Windows must be created, pumped and destroyed on one thread. The static_asserts guard
// constants that reach the API untranslated.
static_assert(SHOW_NORMAL == SW_SHOW && SHOW_MINIMIZE == SW_MINIMIZE && SHOW_RESTORE == SW_RESTORE);
static_assert(POS_NOZORDER == SWP_NOZORDER && POS_SHOWWINDOW == SWP_SHOWWINDOW &&
              POS_HIDEWINDOW == SWP_HIDEWINDOW);
static_assert(MESSAGE_SETICON == WM_SETICON && WINDOW_ICON_BIG == ICON_BIG &&
              WINDOW_ICON_SMALL == ICON_SMALL);
static_assert(MESSAGE_NCHITTEST == WM_NCHITTEST && HIT_TRANSPARENT == HTTRANSPARENT);
static_assert(AFFINITY_EXCLUDE_FROM_CAPTURE == 0x11 && SHOW_NOACTIVATE == SW_SHOWNOACTIVATE);
static_assert(STRETCH_MODE_HALFTONE == HALFTONE && STRETCH_MODE_COLORONCOLOR == COLORONCOLOR);
static_assert(POS_NOACTIVATE == SWP_NOACTIVATE && EX_LAYERED == WS_EX_LAYERED);

HWND to_hwnd(Hwnd window) { return reinterpret_cast<HWND>(window); }

// The window procedure of the click-through overlay windows: the mouse falls through to
// whatever lies beneath. Its address lasts as long as the process.
LRESULT CALLBACK click_through_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Despite the name, the mouse does not pass through: every message, WM_NCHITTEST included, gets
// the default handling.
LRESULT CALLBACK passthrough_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Screen DC, released on every path.
class ScreenDc {
  public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_ != nullptr) ::ReleaseDC(nullptr, dc_);
    }
    // A copy would release the same DC twice.
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    [[nodiscard]] HDC get() const { return dc_; }

  private:
    HDC dc_;
};

class DibSurface final : public Surface {
  public:
    DibSurface(int width, int height, HDC dc, HBITMAP bitmap, void* bits, int stretch_mode)
        : width_(width), height_(height), dc_(dc), bitmap_(bitmap), bits_(bits) {
        // Drawing through dc_ lands in the bitmap once it is selected. The previous bitmap is
        // remembered for the destructor.
        replaced_ = ::SelectObject(dc_, bitmap_);
        ::SetStretchBltMode(dc_, stretch_mode);
    }
    ~DibSurface() override {
        // The order matters: GDI will not delete a bitmap while a DC has it selected. The pixel
        // memory goes with the bitmap, which ends the life of pointers obtained from bits().
        if (replaced_ != nullptr) ::SelectObject(dc_, replaced_);
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;

    int width() const override { return width_; }
    int height() const override { return height_; }
    std::uint8_t* bits() override { return static_cast<std::uint8_t*>(bits_); }
    [[nodiscard]] HDC dc() const { return dc_; }

  private:
    int width_;
    int height_;
    HDC dc_;
    HBITMAP bitmap_;
    void* bits_;
    HGDIOBJ replaced_ = nullptr;
};

// A process handle, closed on every path.
class ProcessHandle {
  public:
    // Takes ownership of the handle. Null is accepted and means that opening failed, which is how
    // OpenProcess reports it.
    explicit ProcessHandle(HANDLE handle) : handle_(handle) {}
    ~ProcessHandle() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    [[nodiscard]] HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

class Win32Process final : public RunningProcess {
  public:
    Win32Process(HANDLE process, unsigned long id) : process_(process), id_(id) {}
    unsigned long id() const override { return id_; }
    bool wait_for_exit(std::chrono::milliseconds timeout) override {
        // The cap keeps a long timeout from being cut to 32 bits or read as INFINITE:
        // 5,000,000,000 ms becomes 4,294,967,294, where a bare cast would leave 705,032,704.
        const auto ms = static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
        // False covers both a timeout and a failed wait, so it does not prove that the process is
        // still running. The handle needs the SYNCHRONIZE right, which both places that create
        // this object ask for.
        return ::WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
    }
    // The process is given exit code 1. The call returns without waiting for its end, so
    // wait_for_exit is what confirms it. It needs a handle opened with PROCESS_TERMINATE.
    bool terminate() override { return ::TerminateProcess(process_.get(), 1) != 0; }

  private:
    ProcessHandle process_;
    unsigned long id_;
};

class Win32Windows final : public Windows {
  public:
    Win32Windows() {
        // Windows 10 1607 and later; without it the caller assumes 96.
        user32_.bind(dpi_for_window_, "GetDpiForWindow");
    }

    CallOutcome set_process_dpi_awareness_context(std::intptr_t context) override {
        using Fn = BOOL(WINAPI*)(HANDLE);
        Fn fn = nullptr;
        // A missing function is told apart from one that refuses, so a caller can tell when an
        // older call is worth trying.
        if (!user32_.bind(fn, "SetProcessDpiAwarenessContext")) return CallOutcome::missing;
        return fn(reinterpret_cast<HANDLE>(context)) ? CallOutcome::done : CallOutcome::failed;
    }
    CallOutcome set_process_dpi_awareness(int awareness) override {
        using Fn = HRESULT(WINAPI*)(int);
        // The optional is filled once, and later calls reuse the same Library object.
        if (!shcore_) shcore_.emplace(L"shcore.dll");
        Fn fn = nullptr;
        if (!shcore_->bind(fn, "SetProcessDpiAwareness")) return CallOutcome::missing;
        // This function returns an HRESULT, where zero is success, unlike the BOOL of the other
        // two DPI calls.
        return SUCCEEDED(fn(awareness)) ? CallOutcome::done : CallOutcome::failed;
    }
    CallOutcome set_process_dpi_aware() override {
        using Fn = BOOL(WINAPI*)();
        Fn fn = nullptr;
        if (!user32_.bind(fn, "SetProcessDPIAware")) return CallOutcome::missing;
        return fn() ? CallOutcome::done : CallOutcome::failed;
    }

    bool register_class(const WindowClass& window_class) override {
        const std::wstring name = win32::widen(window_class.name);
        WNDCLASSW wc{};
        wc.style = 0;
        wc.lpfnWndProc = window_class.procedure == WindowProcedure::click_through
                             ? &click_through_wndproc
                             : &passthrough_wndproc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = window_class.arrow_cursor ? ::LoadCursorW(nullptr, IDC_ARROW) : nullptr;
        // A stock brush is shared and needs no deletion. With no brush, the default handling does
        // not erase the window's background.
        wc.hbrBackground = window_class.black_background
                               ? static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH))
                               : nullptr;
        // The pointer has to stay valid during registration alone, as the system keeps its own
        // copy of the name.
        wc.lpszClassName = name.c_str();
        // False also comes back when this module has already registered a class of that name.
        return ::RegisterClassW(&wc) != 0;
    }

    Hwnd create_window(const WindowRequest& request) override {
        const std::wstring class_name = win32::widen(request.class_name);
        const std::wstring title = win32::widen(request.title);
        // The class is looked up by name and module, so this must be the module handle that
        // register_class used. The result is 0 on failure, for instance for an unregistered class.
        const HWND window = ::CreateWindowExW(request.ex_style, class_name.c_str(), title.c_str(),
                                              request.style, request.place.x, request.place.y,
                                              request.place.width, request.place.height, nullptr,
                                              nullptr, ::GetModuleHandleW(nullptr), nullptr);
        return reinterpret_cast<Hwnd>(window);
    }

    bool destroy_window(Hwnd window) override { return ::DestroyWindow(to_hwnd(window)) != 0; }

    bool set_window_pos(Hwnd window, Hwnd insert_after, const Bounds& place,
                        std::uint32_t flags) override {
        return ::SetWindowPos(to_hwnd(window), to_hwnd(insert_after), place.x, place.y, place.width,
                              place.height, flags) != 0;
    }

    bool show_window(Hwnd window, int command) override {
        // The result is the window's earlier visibility, not success: showing a hidden window
        // gives false.
        return ::ShowWindow(to_hwnd(window), command) != 0;
    }

    bool set_foreground_window(Hwnd window) override {
        // Windows restricts which process may take the foreground, so false is an ordinary outcome
        // here.
        return ::SetForegroundWindow(to_hwnd(window)) != 0;
    }

    bool post_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) override {
        // True means that the message was queued, not that the window has handled it; send_message
        // is the call that waits.
        return ::PostMessageW(to_hwnd(window), message, wparam, lparam) != 0;
    }

    Hwnd find_window(const WindowName& name) override {
        // Class and title must both match; 0 means that no such top-level window was found.
        return reinterpret_cast<Hwnd>(
            ::FindWindowW(widen(name.class_name).c_str(), widen(name.title).c_str()));
    }

    Hwnd foreground_window() override { return reinterpret_cast<Hwnd>(::GetForegroundWindow()); }

    std::optional<Rect> window_rect(Hwnd window) override {
        RECT r{};
        if (!::GetWindowRect(to_hwnd(window), &r)) return std::nullopt;
        // These are edges, not a size: left 100 and right 900 describe a window 800 wide, whereas
        // Bounds carries the width itself.
        return Rect{r.left, r.top, r.right, r.bottom};
    }

    std::string window_title(Hwnd window) override {
        const int length = ::GetWindowTextLengthW(to_hwnd(window));
        // Zero stands for an empty title as well as for a failed call, and both give an empty
        // string.
        if (length <= 0) return {};
        // One extra place holds the terminating null: a title of 5 characters needs a buffer of 6.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const int got = ::GetWindowTextW(to_hwnd(window), text.data(), length + 1);
        // The title can change between the two calls, so the count actually copied decides the
        // length. That count leaves out the null, which is cut off here too.
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return narrow(text);
    }

    std::optional<std::string> process_image_path(Hwnd window) override {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(to_hwnd(window), &pid);
        // If the window is not valid, pid stays 0, which OpenProcess rejects, so the method ends
        // with nullopt.
        const ProcessHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (process.get() == nullptr) return std::nullopt;
        wchar_t path[260];
        DWORD size = 260;
        // An empty string means that the process was opened but its path could not be read, while
        // nullopt means that it could not be opened. On success, size changes from the buffer's
        // capacity to the path's length without the null.
        if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) return std::string();
        return narrow(std::wstring_view(path, size));
    }

    // The result holds at most one process. It is empty when no window matches, but also when the
    // process could not be opened, and in that case WM_CLOSE has still been posted. The window may
    // ignore the request, so the caller has to wait and decide whether to terminate.
    std::vector<std::unique_ptr<RunningProcess>> request_close(
        const WindowName& name, const std::filesystem::path& /*program*/) override {
        std::vector<std::unique_ptr<RunningProcess>> asked;
        const HWND window =
            ::FindWindowW(widen(name.class_name).c_str(), widen(name.title).c_str());
        if (window == nullptr) return asked;
        // Opened before the message is posted, so the id cannot pass to another process
        // while we wait.
        DWORD id = 0;
        ::GetWindowThreadProcessId(window, &id);
        const HANDLE process =
            id != 0 ? ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id) : nullptr;
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        if (process != nullptr) asked.push_back(std::make_unique<Win32Process>(process, id));
        return asked;
    }

    std::unique_ptr<RunningProcess> open_window_process(Hwnd window) override {
        DWORD id = 0;
        if (::GetWindowThreadProcessId(to_hwnd(window), &id) == 0 || id == 0) return nullptr;
        const HANDLE process =
            ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (process == nullptr) return nullptr;
        return std::make_unique<Win32Process>(process, id);
    }

    bool set_window_display_affinity(Hwnd window, std::uint32_t affinity) override {
        return ::SetWindowDisplayAffinity(to_hwnd(window), affinity) != 0;
    }

    unsigned dpi_for_window(Hwnd window) override {
        // 0 tells the caller that the DPI is unknown, since a real value is above zero.
        return dpi_for_window_ == nullptr ? 0u : dpi_for_window_(to_hwnd(window));
    }

    std::uintptr_t load_icon(const std::filesystem::path& file, int size) override {
        // The size is used for both width and height, so 32 asks for a 32 by 32 icon. The icon is
        // not loaded as shared, so it lasts until it is destroyed; 0 means that loading failed.
        return reinterpret_cast<std::uintptr_t>(
            ::LoadImageW(nullptr, file.wstring().c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    }

    std::intptr_t send_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) override {
        // Blocks until the window procedure has answered, so a window on a hung thread holds up
        // the caller.
        return ::SendMessageW(to_hwnd(window), message, wparam, lparam);
    }

    void pump_messages() override {
        MSG message;
        // The null window takes messages for all windows of the calling thread. The loop ends when
        // the queue is empty instead of waiting.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    std::unique_ptr<Surface> create_surface(int width, int height, int stretch_mode) override {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        // The negative height puts row 0 first in memory. A 200 by 10 surface has rows of 200 * 4
        // = 800 bytes, 8,000 in all, and row 3 starts at byte 2,400.
        info.bmiHeader.biHeight = -height;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        void* bits = nullptr;
        {
            const ScreenDc screen;
            dc = ::CreateCompatibleDC(screen.get());
            bitmap = ::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        }
        // One object may have been created when the other failed, so each is freed separately.
        // After success the surface owns both.
        if (dc == nullptr || bitmap == nullptr || bits == nullptr) {
            if (bitmap != nullptr) ::DeleteObject(bitmap);
            if (dc != nullptr) ::DeleteDC(dc);
            return nullptr;
        }
        return std::make_unique<DibSurface>(width, height, dc, bitmap, bits, stretch_mode);
    }

    bool capture_screen(Surface& into, const Bounds& source) override {
        // Unchecked cast: the surface must have been made by this class. The DibSurface in
        // win32_window_system.cpp is a different type despite its name.
        auto& target = static_cast<DibSurface&>(into);
        const ScreenDc screen;
        return ::StretchBlt(target.dc(), 0, 0, target.width(), target.height(), screen.get(),
                            source.x, source.y, source.width, source.height, SRCCOPY) != 0;
    }

    bool capture_screen_with_layers(Surface& into, const Bounds& source) override {
        auto& target = static_cast<DibSurface&>(into);
        // BitBlt copies pixel for pixel, so a size mismatch is refused here; capture_screen is the
        // one that scales.
        if (target.width() != source.width || target.height() != source.height) return false;
        const ScreenDc screen;
        // CAPTUREBLT brings layered windows into the copy.
        return ::BitBlt(target.dc(), 0, 0, source.width, source.height, screen.get(), source.x,
                        source.y, SRCCOPY | CAPTUREBLT) != 0;
    }

    bool update_layered_window(Hwnd window, const Bounds& place, Surface& source) override {
        auto& picture = static_cast<DibSurface&>(source);
        const ScreenDc screen;
        POINT destination{place.x, place.y};
        SIZE size{place.width, place.height};
        POINT origin{0, 0};
        // Per-pixel alpha is used as it stands, since the constant alpha is 255. The colours must
        // be premultiplied: white at alpha 64 is stored as 64, 64, 64, 64.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        return ::UpdateLayeredWindow(to_hwnd(window), screen.get(), &destination, &size,
                                     picture.dc(), &origin, 0, &blend, ULW_ALPHA) != 0;
    }

    bool set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                       std::uint32_t flags) override {
        // A COLORREF holds red in its lowest byte, so pure red is 0x0000FF and pure blue 0xFF0000.
        // Using this call makes later update_layered_window calls on the window fail until the
        // layered style is reset.
        return ::SetLayeredWindowAttributes(to_hwnd(window), static_cast<COLORREF>(color_key),
                                            alpha, flags) != 0;
    }

  private:
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

    // Initialised before the constructor body runs, which already binds a function from it, and
    // kept as long as dpi_for_window_ may be called.
    win32::Library user32_{L"user32.dll"};
    std::optional<win32::Library> shcore_;  // loaded at the first call that needs it
    GetDpiForWindowFn dpi_for_window_ = nullptr;
};

}  // namespace

// The class is local to this file, so callers reach it through the Windows interface alone.
std::unique_ptr<Windows> make_native_windows() { return std::make_unique<Win32Windows>(); }

}  // namespace tintavo::platform
