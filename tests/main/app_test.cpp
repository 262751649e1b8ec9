/*
 * Checks the decisions taken at start-up, from the command line to the panel's place on the screen
 * and the hand-over to a copy that is already running. The argument and panel tests are plain
 * value checks. The others run against a simulated desktop whose SimWindows records the calls
 * made, so a test can compare their order and arguments as text. The second-copy tests combine
 * that log with the desktop's own state, which shows what the calls did to the windows.
 */
#include "main/app.hpp"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_windows.hpp"
#include "store/test_system.hpp"

namespace tintavo {
namespace {

using platform::CallOutcome;

TEST(Flags, AreWholeArgumentsAnywhereAfterTheProgramsName) {
    // The unknown --x is passed over without an error, and --port takes its value from the
    // argument that follows it.
    Flags flags = read_flags({"tintavo", "--x", "--from-loader", "--port", "8123", "--headless"});
    EXPECT_FALSE(flags.background);
    EXPECT_TRUE(flags.from_loader);
    EXPECT_TRUE(flags.headless);
    EXPECT_EQ(flags.port, 8123);
    EXPECT_FALSE(read_flags({"--background"}).background);  // the program's own name
    EXPECT_TRUE(read_flags({"tintavo", "--background"}).background);
    EXPECT_FALSE(read_flags({"tintavo", "--background=1", "-background"}).background);
    // 0 and 65536 lie just outside the usable port numbers, 1 to 65535.
    for (const char* bad : {"0", "65536", "port", "-1"})
        EXPECT_THROW((void)read_flags({"tintavo", "--port", bad}), ValueError) << bad;
    EXPECT_THROW((void)read_flags({"tintavo", "--port"}), ValueError);
}

TEST(PanelOptions, CentredOnThePrimaryScreenUnlessACornerIsStored) {
    const std::filesystem::path bundle = "/opt/tintavo/_internal";
    struct Case {
        int screen_w, screen_h, x, y;
    };
    // Each corner is half the space left beside a 940 by 590 panel, and never below 0. On 1280x720
    // that is (1280 - 940) / 2 = 170 and (720 - 590) / 2 = 65. On 800x600 x would be -70 and
    // becomes 0, while y is still 5.
    for (const Case& c : {Case{1280, 720, 170, 65}, Case{1920, 1080, 490, 245},
                          Case{800, 600, 0, 5}, Case{640, 480, 0, 0}}) {
        const auto o = panel_options({}, WindowBounds{}, c.screen_w, c.screen_h, bundle);
        EXPECT_EQ(o.x, c.x) << c.screen_w;
        EXPECT_EQ(o.y, c.y) << c.screen_w;
        // The size does not shrink with the screen: on 640x480 the panel keeps 940 by 590 and
        // reaches past the right and bottom edges.
        EXPECT_EQ(o.width, 940);
        EXPECT_EQ(o.height, 590);
        EXPECT_EQ(o.min_width, 940);
        EXPECT_EQ(o.min_height, 590);
    }
    WindowBounds stored;
    stored.place = {-3000, 100};
    auto o = panel_options({}, stored, 1920, 1080, bundle);
    EXPECT_EQ(o.x, -3000);  // the rescue comes once the window is shown
    EXPECT_EQ(o.y, 100);
    // Half a corner counts as none. With y gone, the stored x of -3000 is ignored as well and x is
    // (1920 - 940) / 2 = 490 again.
    stored.place.y.reset();
    o = panel_options({}, stored, 1920, 1080, bundle);
    EXPECT_EQ(o.x, 490);
    EXPECT_EQ(o.title, "Tintavo");
    EXPECT_EQ(o.background, "#07080d");
    EXPECT_TRUE(o.frameless);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.drag_anywhere);
    EXPECT_EQ(o.page, bundle / "ui" / "index.html");
}

TEST(PanelOptions, ThePageIsQuietForTheTwoStartsAtLogin) {
    Flags background;
    background.background = true;
    Flags loader;
    loader.from_loader = true;
    EXPECT_EQ(panel_options({}, {}, 1920, 1080, "b").query, "");
    EXPECT_EQ(panel_options(background, {}, 1920, 1080, "b").query, "quiet=1");
    EXPECT_EQ(panel_options(loader, {}, 1920, 1080, "b").query, "quiet=1");
}

TEST(DpiAwareness, EachFallbackOnlyWhenTheOneBeforeIsMissing) {
    struct Case {
        CallOutcome context, awareness, aware;
        std::vector<std::string> calls;
    };
    const std::string v2 = "SetProcessDpiAwarenessContext -4";
    const std::string shcore = "SetProcessDpiAwareness 2";
    const std::string old = "SetProcessDPIAware";
    // Only a missing call leads on to the next one. A call that exists but fails ends the chain
    // just as a successful one does, so in the fourth row SetProcessDPIAware is not tried.
    const Case cases[] = {
        {CallOutcome::done, CallOutcome::done, CallOutcome::done, {v2}},
        {CallOutcome::failed, CallOutcome::done, CallOutcome::done, {v2}},
        {CallOutcome::missing, CallOutcome::done, CallOutcome::done, {v2, shcore}},
        {CallOutcome::missing, CallOutcome::failed, CallOutcome::done, {v2, shcore}},
        {CallOutcome::missing, CallOutcome::missing, CallOutcome::done, {v2, shcore, old}},
        {CallOutcome::missing, CallOutcome::missing, CallOutcome::missing, {v2, shcore, old}},
    };
    for (const Case& c : cases) {
        // A new desktop and call log for each row, so the entries compared below are that row's
        // alone.
        auto desktop = platform::sim::default_desktop();
        platform::sim::SimWindows calls(*desktop);
        calls.set_dpi_outcomes(c.context, c.awareness, c.aware);
        set_dpi_aware(calls);
        EXPECT_EQ(calls.log().entries(), c.calls);
    }
}

// The window starts hidden, so a test can tell from its shown state whether something woke it.
platform::sim::SimWindow window_of(std::string class_name, std::string title) {
    platform::sim::SimWindow window;
    window.class_name = std::move(class_name);
    window.title = std::move(title);
    window.shown = false;
    return window;
}

TEST(SingleInstance, ASecondCopyRestoresAndRaisesTheFirstCopysWindow) {
    testing::TempFolder folder;
    testing::TestSystem system(folder.path());
    system.another_copy = true;
    auto desktop = platform::sim::default_desktop();
    platform::sim::SimWindows calls(*desktop);
    // The answer is false even though there is no window to raise.
    EXPECT_FALSE(single_instance(system, calls));  // no panel window yet
    EXPECT_EQ(calls.log().entries(), std::vector<std::string>{"FindWindowW TintavoPanel Tintavo"});

    const auto hwnd = desktop->open_window(window_of("TintavoPanel", "Tintavo"));
    EXPECT_FALSE(single_instance(system, calls));
    const std::string id = std::to_string(hwnd);
    // The log still holds the search from the first call, hence the same FindWindowW line twice.
    EXPECT_EQ(calls.log().entries(),
              (std::vector<std::string>{"FindWindowW TintavoPanel Tintavo",
                                        "FindWindowW TintavoPanel Tintavo",
                                        "ShowWindow " + id + " 9", "SetForegroundWindow " + id}));
    EXPECT_EQ(desktop->snapshot().foreground, hwnd);
    // The panel window is still open, yet the answer turns to true: the system's word on another
    // copy decides, not the presence of a window.
    system.another_copy = false;
    EXPECT_TRUE(single_instance(system, calls));            // the first copy
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // no file touched
}

// Explorer titles a window showing the install folder "Tintavo": a second copy must wake the
// panel behind it, and with no panel at all wake nothing.
TEST(SingleInstance, AForeignWindowTitledTintavoIsNeverWoken) {
    testing::TempFolder folder;
    testing::TestSystem system(folder.path());
    system.another_copy = true;
    auto desktop = platform::sim::default_desktop();
    platform::sim::SimWindows calls(*desktop);
    const auto panel = desktop->open_window(window_of("TintavoPanel", "Tintavo"));
    const auto explorer = desktop->open_window(window_of("CabinetWClass", "Tintavo"));
    // The test depends on this order: a search by title alone would meet the Explorer window
    // first.
    ASSERT_EQ(desktop->snapshot().windows.front().hwnd, explorer);  // in front of the panel

    EXPECT_FALSE(single_instance(system, calls));
    const auto state = desktop->snapshot();
    EXPECT_EQ(state.foreground, panel);
    // Both windows were opened hidden, so this fails if the panel stayed hidden or the Explorer
    // window was shown.
    for (const auto& w : state.windows) EXPECT_EQ(w.shown, w.hwnd == panel) << w.class_name;

    // With the foreground cleared as well, any window woken by the next call would show up as a
    // foreground other than 0.
    desktop->edit([&](platform::sim::SimState& s) {
        std::erase_if(s.windows, [&](const auto& w) { return w.hwnd == panel; });
        s.foreground = 0;
    });
    platform::sim::SimWindows later(*desktop);
    EXPECT_FALSE(single_instance(system, later));
    EXPECT_EQ(later.log().entries(), std::vector<std::string>{"FindWindowW TintavoPanel Tintavo"});
    EXPECT_EQ(desktop->snapshot().foreground, 0u);
}

}  // namespace
}  // namespace tintavo
