/*
 * Checks the monitor list, the choice of the primary monitor and the test for a game in front, on
 * a simulated desktop described in JSON. Each test builds a SimFixture, hands its desk and windows
 * to the functions under test, and changes the simulated state through f.desktop between calls. A
 * change must show in the next call, since the answers are expected to follow the current state.
 * The last test asks from several threads while a monitor comes and goes.
 */
#include "displays/displays.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sim_fixture.hpp"

namespace tintavo::displays {
namespace {

using platform::sim::SimWindow;
using tintavo::testing::SimFixture;

// The UTF-8 bytes of U+00B7, written as escapes so that the encoding of the source file does not
// matter.
constexpr const char* MIDDLE_DOT = "\xC2\xB7";
constexpr const char* TIMES = "\xC3\x97";

// Builds the expected label: number "2", 1920, 1080 and true give "Display 2", a middle dot,
// "1920", the times sign, "1080", another dot and "Primary".
std::string label(const std::string& number, int w, int h, bool primary) {
    std::string out = "Display " + number + " " + MIDDLE_DOT + " " + std::to_string(w) + TIMES +
                      std::to_string(h);
    if (primary) out += std::string(" ") + MIDDLE_DOT + " Primary";
    return out;
}

TEST(MonitorList, LabelsAndOrder) {
    // The primary monitor stands second in the JSON, so the expected order differs from the order
    // of input.
    SimFixture f(R"({"monitors": [
        {"device": "\\\\.\\DISPLAY2", "x": 1920, "width": 2560, "height": 1440},
        {"device": "\\\\.\\DISPLAY1", "width": 1920, "height": 1080, "primary": true}]})");
    const std::vector<Monitor> list = list_monitors(f.desk);
    ASSERT_EQ(list.size(), 2u);
    // The literal is split after \x97 because a hex escape takes in every hex digit that follows;
    // joined, the digits of 1080 would become part of it.
    EXPECT_EQ(list[0].label,
              "Display 1 \xC2\xB7 1920\xC3\x97"
              "1080 \xC2\xB7 Primary");
    EXPECT_EQ(list[1].label,
              "Display 2 \xC2\xB7 2560\xC3\x97"
              "1440");
    EXPECT_EQ(list[1].x, 1920);
}

TEST(MonitorList, SortsPrimaryFirstThenByCharacterCodes) {
    struct Case {
        const char* json;
        std::vector<std::string> ids;
        std::vector<std::string> labels;
    };
    // Ids are compared character by character, not as numbers: DISPLAY10 comes before DISPLAY2
    // because '1' is less than '2', and Panel comes before a name starting with a backslash
    // because 'P' has the lower code.
    const Case cases[] = {
        {R"({"monitors": [{"device": "\\\\.\\DISPLAY1", "width": 1920, "height": 1080},
                          {"device": "\\\\.\\DISPLAY2", "x": 1920, "width": 1920, "height": 1080,
                           "primary": true}]})",
         {"\\\\.\\DISPLAY2", "\\\\.\\DISPLAY1"},
         {label("2", 1920, 1080, true), label("1", 1920, 1080, false)}},
        {R"({"monitors": [{"device": "\\\\.\\DISPLAY2", "width": 800, "height": 600},
                          {"device": "\\\\.\\DISPLAY10", "x": 800, "width": 800, "height": 600}]})",
         {"\\\\.\\DISPLAY10", "\\\\.\\DISPLAY2"},
         {label("10", 800, 600, false), label("2", 800, 600, false)}},
        // A name without a final digit takes its place among the monitors collected so far.
        {R"({"monitors": [{"device": "\\\\.\\DISPLAY7", "width": 800, "height": 600},
                          {"device": "Panel", "x": 800, "width": 640, "height": 480}]})",
         {"Panel", "\\\\.\\DISPLAY7"},
         {label("2", 640, 480, false), label("7", 800, 600, false)}},
    };
    for (const Case& c : cases) {
        SimFixture f(c.json);
        const std::vector<Monitor> list = list_monitors(f.desk);
        ASSERT_EQ(list.size(), c.ids.size()) << c.json;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].id, c.ids[i]) << c.json;
            EXPECT_EQ(list[i].label, c.labels[i]) << c.json;
        }
    }
}

