// The Windows host's timer, which bounds the web view's start, on a real (hidden) window and
// message loop: it ticks once, not every period, a second start replaces the first, and a
// stopped timer leaves no tick behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/win32/webview_host.hpp"

namespace tintavo::platform::win32 {
namespace {

using namespace std::chrono_literals;

class Events final : public webview::HostEvents {
  public:
    int ticks = 0;
    int wakes = 0;
    std::function<void()> on_tick;
    std::function<void()> on_wake;

    void woken() override {
        ++wakes;
        if (on_wake) on_wake();
    }
    void close_requested() override {}
    void moved() override {}
    void resized() override {}
    bool showing(bool) override { return false; }
    void timer_elapsed() override {
        ++ticks;
        if (on_tick) on_tick();
    }
};

// Whether the loop has a timer tick to hand out, once well past the timer's period.
bool tick_pending() {
    ::Sleep(80);
    MSG message;
    return ::PeekMessageW(&message, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE) != 0;
}

class WebViewHostTimer : public ::testing::Test {
  protected:
    void SetUp() override {
        WindowOptions options;
        options.title = "Tintavo timer test";
        options.width = 200;
        options.height = 100;
        options.background = "#07080d";
        options.frameless = true;
        options.resizable = false;
        ASSERT_NE(host->create_window(options, events), 0u);
    }

    std::unique_ptr<webview::NativeHost> host = make_webview_host();
    Events events;
};

TEST_F(WebViewHostTimer, TicksOnceAndASecondStartReplacesTheFirst) {
    ASSERT_TRUE(host->start_timer(1h));
    ASSERT_TRUE(host->start_timer(20ms));
    bool pending_after_tick = true;
    events.on_tick = [&] { ASSERT_TRUE(host->wake()); };
    events.on_wake = [&] {
        pending_after_tick = tick_pending();
        host->destroy_window();
    };
    host->run_loop();
    EXPECT_EQ(events.ticks, 1);
    EXPECT_EQ(events.wakes, 1);
    EXPECT_FALSE(pending_after_tick) << "the timer kept ticking";
}

TEST_F(WebViewHostTimer, AStoppedTimerLeavesNoTick) {
    ASSERT_TRUE(host->start_timer(20ms));
    host->stop_timer();
    bool pending = true;
    events.on_wake = [&] {
        pending = tick_pending();
        host->destroy_window();
    };
    ASSERT_TRUE(host->wake());
    host->run_loop();
    EXPECT_FALSE(pending);
    EXPECT_EQ(events.ticks, 0);
}

}  // namespace
}  // namespace tintavo::platform::win32
