// Finding the panel on a real desktop: a window of another class titled "Tintavo" (as Explorer
// titles a window showing the install folder) is neither found nor sent WM_CLOSE; the panel's
// own window, made by the Windows host, is both.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/system.hpp"
#include "platform/win32/webview_host.hpp"
#include "platform/win32/window_calls.hpp"

namespace tintavo::platform::win32 {
namespace {

int closes_seen = 0;

LRESULT CALLBACK count_closes(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        ++closes_seen;
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// A hidden top-level window titled "Tintavo" of a class of the test's own.
class ForeignWindow {
  public:
    ForeignWindow() {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &count_closes;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"CabinetWClass";
        ::RegisterClassExW(&type);
        window_ = ::CreateWindowExW(0, L"CabinetWClass", L"Tintavo", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                    200, nullptr, nullptr, type.hInstance, nullptr);
    }
    ~ForeignWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;
    [[nodiscard]] HWND get() const { return window_; }

  private:
    HWND window_ = nullptr;
};

void pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
}

class NoEvents final : public webview::HostEvents {
  public:
    int close_requests = 0;
    void woken() override {}
    void close_requested() override { ++close_requests; }
    void moved() override {}
    void resized() override {}
    bool showing(bool) override { return false; }
    void timer_elapsed() override {}
};

TEST(PanelLookup, OnlyTheWindowOfThePanelsClassIsFoundAndAskedToClose) {
    ForeignWindow foreign;
    ASSERT_NE(foreign.get(), nullptr);
    ASSERT_EQ(::FindWindowW(nullptr, L"Tintavo"), foreign.get());
    auto calls = make_window_calls();
    auto system = make_native_system();
    closes_seen = 0;

    EXPECT_EQ(calls->find_window(PANEL_WINDOW), 0u);
    EXPECT_FALSE(system->request_close(PANEL_WINDOW, "Tintavo.exe"));
    pump();
    EXPECT_EQ(closes_seen, 0);

    std::unique_ptr<webview::NativeHost> host = make_webview_host();
    NoEvents events;
    WindowOptions options;
    options.title = "Tintavo";
    options.width = 200;
    options.height = 100;
    options.background = "#07080d";
    options.frameless = true;
    const std::uintptr_t panel = host->create_window(options, events);
    ASSERT_NE(panel, 0u);
    EXPECT_EQ(calls->find_window(PANEL_WINDOW), panel);
    EXPECT_TRUE(system->request_close(PANEL_WINDOW, "Tintavo.exe"));
    pump();
    EXPECT_EQ(closes_seen, 0);
    EXPECT_EQ(events.close_requests, 1);
    host->destroy_window();
}

}  // namespace
}  // namespace tintavo::platform::win32