TEST(MonitorList, UnreadableMonitorsAreLeftOutAndNotCounted) {
    SimFixture f(R"({"monitors": [
        {"device": "A", "width": 800, "height": 600},
        {"device": "B", "x": 800, "width": 800, "height": 600},
        {"device": "C", "x": 1600, "width": 800, "height": 600}]})");
    // Index 0 is monitor A. These names have no final digit, so the labels count the monitors
    // collected, and B becomes 1 instead of 2.
    f.desktop->edit([](platform::sim::SimState& s) { s.monitors[0].info_readable = false; });
    const std::vector<Monitor> list = list_monitors(f.desk);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].label, label("1", 800, 600, false));  // B, first collected
    EXPECT_EQ(list[1].label, label("2", 800, 600, false));  // C
}

TEST(PrimaryId, PrimaryElseFirstElseEmpty) {
    SimFixture two(R"({"monitors": [{"device": "\\\\.\\DISPLAY3", "width": 800, "height": 600},
        {"device": "\\\\.\\DISPLAY2", "x": 800, "width": 800, "height": 600, "primary": true}]})");
    EXPECT_EQ(primary_id(two.desk), "\\\\.\\DISPLAY2");
    // The answer stays DISPLAY2 for another reason: with no primary left, the sorted list decides,
    // and DISPLAY2 sorts before DISPLAY3 although the JSON names DISPLAY3 first.
    two.desktop->edit([](platform::sim::SimState& s) { s.monitors[1].primary = false; });
    EXPECT_EQ(primary_id(two.desk), "\\\\.\\DISPLAY2");  // none primary: the first listed
    SimFixture none(R"({"monitors": []})");
    EXPECT_EQ(primary_id(none.desk), "");
    EXPECT_TRUE(list_monitors(none.desk).empty());
}

// The small monitor starts at x 1920, where the big one ends, so one window can lie across both.
constexpr const char* GAME_DESKTOP = R"({"monitors": [
    {"device": "\\\\.\\DISPLAY1", "width": 1920, "height": 1080, "primary": true},
    {"device": "\\\\.\\DISPLAY2", "x": 1920, "width": 640, "height": 480}]})";

// The rectangle holds edges, not a size: x 1940 and width 600 give a right edge of 2540. A process
// of nullopt stands for one that cannot be opened, an empty string for a path that cannot be read.
SimWindow window(std::optional<std::string> process, int x, int y, int w, int h) {
    SimWindow out;
    out.process = std::move(process);
    out.rect = {x, y, x + w, y + h};
    return out;
}

TEST(ForegroundIsGame, CoverageSizeAndProcess) {
    struct Case {
        const char* name;
        SimWindow front;
        bool game;
    };
    const std::string game = "C:\\Games\\game.exe";
    // The share is taken for each monitor by itself. 1920x778 is 1493760 of 2073600 pixels, or
    // 0.7204, and one row less gives 0.7194, so the limit lies between them. The 500 wide window
    // covers 0.78 of the small monitor and the 400 high one 0.83, so it is their size that rules
    // them out. The window at 960,0 takes in all of the small monitor; moved down to y 500 it
    // misses it, as that monitor ends at y 480.
    const Case cases[] = {
        {"1920x778 covers 0.7204", window(game, 0, 0, 1920, 778), true},
        {"1920x777 covers 0.7194", window(game, 0, 0, 1920, 777), false},
        {"600x450 on the 640x480 monitor", window(game, 1940, 10, 600, 450), true},
        {"500 wide never counts", window(game, 1920, 0, 500, 480), false},
        {"400 high never counts", window(game, 1920, 0, 640, 400), false},
        {"half of the big monitor, all of the small one", window(game, 960, 0, 1920, 1080), true},
        {"half of the big monitor, none of the small one", window(game, 960, 500, 1920, 580),
         false},
        {"full-screen browser",
         window("C:\\Program Files\\Google\\Chrome\\chrome.exe", 0, 0, 1920, 1080), false},
        {"forward slashes and capitals",
         window("C:/Program Files/Mozilla/FIREFOX.EXE", 0, 0, 1920, 1080), false},
        {"file explorer", window("C:\\Windows\\explorer.exe", 0, 0, 1920, 1080), false},
        {"process that cannot be opened", window(std::nullopt, 0, 0, 1920, 1080), true},
        {"path that cannot be read", window(std::string(), 0, 0, 1920, 1080), true},
        {"a name that only ends like a skipped one", window("C:\\x\\mycode.exe", 0, 0, 1920, 1080),
         true},
    };
    for (const Case& c : cases) {
        // A new desktop for each case, so no window from an earlier case is left on it.
        SimFixture f(GAME_DESKTOP);
        f.desktop->bring_to_front(c.front);
        EXPECT_EQ(foreground_is_game(f.windows, f.desk, 0), c.game) << c.name;
    }
}

