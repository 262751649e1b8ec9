// Win32 WindowSystem: the overlay windows, their DIB-section surfaces, screen capture with
// StretchBlt and layered updates with per-pixel alpha.
#include <windows.h>

#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"
#include "platform/window_system.hpp"

namespace tintavo::platform {

namespace {

// Creates overlay windows, captures the screen into memory bitmaps and shows such bitmaps with
// per-pixel alpha. A class must be registered before a window is created from it; a bitmap from
// create_surface is filled by a capture or through bits() and then handed to
// update_layered_window. Messages have to be pumped on the thread that created the windows, since
// a message queue belongs to one thread. The static_asserts tie the shared constants to their
// Win32 values, because flags and commands reach the API untranslated.
static_assert(MESSAGE_NCHITTEST == WM_NCHITTEST && HIT_TRANSPARENT == HTTRANSPARENT);
static_assert(AFFINITY_EXCLUDE_FROM_CAPTURE == 0x11 && SHOW_NOACTIVATE == SW_SHOWNOACTIVATE);
static_assert(STRETCH_MODE_HALFTONE == HALFTONE && STRETCH_MODE_COLORONCOLOR == COLORONCOLOR);
static_assert(POS_NOACTIVATE == SWP_NOACTIVATE && EX_LAYERED == WS_EX_LAYERED);

HWND to_hwnd(Hwnd window) { return reinterpret_cast<HWND>(window); }

// The window procedure of the click-through overlay windows: the mouse falls through to
// whatever lies beneath. Its address lasts as long as the process.
LRESULT CALLBACK _wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Passes on messages, not the mouse: WM_NCHITTEST gets the default answer too, so a window of this
// kind is hit like an ordinary one.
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
        // The bitmap must be selected before anything can draw into it through dc_. The bitmap
        // selected until now is kept, because the destructor has to put it back.
        replaced_ = ::SelectObject(dc_, bitmap_);
        ::SetStretchBltMode(dc_, stretch_mode);
    }
    ~DibSurface() override {
        // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back
        // in first. Deleting the bitmap also frees the memory behind bits_, so a pointer from
        // bits() must not outlive the surface.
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

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

class Win32WindowSystem final : public WindowSystem {
  public:
    Win32WindowSystem() {
        // Windows 10 1607 and later; without it the caller assumes 96.
        dpi_for_window_ = win32::function_in<GetDpiForWindowFn>(::GetModuleHandleW(L"user32.dll"),
                                                                "GetDpiForWindow");
    }

    bool register_class(const WindowClass& window_class) override {
        const std::wstring name = win32::widen(window_class.name);
        WNDCLASSW wc{};
        wc.style = 0;
        wc.lpfnWndProc = window_class.procedure == WindowProcedure::click_through
                             ? &_wndproc
                             : &passthrough_wndproc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = window_class.arrow_cursor ? ::LoadCursorW(nullptr, IDC_ARROW) : nullptr;
        wc.hbrBackground = window_class.black_background
                               ? static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH))
                               : nullptr;
        // Registration copies the name, so this local string need only last until the call
        // returns.
        wc.lpszClassName = name.c_str();
        // Registering a name that this module has already registered fails, so a second call with
        // the same class returns false.
        return ::RegisterClassW(&wc) != 0;
    }

    Hwnd create_window(const WindowRequest& request) override {
        const std::wstring class_name = win32::widen(request.class_name);
        const std::wstring title = win32::widen(request.title);
        // The module handle matches the one used in register_class, which is how the class is
        // found. With no parent given, the request's style decides what kind of window results; 0
        // comes back on failure.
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
        return ::ShowWindow(to_hwnd(window), command) != 0;
    }

    bool set_window_display_affinity(Hwnd window, std::uint32_t affinity) override {
        return ::SetWindowDisplayAffinity(to_hwnd(window), affinity) != 0;
    }

