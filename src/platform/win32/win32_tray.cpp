/*
 * Shows an icon in the taskbar's notification area from a thread of its own, which owns a hidden
 * window and runs its message loop. Calls from other threads store their data under one lock and
 * post a message to that window, so the icon is changed only on its thread. Clicks and menu
 * choices travel the other way, from the window procedure to the caller's TrayEvents. show() waits
 * until the thread has tried to add the icon, and remove() ends the loop and joins the thread.
 */
#include "platform/win32/win32_tray.hpp"

// After <windows.h>, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/portable/dimmed_icon.hpp"
#include "platform/win32/library.hpp"
#include "platform/win32/wide.hpp"

namespace tintavo::platform::win32 {

namespace {

constexpr UINT STATUS_MESSAGE = WM_APP + 2;  // a new tooltip or variant to show
constexpr UINT REMOVE_MESSAGE = WM_APP + 3;  // remove the icon and end the loop
// The events NOTIFYICON_VERSION_4 reports for a click and for Enter or Space on the icon.
constexpr UINT SELECT_EVENT = WM_USER + 0;      // NIN_SELECT
constexpr UINT KEY_SELECT_EVENT = WM_USER + 1;  // NIN_KEYSELECT
// The DPI of 100% scaling, used when no function can tell the real one.
constexpr int DEFAULT_DPI = 96;

using DpiForWindow = UINT(WINAPI*)(HWND);
using DpiForSystem = UINT(WINAPI*)();
using MetricsForDpi = int(WINAPI*)(int, UINT);

// Menu labels: "&" marks a mnemonic there, so a label's own is doubled.
std::wstring menu_text(const std::string& label) {
    // "Save & quit" becomes "Save && quit", which the menu draws with a single ampersand.
    std::wstring out;
    for (wchar_t c : widen(label)) {
        if (c == L'&') out += L'&';
        out += c;
    }
    return out;
}

// The tooltip as NOTIFYICONDATAW holds it, cut at a whole character.
void copy_tip(const std::string& text, wchar_t (&tip)[128]) {
    std::wstring wide = widen(text);
    // The field holds 128 units, one of them for the terminator.
    std::size_t n = std::min<std::size_t>(wide.size(), 127);
    // A character outside the basic plane takes two units, the first in D800 to DBFF. If the cut
    // falls between them the first goes too: with such a unit at index 126 of a longer text, n
    // drops from 127 to 126.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    std::wmemcpy(tip, wide.data(), n);
    tip[n] = L'\0';
}

// A copy of `icon` in grey at under half its opacity; null when it cannot be made.
HICON dimmed_copy(HICON icon) {
    ICONINFO info{};
    // GetIconInfo hands over copies of the icon's two bitmaps, which have to be deleted at the end
    // of this function.
    if (!::GetIconInfo(icon, &info)) return nullptr;
    HICON out = nullptr;
    BITMAP bitmap{};
    // A monochrome icon has no colour bitmap, and the result is then null.
    if (info.hbmColor && ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
        const int width = bitmap.bmWidth;
        const int height = bitmap.bmHeight;
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = width;
        format.bmiHeader.biHeight = -height;  // top-down
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        // At 32 bits a row needs no padding, so a 16 by 16 icon takes 16 * 16 * 4 = 1024 bytes.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        HDC screen = ::GetDC(nullptr);
        // GetDIBits returns the number of rows copied; anything short of the full height counts as
        // a failure.
        const bool read = ::GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(height),
                                      pixels.data(), &format, DIB_RGB_COLORS) == height;
        if (read) {
            bool any_alpha = false;
            // Each pixel is blue, green, red, alpha, so the alpha bytes are at 3, 7, 11 and so on.
            for (std::size_t i = 3; i < pixels.size(); i += 4) any_alpha |= pixels[i] != 0;
            // An icon without an alpha channel takes its shape from the mask alone.
            if (!any_alpha)
                for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
            dim_icon_pixels(pixels, true);
            void* bits = nullptr;
            HBITMAP color = ::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
            if (color && bits) {
                std::copy(pixels.begin(), pixels.end(), static_cast<std::uint8_t*>(bits));
                ICONINFO made{};
                made.fIcon = TRUE;
                made.hbmColor = color;
                made.hbmMask = info.hbmMask;
                // CreateIconIndirect copies both bitmaps, so the new icon does not depend on the
                // ones deleted below.
                out = ::CreateIconIndirect(&made);
            }
            if (color) ::DeleteObject(color);
        }
        ::ReleaseDC(nullptr, screen);
    }
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    return out;
}

class Win32Tray final : public Tray {
  public:
    // The thread works on this object, so it has to end before the members are destroyed.
    ~Win32Tray() override { remove(); }

