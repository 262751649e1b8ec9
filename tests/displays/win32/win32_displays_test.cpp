// The monitor list and the game test against the real desktop (under Wine in the test run).
#include <gtest/gtest.h>

#include "displays/displays.hpp"
#include "platform/native.hpp"

namespace tintavo::displays {
namespace {

TEST(Win32Displays, MonitorListAndLabels) {
    const auto desktop = platform::make_native_desktop();
    const std::vector<Monitor> list = list_monitors(*desktop);
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(list.front().primary);
    int primaries = 0;
    for (const Monitor& m : list) {
        primaries += m.primary ? 1 : 0;
        EXPECT_GT(m.width, 0);
        EXPECT_GT(m.height, 0);
        ASSERT_EQ(m.id.rfind("\\\\.\\DISPLAY", 0), 0u) << m.id;
        std::string expected = "Display " + m.id.substr(11) + " \xC2\xB7 " +
                               std::to_string(m.width) + "\xC3\x97" + std::to_string(m.height);
        if (m.primary) expected += " \xC2\xB7 Primary";
        EXPECT_EQ(m.label, expected);
    }
    EXPECT_EQ(primaries, 1);
    // The primary monitor is the screen the system metrics describe.
    EXPECT_EQ(list.front().width, desktop->system_metrics(0));
    EXPECT_EQ(list.front().height, desktop->system_metrics(1));
    EXPECT_EQ(list.front().x, 0);
    EXPECT_EQ(list.front().y, 0);
    EXPECT_EQ(primary_id(*desktop), list.front().id);
}

TEST(Win32Displays, GameTestWithoutOurWindow) {
    const auto desktop = platform::make_native_desktop();
    const auto windows = platform::make_native_windows();
    const platform::Hwnd front = windows->foreground_window();
    // A console test has no window of its own in front; whatever is there, the answer for it
    // as our own window is false.
    if (front != 0) {
        EXPECT_FALSE(foreground_is_game(*windows, *desktop, front));
    } else {
        EXPECT_FALSE(foreground_is_game(*windows, *desktop, 0));
    }
}

}  // namespace
}  // namespace tintavo::displays