    unsigned dpi_for_window(Hwnd window) override {
        // 0 stands for an unknown DPI, here when the function is absent.
        return dpi_for_window_ == nullptr ? 0u : dpi_for_window_(to_hwnd(window));
    }

    std::intptr_t send_message(Hwnd window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) override {
        return ::SendMessageW(to_hwnd(window), message, wparam, lparam);
    }

    void pump_messages() override {
        MSG message;
        // Drains what is queued and returns at once when nothing is left; it does not wait for new
        // messages.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    std::unique_ptr<Surface> create_surface(int width, int height, int stretch_mode) override {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        // At 32 bits a pixel, rows need no padding: a 100 by 50 surface has rows of 400 bytes, and
        // the pixel at x 3, y 2 starts at byte 2 * 400 + 3 * 4 = 812. A positive height would put
        // the bottom row first.
        info.bmiHeader.biHeight = -height;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        void* bits = nullptr;
        {
            // The screen DC serves just to make the other two objects compatible with the display,
            // so the block gives it back before the results are checked.
            const ScreenDc screen;
            dc = ::CreateCompatibleDC(screen.get());
            bitmap = ::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        }
        if (dc == nullptr || bitmap == nullptr || bits == nullptr) {
            // Either object can exist without the other, so each is freed by its own test. Past
            // this point DibSurface owns both.
            if (bitmap != nullptr) ::DeleteObject(bitmap);
            if (dc != nullptr) ::DeleteDC(dc);
            return nullptr;
        }
        return std::make_unique<DibSurface>(width, height, dc, bitmap, bits, stretch_mode);
    }

    bool capture_screen(Surface& into, const Bounds& source) override {
        // The cast is unchecked, so the surface must come from create_surface in this class.
        auto& target = static_cast<DibSurface&>(into);
        const ScreenDc screen;
        // The stretch mode set on the target DC governs scaling: a 1920 by 1080 source fills a 960
        // by 540 surface at half size.
        return ::StretchBlt(target.dc(), 0, 0, target.width(), target.height(), screen.get(),
                            source.x, source.y, source.width, source.height, SRCCOPY) != 0;
    }

    bool capture_screen_with_layers(Surface& into, const Bounds& source) override {
        auto& target = static_cast<DibSurface&>(into);
        // BitBlt cannot scale, so a surface of another size is refused before a pixel is touched.
        if (target.width() != source.width || target.height() != source.height) return false;
        const ScreenDc screen;
        return ::BitBlt(target.dc(), 0, 0, source.width, source.height, screen.get(), source.x,
                        source.y, SRCCOPY | CAPTUREBLT) != 0;
    }

    bool update_layered_window(Hwnd window, const Bounds& place, Surface& source) override {
        auto& picture = static_cast<DibSurface&>(source);
        const ScreenDc screen;
        POINT destination{place.x, place.y};
        SIZE size{place.width, place.height};
        POINT origin{0, 0};
        // The constant alpha of 255 leaves the pixels' own alpha unscaled. AC_SRC_ALPHA expects
        // colours already multiplied by alpha: pure red at alpha 128 is stored as red 128, not
        // 255.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        return ::UpdateLayeredWindow(to_hwnd(window), screen.get(), &destination, &size,
                                     picture.dc(), &origin, 0, &blend, ULW_ALPHA) != 0;
    }

    bool set_layered_window_attributes(Hwnd window, std::uint32_t color_key, std::uint8_t alpha,
                                       std::uint32_t flags) override {
        // The flags choose whether the colour key, the alpha or both apply. After this call,
        // update_layered_window fails on the same window until its layered style is cleared and
        // set again.
        return ::SetLayeredWindowAttributes(to_hwnd(window), static_cast<COLORREF>(color_key),
                                            alpha, flags) != 0;
    }

  private:
    GetDpiForWindowFn dpi_for_window_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowSystem> make_native_window_system() {
    return std::make_unique<Win32WindowSystem>();
}

}  // namespace tintavo::platform