    bool show(const std::filesystem::path& icon_file, const TrayStatus& status,
              TrayEvents& events) override {
        // Held while the thread starts; wait() releases it so that run() can report its result.
        std::unique_lock guard(lock_);
        // While a thread exists, a second call changes nothing and only tells whether the icon is
        // there.
        if (thread_.joinable()) return shown_;
        // Only the address is kept, so the events have to live until remove() returns.
        events_ = &events;
        status_ = status;
        icon_file_ = icon_file;
        thread_ = std::thread([this] { run(); });
        started_signal_.wait(guard, [this] { return started_; });
        return shown_;
    }

    bool shown() const override {
        std::lock_guard guard(lock_);
        return shown_;
    }

    // The message carries no data: the icon's thread reads the stored status when it gets there,
    // so a burst of updates ends with the latest. Without a window the status is only stored.
    void update(const TrayStatus& status) override {
        HWND window = nullptr;
        {
            std::lock_guard guard(lock_);
            status_ = status;
            window = window_;
        }
        if (window) ::PostMessageW(window, STATUS_MESSAGE, 0, 0);
    }

    // The menu is read as it opens.
    void menu_changed() override {}

    void remove() override {
        HWND window = nullptr;
        {
            std::lock_guard guard(lock_);
            // Cleared under the lock, so an event in progress on the icon's thread finishes first
            // and no new activation or choice is delivered afterwards.
            events_ = nullptr;
            window = window_;
        }
        if (window) ::PostMessageW(window, REMOVE_MESSAGE, 0, 0);
        // A thread cannot join itself, so a call on the icon's own thread only posts the message
        // and returns.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

  private:
    // --- the icon's thread ---

    void run() {
        HINSTANCE module = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &Win32Tray::procedure;
        type.hInstance = module;
        type.lpszClassName = TRAY_WINDOW_CLASS;
        ::RegisterClassExW(&type);  // a class left from an earlier icon is reused
        taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
        // Hidden and top-level, not message-only: only top-level windows hear the taskbar's
        // restart and the display changes, which are broadcast.
        HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0,
                                        0, nullptr, nullptr, module, this);
        bool added = false;
        if (window) {
            load_icons();
            // If this fails the window and its loop stay, so the icon can still be added when the
            // taskbar announces itself.
            added = add(window);
        } else {
            std::fprintf(stderr, "tray: the icon's window cannot be made (error %lu)\n",
                         ::GetLastError());
        }
        {
            std::lock_guard guard(lock_);
            window_ = window;
            shown_ = added;
            // Set whether or not the icon was made, since show() waits for this and would
            // otherwise hang.
            started_ = true;
        }
        started_signal_.notify_all();
        if (!window) return;
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        free_icons();
    }

    // The taskbar knows the icon by the window and this id together, so adding, changing and
    // deleting all start from the same pair.
    [[nodiscard]] NOTIFYICONDATAW data(HWND window) const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = window;
        d.uID = TRAY_ICON_ID;
        return d;
    }

    // Shell_NotifyIconW's NIM_ADD, then version 4 of its messages.
    bool add(HWND window) {
        NOTIFYICONDATAW d = data(window);
        fill(d);
        d.uFlags |= NIF_MESSAGE;
        d.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
        if (!::Shell_NotifyIconW(NIM_ADD, &d)) return false;
        // The version can only be set on an icon that exists, and has to be set after each adding.
        // handle() relies on it: version 4 puts the event in lparam and the position in wparam.
        d.uVersion = NOTIFYICON_VERSION_4;
        (void)::Shell_NotifyIconW(NIM_SETVERSION, &d);
        return true;
    }

    void fill(NOTIFYICONDATAW& d) {
        TrayStatus status;
        {
            std::lock_guard guard(lock_);
            // Copied so that the lock is not held during the calls to the taskbar.
            status = status_;
        }
        // Under version 4 the ordinary tooltip appears only with NIF_SHOWTIP.
        d.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        // If no dimmed copy could be made, the normal icon stands in for it.
        d.hIcon = status.dimmed && dimmed_ ? dimmed_ : icon_;
        copy_tip(status.tooltip, d.szTip);
    }

