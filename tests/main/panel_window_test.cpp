/*
 * Runs PanelWindow against a simulated desktop and checks both where windows end up and which
 * Win32 calls were made. The fixture builds the call layer and the seam on one shared desktop, so
 * a move made by panel_ shows in the next snapshot. Windows are opened straight on that desktop,
 * not through the call layer, so the call log holds just what panel_ asked for. The icon tests add
 * a fake shell window that records the files it is given and can refuse them.
 */
#include "main/panel_window.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_windows.hpp"
#include "store/test_system.hpp"

namespace tintavo {
namespace {

using platform::sim::SimWindow;

// A shell window that reports a handle and records its icon.
class FakeWindow final : public platform::ShellWindow {
  public:
    platform::Hwnd handle = 0;
    bool icon_offered = true;
    std::string refusal;  // set_icon throws this when not empty
    std::vector<std::filesystem::path> icons;

    void on_shown(std::function<void()>) override {}
    void on_closing(std::function<void()>) override {}
    std::uintptr_t native_handle() const override { return handle; }
    // Runs the work at once on the caller's thread, so no message loop is needed.
    bool post(std::function<void()> work) override {
        work();
        return true;
    }
    bool offers_icon() const override { return icon_offered; }
    void set_icon(const std::filesystem::path& file) override {
        // Recorded before the throw, so a refused call still leaves its path in icons.
        icons.push_back(file);
        if (!refusal.empty()) throw std::runtime_error(refusal);
    }
    void minimize() override {}
    void destroy() override {}
    std::vector<std::string> save_dialog(std::string_view, std::string_view) override { return {}; }
    std::vector<std::string> open_dialog(std::string_view) override { return {}; }
};

class PanelWindowTest : public ::testing::Test {
  protected:
    // A 1280x720 primary monitor with a second one to its right.
    PanelWindowTest()
        : desktop_(platform::sim::desktop_from_json(parse_json(R"({"monitors": [
              {"device": "\\\\.\\DISPLAY1", "x": 0, "y": 0, "width": 1280, "height": 720,
               "hz": 60, "primary": true},
              {"device": "\\\\.\\DISPLAY2", "x": 1280, "y": 0, "width": 1920, "height": 1080,
               "hz": 60}]})"))),
          seam_(*desktop_),
          calls_(*desktop_),
          system_(folder_.path()),
          log_(system_, [this] { return folder_.path() / "log.txt"; }),
          panel_(calls_, seam_, system_, log_, folder_.path()) {}

    // Takes a position and a size but stores edges: open(30, 40, 940, 590) gives the rectangle 30,
    // 40, 970, 630.
    platform::Hwnd open(int x, int y, int w, int h) {
        SimWindow window;
        window.title = "Tintavo";
        window.rect = {x, y, x + w, y + h};
        return desktop_->open_window(window);
    }
    // Reads a fresh snapshot, so call it again after each change. A missing handle throws, which
    // fails the test instead of comparing an empty window.
    platform::sim::SimWindow window(platform::Hwnd hwnd) {
        for (const auto& w : desktop_->snapshot().windows)
            if (w.hwnd == hwnd) return w;
        throw std::out_of_range("gone");
    }
    void put_icon() {
        std::filesystem::create_directories(folder_.path() / "assets");
        std::ofstream(folder_.path() / "assets" / "logo.ico") << "icon";
    }

