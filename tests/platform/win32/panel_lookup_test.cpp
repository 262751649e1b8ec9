// Finding the panel on a real desktop: a window of another class titled "Tintavo" (as Explorer
// titles a window showing the install folder) is neither found nor sent WM_CLOSE; the panel's
// own window, made by the Windows host, is both.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/native.hpp"
#include "platform/win32/foreign_window.hpp"
#include "platform/win32/webview_host.hpp"
#include "platform/windows.hpp"

namespace tintavo::platform::win32 {
namespace {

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
    testing::ForeignWindow foreign;
    ASSERT_NE(foreign.get(), nullptr);
    ASSERT_EQ(::FindWindowW(nullptr, L"Tintavo"), foreign.get());
    auto windows = make_native_windows();

    EXPECT_EQ(windows->find_window(PANEL_WINDOW), 0u);
    EXPECT_TRUE(windows->request_close(PANEL_WINDOW, "Tintavo.exe").empty());
    foreign.pump();
    EXPECT_EQ(foreign.closes(), 0);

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
    EXPECT_EQ(windows->find_window(PANEL_WINDOW), panel);
    EXPECT_EQ(windows->request_close(PANEL_WINDOW, "Tintavo.exe").size(), 1u);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    EXPECT_EQ(foreign.closes(), 0);
    EXPECT_EQ(events.close_requests, 1);
    host->destroy_window();
}

}  // namespace
}  // namespace tintavo::platform::win32