    void modify(HWND window) {
        NOTIFYICONDATAW d = data(window);
        fill(d);
        if (!::Shell_NotifyIconW(NIM_MODIFY, &d)) {
            // The taskbar lost it (it restarted before its broadcast reached us): again.
            const bool added = add(window);
            std::lock_guard guard(lock_);
            shown_ = added;
        }
    }

    // The icon at the size the taskbar's monitor asks for, from the logo's nearest image.
    void load_icons() {
        const int size = icon_size();
        // Display and settings messages are frequent, so nothing is reloaded while the size is
        // unchanged.
        if (size == icon_size_ && icon_) return;
        free_icons();
        icon_size_ = size;
        icon_ = static_cast<HICON>(
            ::LoadImageW(nullptr, icon_file_.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
        // Recorded before the fallback below: the system's stock icon is shared and must not be
        // destroyed, unlike one loaded from the file.
        owns_icon_ = icon_ != nullptr;
        if (!icon_) icon_ = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
        dimmed_ = dimmed_copy(icon_);
    }

    void free_icons() {
        if (icon_ && owns_icon_) ::DestroyIcon(icon_);
        if (dimmed_) ::DestroyIcon(dimmed_);
        icon_ = dimmed_ = nullptr;
        owns_icon_ = false;
    }

    // The small-icon size at the DPI of the taskbar's monitor (the primary monitor's when the
    // taskbar cannot be asked).
    static int icon_size() {
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        const auto for_window = function_in<DpiForWindow>(user32, "GetDpiForWindow");
        const auto for_system = function_in<DpiForSystem>(user32, "GetDpiForSystem");
        const auto metrics = function_in<MetricsForDpi>(user32, "GetSystemMetricsForDpi");
        UINT dpi = 0;
        if (HWND taskbar = ::FindWindowW(L"Shell_TrayWnd", nullptr); taskbar && for_window)
            dpi = for_window(taskbar);
        if (dpi == 0 && for_system) dpi = for_system();
        if (dpi == 0) dpi = DEFAULT_DPI;
        // The DPI-aware call gives, for example, 16 pixels at 96 DPI and 24 at 144. The older one
        // takes no DPI.
        return metrics ? metrics(SM_CXSMICON, dpi) : ::GetSystemMetrics(SM_CXSMICON);
    }

    // Runs on the icon's thread and returns once the menu has closed. The WM_NULL posted after it
    // is the customary nudge that lets the next menu open properly.
    void show_menu(HWND window, int x, int y) {
        TrayEvents* events = nullptr;
        {
            std::lock_guard guard(lock_);
            events = events_;
        }
        if (!events) return;
        // Cleared here and not in build_menu(), whose recursion would wipe the ids already given
        // out. The list has to outlast this method, because the chosen command arrives later.
        ids_.clear();
        HMENU menu = build_menu(events->menu());
        if (!menu) return;
        // In front first, so a click anywhere else closes the menu.
        ::SetForegroundWindow(window);
        UINT align = TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
        // Follows the user's setting for the side on which menus open.
        align |= ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        // The choice comes as WM_COMMAND, posted once the menu has closed.
        (void)::TrackPopupMenuEx(menu, align, x, y, window, nullptr);
        ::PostMessageW(window, WM_NULL, 0, 0);
        ::DestroyMenu(menu);  // its submenus with it
    }

    // Command ids count from 1 in the order of the items.
    HMENU build_menu(const std::vector<TrayItem>& items) {
        // Submenus are built by recursion and share one numbering: for A, a submenu with B and C,
        // then D, the ids are 1, 2, 3 and 4. The submenu's own entry gets none.
        HMENU menu = ::CreatePopupMenu();
        if (!menu) return nullptr;
        for (const TrayItem& item : items) {
            const std::wstring text = menu_text(item.label);
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_STRING | MIIM_FTYPE | MIIM_STATE;
            info.fType = MFT_STRING | (item.radio ? MFT_RADIOCHECK : 0);
            info.fState = item.checked ? MFS_CHECKED : MFS_UNCHECKED;
            // The field is not const, but inserting only reads the text and copies it, so the
            // local string may end with this round.
            info.dwTypeData = const_cast<wchar_t*>(text.c_str());
            if (!item.items.empty()) {
                info.fMask |= MIIM_SUBMENU;
                info.hSubMenu = build_menu(item.items);
            } else {
                ids_.push_back(item.id);
                info.fMask |= MIIM_ID;
                // Taken after the push, so the first id is 1 and 0 is never a command.
                info.wID = static_cast<UINT>(ids_.size());
            }
            ::InsertMenuItemW(menu, ::GetMenuItemCount(menu), TRUE, &info);
        }
        return menu;
    }

    // Under the lock, so remove() returns only once no event is under way.
    void activate() {
        // The handler runs with the lock held, and std::mutex is not recursive, so it must not
        // call back into this object's locking methods directly.
        std::lock_guard guard(lock_);
        if (events_) events_->activated();
    }

    void choose(const std::string& id) {
        std::lock_guard guard(lock_);
        if (events_) events_->chosen(id);
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            // The object's address, given to CreateWindowExW, is stored in the window here.
            // Messages that come before this one, or after WM_DESTROY has cleared it, get the
            // default handling.
            const auto* made = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(made->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
        // Nothing may unwind through the system's frames.
        try {
            return self->handle(window, message, wparam, lparam);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tray: message %u failed: %s\n", message, e.what());
        } catch (...) {
            std::fprintf(stderr, "tray: message %u failed\n", message);
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // If registering the name failed, the number is 0, which is also WM_NULL, the message
        // show_menu() posts; without the second test each of those would add the icon again.
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            load_icons();
            const bool added = add(window);
            std::lock_guard guard(lock_);
            shown_ = added;
            return 0;
        }
        switch (message) {
            case TRAY_CALLBACK_MESSAGE:
                // The low word is the event; the high word holds the icon's id.
                switch (LOWORD(lparam)) {
                    case SELECT_EVENT:
                    case KEY_SELECT_EVENT:
                        activate();
                        return 0;
                    case WM_CONTEXTMENU:
                        // Coordinates are signed, since a monitor may lie left of or above the
                        // primary one: -100 arrives as 65436, and the cast to short restores it.
                        show_menu(window, static_cast<short>(LOWORD(wparam)),
                                  static_cast<short>(HIWORD(wparam)));
                        return 0;
                    default:
                        return 0;
                }
            case WM_COMMAND: {
                const std::size_t id = LOWORD(wparam);
                // A high word of 0 means the command came from a menu. The range test keeps the
                // index inside the list: with 3 ids, command 3 reads ids_[2].
                if (HIWORD(wparam) == 0 && id >= 1 && id <= ids_.size()) choose(ids_[id - 1]);
                return 0;
            }
            case STATUS_MESSAGE:
                modify(window);
                return 0;
            case WM_DISPLAYCHANGE:
            case WM_SETTINGCHANGE:
            case WM_DPICHANGED: {
                const int before = icon_size_;
                load_icons();
                // The taskbar is told only when the size really changed. The message then goes on
                // to the default handling.
                if (icon_size_ != before) modify(window);
                break;
            }
            // A window can be destroyed only by the thread that made it, which is why remove()
            // posts a message. DestroyWindow delivers WM_DESTROY before it returns.
            case REMOVE_MESSAGE:
            case WM_CLOSE:
                ::DestroyWindow(window);
                return 0;
            case WM_DESTROY: {
                // The icon is deleted while its window still exists; then window_ is cleared so
                // that update() posts nothing more, and the loop is told to quit.
                NOTIFYICONDATAW d = data(window);
                (void)::Shell_NotifyIconW(NIM_DELETE, &d);
                {
                    std::lock_guard guard(lock_);
                    window_ = nullptr;
                    shown_ = false;
                }
                ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                ::PostQuitMessage(0);
                return 0;
            }
            default:
                break;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    // Guards what other threads read; held over no platform call but the events' own.
    mutable std::mutex lock_;
    std::condition_variable started_signal_;
    TrayEvents* events_ = nullptr;  // none once removed
    TrayStatus status_;
    // Written before the thread starts and only read by it, so load_icons() needs no lock.
    std::filesystem::path icon_file_;
    HWND window_ = nullptr;
    // Whether the taskbar last accepted the icon; it can turn true again after a taskbar restart.
    bool shown_ = false;
    // The condition show() waits for, which covers both a spurious wake-up and a signal sent
    // before the wait.
    bool started_ = false;
    std::thread thread_;

    // The icon's thread only.
    UINT taskbar_created_ = 0;
    // The size the icons were last loaded for; 0 makes the first load_icons() load them.
    int icon_size_ = 0;
    HICON icon_ = nullptr;
    HICON dimmed_ = nullptr;
    bool owns_icon_ = false;
    std::vector<std::string> ids_;  // of the menu last opened, by command id - 1
};

}  // namespace

std::unique_ptr<Tray> make_win32_tray() { return std::make_unique<Win32Tray>(); }

}  // namespace tintavo::platform::win32