    // Members are built in this order: folder_ and desktop_ must stay first, since the later
    // members take folder_.path() or *desktop_, and panel_ must stay last because it uses the
    // others.
    testing::TempFolder folder_;
    std::unique_ptr<platform::sim::SimDesktop> desktop_;
    platform::sim::SimDesktopSeam seam_;
    platform::sim::SimWindows calls_;
    testing::TestSystem system_;
    AppLog log_;
    PanelWindow panel_;
};

TEST_F(PanelWindowTest, AWindowOffTheVirtualScreenMovesToThePrimaryCentreKeepingItsSize) {
    // The virtual screen spans x 0..3200, y 0..1080.
    struct Case {
        int x, y, w, h;
        bool moves;
    };
    // Up to 40 pixels may hang over an edge, and each side must be at least 200. On the right,
    // 2300 + 940 = 3240 is exactly 3200 + 40 and stays, while 2301 moves; below, 531 + 590 = 1121
    // is 41 past 1080 and moves.
    const Case cases[] = {
        {-3000, 100, 940, 590, true},  // left of every monitor
        {-40, 100, 940, 590, false},   // 40 pixels over the left edge is still on screen
        {-41, 100, 940, 590, true},
        {2300, 100, 940, 590, false},  // right edge exactly 40 past the virtual screen
        {2301, 100, 940, 590, true},
        {100, 531, 940, 590, true},  // 41 below
        {100, -41, 940, 590, true},
        {100, 100, 199, 590, true},  // too narrow to use
        {100, 100, 940, 199, true},
        {100, 100, 200, 200, false},
    };
    for (const Case& c : cases) {
        const platform::Hwnd hwnd = open(c.x, c.y, c.w, c.h);
        panel_.bring_window_forward(hwnd);
        const SimWindow after = window(hwnd);
        if (c.moves) {
            // The centre is that of the 1280x720 primary, not of the virtual screen: a 940x590
            // window lands at (1280 - 940) / 2 = 170 and (720 - 590) / 2 = 65.
            EXPECT_EQ(after.rect.left, std::max(0, (1280 - c.w) / 2)) << c.x << "," << c.y;
            EXPECT_EQ(after.rect.top, std::max(0, (720 - c.h) / 2)) << c.x << "," << c.y;
        } else {
            EXPECT_EQ(after.rect.left, c.x) << c.x << "," << c.y;
            EXPECT_EQ(after.rect.top, c.y) << c.x << "," << c.y;
        }
        EXPECT_EQ(after.rect.right - after.rect.left, c.w);
        EXPECT_EQ(after.rect.bottom - after.rect.top, c.h);
        EXPECT_TRUE(after.shown);
        EXPECT_EQ(desktop_->snapshot().foreground, hwnd);
        EXPECT_EQ(desktop_->snapshot().windows.front().hwnd, hwnd);
    }
}

TEST_F(PanelWindowTest, ARescueUsesOneSetWindowPosWithShowWindowAndThenShowsAndRaises) {
    const platform::Hwnd hwnd = open(-3000, 100, 940, 590);
    panel_.bring_window_forward(hwnd);
    const std::string id = std::to_string(hwnd);
    // The whole log is compared, so a second move or a different order fails. The final 64 is
    // SWP_SHOWWINDOW, and the 5 is SW_SHOW.
    EXPECT_EQ(calls_.log().entries(),
              (std::vector<std::string>{"GetWindowRect " + id,
                                        "SetWindowPos " + id + " 0 170 65 940 590 64",
                                        "ShowWindow " + id + " 5", "SetForegroundWindow " + id}));
}

TEST_F(PanelWindowTest, HandleZeroDoesNothingAndAnUnreadableRectangleIsAbsent) {
    panel_.bring_window_forward(0);
    EXPECT_TRUE(calls_.log().entries().empty());
    EXPECT_FALSE(panel_.window_rect(0));
    const platform::Hwnd hwnd = open(30, 40, 940, 590);
    EXPECT_EQ(*panel_.window_rect(hwnd), (WindowRect{30, 40, 940, 590}));
    desktop_->edit([&](platform::sim::SimState& s) { s.windows.front().rect_readable = false; });
    EXPECT_FALSE(panel_.window_rect(hwnd));
    // The window_rect calls above were logged too; without this they would precede the expected
    // entries.
    calls_.log().clear();
    panel_.bring_window_forward(hwnd);  // cannot be measured: shown and raised where it is
    const std::string id = std::to_string(hwnd);
    EXPECT_EQ(calls_.log().entries(),
              (std::vector<std::string>{"GetWindowRect " + id, "ShowWindow " + id + " 5",
                                        "SetForegroundWindow " + id}));
}

TEST_F(PanelWindowTest, TheIconGoesThroughTheShellAndAsBigAndSmallWindowIcons) {
    const platform::Hwnd hwnd = open(0, 0, 940, 590);
    FakeWindow window;
    panel_.apply_window_icon(window, hwnd);  // no icon file: nothing at all
    EXPECT_TRUE(window.icons.empty());
    EXPECT_TRUE(calls_.log().entries().empty());

    put_icon();
    panel_.apply_window_icon(window, hwnd);
    ASSERT_EQ(window.icons.size(), 1u);
    EXPECT_EQ(window.icons[0], folder_.path() / "assets" / "logo.ico");
    const auto icons = calls_.icons(hwnd);
    EXPECT_EQ(icons.at(platform::WINDOW_ICON_BIG), 32);
    EXPECT_EQ(icons.at(platform::WINDOW_ICON_SMALL), 16);
}

TEST_F(PanelWindowTest, AShellThatRefusesTheIconIsLoggedAndTheWindowIconsStillFollow) {
    put_icon();
    const platform::Hwnd hwnd = open(0, 0, 940, 590);
    FakeWindow window;
    window.refusal = "Unrecognized image file format";
    panel_.apply_window_icon(window, hwnd);
    EXPECT_EQ(system_.read_file(folder_.path() / "log.txt"),
              "icon: Unrecognized image file format\r\n");
    // Both window icons are set although set_icon threw, so the refusal must be caught before that
    // step.
    EXPECT_EQ(calls_.icons(hwnd).size(), 2u);
    FakeWindow without_handle;
    // Handle 0 does not stop the shell from being asked.
    panel_.apply_window_icon(without_handle, 0);
    EXPECT_EQ(without_handle.icons.size(), 1u);
}

}  // namespace
}  // namespace tintavo