TEST(ForegroundIsGame, NothingInFrontThePanelOrAnUnreadableRectangle) {
    SimFixture f(GAME_DESKTOP);
    EXPECT_FALSE(foreground_is_game(f.windows, f.desk, 0));  // nothing in front
    const platform::Hwnd panel =
        f.desktop->bring_to_front(window("C:\\T\\x.exe", 0, 0, 1920, 1080));
    // The same window is a game or not depending on the last argument alone, which names our own
    // panel; 0 names none.
    EXPECT_TRUE(foreground_is_game(f.windows, f.desk, 0));
    EXPECT_FALSE(
        foreground_is_game(f.windows, f.desk, panel));  // the control panel covers the monitor
    EXPECT_TRUE(foreground_is_game(f.windows, f.desk, panel + 1));
    // A process that cannot be opened counts as a game in the table above, so here the unreadable
    // rectangle alone makes the answer false.
    SimWindow hidden = window(std::nullopt, 0, 0, 1920, 1080);
    hidden.rect_readable = false;
    f.desktop->bring_to_front(hidden);
    EXPECT_FALSE(foreground_is_game(f.windows, f.desk, 0));
}

TEST(ForegroundIsGame, AskedAfreshEachTime) {
    SimFixture f(GAME_DESKTOP);
    f.desktop->bring_to_front(window("C:\\Games\\game.exe", 1920, 0, 640, 480));
    EXPECT_TRUE(foreground_is_game(f.windows, f.desk, 0));
    // The small monitor is unplugged: the same window now covers too little of any monitor.
    ASSERT_TRUE(f.desktop->set_attached("\\\\.\\DISPLAY2", false));
    EXPECT_FALSE(foreground_is_game(f.windows, f.desk, 0));
    // One OpenProcess for each of the two questions: the first answer is not reused, and the
    // process is opened even when the answer turns out false.
    EXPECT_EQ(f.windows.log().count("OpenProcess"), 2u);
}

TEST(Displays, CallsFromManyThreadsAtOnce) {
    SimFixture f(GAME_DESKTOP);
    f.desktop->bring_to_front(window("C:\\Games\\game.exe", 0, 0, 1920, 1080));
    // Counted by four threads at once, hence atomic, and checked once after they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (list_monitors(f.desk).empty() || primary_id(f.desk) != "\\\\.\\DISPLAY1" ||
                    !foreground_is_game(f.windows, f.desk, 0))
                    ++wrong;
            }
        });
    }
    threads.emplace_back([&] {
        // Only DISPLAY2 comes and goes. DISPLAY1 stays attached, primary and covered by the
        // window, so the expected answers hold at every moment.
        for (int i = 0; i < 200; ++i) (void)f.desktop->set_attached("\\\\.\\DISPLAY2", i % 2 == 0);
    });
    // The threads use f and wrong by reference, so they must end before the count is read and
    // before f is destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tintavo::displays
