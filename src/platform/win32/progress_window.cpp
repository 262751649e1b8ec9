/*
 * Runs a small progress window on its own thread and passes it updates from the caller's thread.
 * The two sides share one `State` behind a mutex: the caller writes text and fraction there, then
 * posts a message, and the window thread repaints from what it finds. The constructor waits until
 * the window has been made or has failed to be made. Without a window the calls still work, only
 * nothing is shown. `finish` and the destructor both end by joining the thread.
 */
#include "platform/win32/progress_window.hpp"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/win32/wide.hpp"

namespace tintavo::platform::win32 {

namespace {

constexpr const wchar_t* CLASS_NAME = L"TintavoUpdateProgress";
constexpr int CLIENT_W = 440;
constexpr int CLIENT_H = 130;
constexpr int MARGIN = 16;
constexpr int BAR_H = 18;
constexpr int BUTTON_W = 90;
constexpr int BUTTON_H = 28;
constexpr UINT WM_REFRESH = WM_APP + 1;
constexpr UINT WM_FINISHED = WM_APP + 2;
constexpr UINT WM_DISMISS = WM_APP + 3;
constexpr int CLOSE_ID = 1;
constexpr COLORREF BAR_COLOR = RGB(0x2F, 0x80, 0xED);

}  // namespace

struct ProgressWindow::State {
    std::mutex lock;
    std::condition_variable ready;
    // Set once creation has been tried, whether or not it worked; `window` tells which.
    bool made = false;
    // Null before creation, after a failed one and once the message loop has ended; callers then
    // post nothing.
    HWND window = nullptr;
    std::wstring text;
    // Below 0 means no bar; values above 1 are drawn as a full bar.
    double fraction = -1;
    bool finished = false;
};

namespace {

using State = ProgressWindow::State;

// Null for messages that arrive before WM_NCCREATE has stored the pointer, so callers check it.
State* state_of(HWND window) {
    return reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

void paint(HWND window, State& state) {
    std::wstring text;
    double fraction = -1;
    {
        // Copied under the lock and drawn without it, so a slow paint does not hold up a caller in
        // `show`.
        std::lock_guard guard(state.lock);
        text = state.text;
        fraction = state.fraction;
    }
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(window, &ps);
    RECT client{};
    ::GetClientRect(window, &client);
    ::FillRect(dc, &client, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(dc, TRANSPARENT);
    RECT text_box{MARGIN, MARGIN, client.right - MARGIN, MARGIN + 40};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_box,
                DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    if (fraction >= 0) {
        RECT bar{MARGIN, MARGIN + 48, client.right - MARGIN, MARGIN + 48 + BAR_H};
        ::FrameRect(dc, &bar, static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH)));
        RECT filled = bar;
        ::InflateRect(&filled, -2, -2);
        // With a client width of 440 the bar spans 16 to 424 and its inside 18 to 422, 404 pixels;
        // a fraction of 0.5 fills 202 of them, so the right edge lands at 220.
        filled.right =
            filled.left + static_cast<LONG>((filled.right - filled.left) * std::min(fraction, 1.0));
        HBRUSH brush = ::CreateSolidBrush(BAR_COLOR);
        ::FillRect(dc, &filled, brush);
        ::DeleteObject(brush);
    }
    ::EndPaint(window, &ps);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // `lpCreateParams` is the `State` pointer that `run_window` gave to CreateWindowExW.
        const auto* made = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(made->lpCreateParams));
    }
    State* state = state_of(window);
    switch (message) {
        case WM_PAINT:
            if (state) {
                paint(window, *state);
                return 0;
            }
            break;
        case WM_REFRESH:
            ::InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_FINISHED: {
            RECT client{};
            ::GetClientRect(window, &client);
            // In a client area of 440 by 130 the button's corner is at 334, 86. It is made here
            // because a child window belongs to the thread that creates it, and this one runs the
            // message loop.
            HWND button = ::CreateWindowExW(
                0, L"BUTTON", L"Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                client.right - MARGIN - BUTTON_W, client.bottom - MARGIN - BUTTON_H, BUTTON_W,
                BUTTON_H, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(CLOSE_ID)),
                ::GetModuleHandleW(nullptr), nullptr);
            if (button) {
                ::SendMessageW(button, WM_SETFONT,
                               reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), TRUE);
                ::SetFocus(button);
            }
            ::InvalidateRect(window, nullptr, TRUE);
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == CLOSE_ID) ::DestroyWindow(window);
            return 0;
        // Returns 0 in both cases, since the default handling would destroy the window regardless
        // of `finished`.
        case WM_CLOSE: {
            // Closing mid-swap would leave the player without knowing how it ended.
            bool finished = false;
            if (state) {
                std::lock_guard guard(state->lock);
                finished = state->finished;
            }
            if (finished) ::DestroyWindow(window);
            return 0;
        }
        // DestroyWindow works only on the thread that made the window, so the destructor posts
        // this message instead of calling it.
        case WM_DISMISS:
            ::DestroyWindow(window);
            return 0;
        // The quit message ends the loop in `run_window`, which lets the thread finish and the
        // joins return.
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void run_window(const std::shared_ptr<State>& state, const std::wstring& title) {
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &procedure;
    type.hInstance = module;
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = CLASS_NAME;
    (void)::RegisterClassExW(&type);  // a second registration fails harmlessly
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    // The constants give the client area; this grows the rectangle by caption and borders to get
    // the outer size CreateWindowExW expects.
    RECT frame{0, 0, CLIENT_W, CLIENT_H};
    ::AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Never negative: a window wider than the screen starts at its left edge, not beyond it.
    const int x = std::max(0, (::GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    const int y = std::max(0, (::GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    HWND window = ::CreateWindowExW(0, CLASS_NAME, title.c_str(), style, x, y, width, height,
                                    nullptr, nullptr, module, state.get());
    {
        // Published even when creation failed, or the constructor would wait forever.
        std::lock_guard guard(state->lock);
        state->window = window;
        state->made = true;
    }
    state->ready.notify_all();
    if (!window) return;
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Gives the Close button its keyboard handling; a message it has dealt with must not be
        // dispatched again.
        if (::IsDialogMessageW(window, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    std::lock_guard guard(state->lock);
    state->window = nullptr;
}

}  // namespace

ProgressWindow::ProgressWindow(const std::string& title) : state_(std::make_shared<State>()) {
    // The thread holds its own reference to the state, so the raw pointer stored in the window
    // stays valid as long as the loop runs.
    thread_ = std::thread([state = state_, wide = widen(title)] { run_window(state, wide); });
    std::unique_lock guard(state_->lock);
    state_->ready.wait(guard, [this] { return state_->made; });
}

ProgressWindow::~ProgressWindow() {
    HWND window = nullptr;
    {
        std::lock_guard guard(state_->lock);
        window = state_->window;
    }
    // After `finish` the window is already null and the thread joined, so both steps are skipped.
    if (window) ::PostMessageW(window, WM_DISMISS, 0, 0);
    if (thread_.joinable()) thread_.join();
}

void ProgressWindow::show(const std::string& text, double fraction) {
    HWND window = nullptr;
    {
        std::lock_guard guard(state_->lock);
        state_->text = widen(text);
        state_->fraction = fraction;
        window = state_->window;
    }
    if (window) ::PostMessageW(window, WM_REFRESH, 0, 0);
}

void ProgressWindow::finish(const std::string& text) {
    HWND window = nullptr;
    {
        std::lock_guard guard(state_->lock);
        state_->text = widen(text);
        state_->fraction = -1;
        // Set before WM_FINISHED is posted, so the window already accepts being closed when the
        // button appears.
        state_->finished = true;
        window = state_->window;
    }
    if (window) ::PostMessageW(window, WM_FINISHED, 0, 0);
    if (thread_.joinable()) thread_.join();
}

}  // namespace tintavo::platform::win32
