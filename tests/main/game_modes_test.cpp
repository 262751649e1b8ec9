// A bound game's stretched mode: switched to on its first time in front, kept across alt-tab,
// undone at the first exit check after its process ended, left alone after a panel choice.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "main/game_modes.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace tintavo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drives GameModes by hand on one simulated monitor. A test changes the desktop, runs an overlay
// pass so that the engine sees the change, then calls check with a time of its own choosing, so
// nothing has to sleep.
class GameModesTest : public ::testing::Test {
  protected:
    GameModesTest() {
        rig_.desktop.replace_monitors(parse_json(R"([{"device": "\\\\.\\DISPLAY1",
            "x": 0, "y": 0, "width": 1920, "height": 1080, "hz": 144, "primary": true,
            "modes": [[1920, 1080, [144]], [1440, 1080, [144]], [1280, 960, [144]]]}])"));
        rig_.overlay.start();
    }

    int width() { return rig_.desktop.monitors_json()[0]["width"].get<int>(); }

    // Opens a new window for the process on every call; to return to a window that is already
    // open, use back_to with the handle given here.
    platform::Hwnd in_front(const char* process, unsigned long pid) {
        platform::sim::SimWindow window;
        window.title = "Game";
        window.process = std::string("C:\\Games\\") + process;
        window.process_id = pid;
        window.rect = {0, 0, 1920, 1080};
        const platform::Hwnd hwnd = rig_.desktop.bring_to_front(window);
        rig_.overlay.run_passes(1);
        return hwnd;
    }
    void back_to(platform::Hwnd hwnd) {
        rig_.desktop.set_foreground(hwnd);
        rig_.overlay.run_passes(1);
    }

    testing::ApiRig rig_;
    // Built from parts of rig_, so it has to be declared after it.
    GameModes modes_{{rig_.store, rig_.overlay, rig_.windows, rig_.api}};
    Clock::time_point t_ = Clock::now();
};

TEST_F(GameModesTest, StretchedWhileTheGameRunsAndBackAtTheExitCheckAfterItEnds) {
    rig_.api.set_game("cs2.exe", "", "1440x1080");
    const platform::Hwnd game = in_front("cs2.exe", 900);
    modes_.check(t_);
    EXPECT_EQ(width(), 1440);
    EXPECT_EQ(modes_.watched_process(), 900u);
    EXPECT_EQ(rig_.store.state().quickres_active, "1440x1080");

    // Alt-tab away and back, and the game's look changing: nothing switches.
    in_front("explorer.exe", 901);
    modes_.check(t_ + 300ms);
    back_to(game);
    // Emptied here so that the count below covers the next check alone and not the switch made at
    // the start.
    rig_.desktop.clear_log();
    modes_.check(t_ + 600ms);
    EXPECT_EQ(width(), 1440);
    EXPECT_EQ(rig_.desktop.count("ChangeDisplaySettingsExW"), 0u);

    ASSERT_TRUE(rig_.desktop.end_process(900));
    // The process is gone and the overlay has seen it, but the mode stays at 1440 until an exit
    // check is due.
    rig_.overlay.run_passes(1);
    modes_.check(t_ + 900ms);  // the next exit check is due a second after the first
    EXPECT_EQ(width(), 1440);
    modes_.check(t_ + 1000ms);
    EXPECT_EQ(width(), 1920);
    EXPECT_EQ(modes_.watched_process(), 0u);
    EXPECT_EQ(rig_.store.state().quickres_active, "native");
    // The remembered native mode is dropped together with the switch it belonged to.
    EXPECT_FALSE(rig_.store.state().quickres_native.has_value());
}

TEST_F(GameModesTest, APanelChoiceTakesOverAndAGameWithoutAModeSwitchesNothing) {
    // The empty mode of plain.exe means that the game has a look but no resolution of its own.
    rig_.api.set_game("cs2.exe", "summer", "1440x1080");
    rig_.api.set_game("plain.exe", "summer", "");
    in_front("plain.exe", 910);
    modes_.check(t_);
    EXPECT_EQ(width(), 1920);
    EXPECT_EQ(modes_.watched_process(), 0u);

    in_front("cs2.exe", 911);
    modes_.check(t_ + 250ms);
    EXPECT_EQ(width(), 1440);
    // Choosing a mode in the panel ends the watch on the game, so its exit has nothing left to
    // undo.
    EXPECT_TRUE(rig_.api.apply_resolution("1280x960")["ok"].get<bool>());
    ASSERT_TRUE(rig_.desktop.end_process(911));
    rig_.overlay.run_passes(1);
    // Five seconds is well past the one-second exit check. A restore would have made the width
    // 1920, but the chosen 1280 stays.
    modes_.check(t_ + 5s);
    EXPECT_EQ(width(), 1280);
    EXPECT_EQ(modes_.watched_process(), 0u);
    EXPECT_EQ(rig_.store.state().quickres_active, "1280x960");
}

TEST_F(GameModesTest, ARestoreThatFailsIsReportedOnceAndTriedEverySecondUntilItWorks) {
    rig_.api.set_game("cs2.exe", "", "1440x1080");
    in_front("cs2.exe", 930);
    modes_.check(t_);
    ASSERT_EQ(width(), 1440);
    ASSERT_TRUE(rig_.desktop.end_process(930));
    // Detaching the monitor is what makes the restore fail while the process is already gone.
    ASSERT_TRUE(rig_.desktop.set_attached("\\\\.\\DISPLAY1", false));
    rig_.overlay.run_passes(1);
    // Counts the log lines about the failed restore. Stepping at forward by one keeps find from
    // returning the same match for ever, and a log that does not exist yet counts as 0.
    const auto lines = [&] {
        const std::string log = rig_.system.read_file(rig_.store.log_path()).value_or("");
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("game: cs2.exe ended", at)) != std::string::npos;
             ++at)
            ++count;
        return count;
    };
    modes_.check(t_ + 1s);
    EXPECT_EQ(lines(), 1u);
    EXPECT_EQ(rig_.api.poll()["notice"],
              "Could not return to the monitor's own mode after cs2.exe ended: That monitor is "
              "not available.");
    // This check fails like the one before it, but adds neither a log line nor a notice. The first
    // notice was already handed out by the poll above.
    modes_.check(t_ + 2s);
    EXPECT_EQ(lines(), 1u);
    EXPECT_FALSE(rig_.api.poll().contains("notice"));
    EXPECT_EQ(rig_.store.state().quickres_active, "1440x1080");  // still to be undone

    // Once the monitor is back, the next check a second later succeeds without the game or the
    // panel doing anything.
    ASSERT_TRUE(rig_.desktop.set_attached("\\\\.\\DISPLAY1", true));
    modes_.check(t_ + 3s);
    EXPECT_EQ(width(), 1920);
    EXPECT_EQ(rig_.store.state().quickres_active, "native");
    EXPECT_EQ(modes_.watched_process(), 0u);
}

TEST_F(GameModesTest, AfterStopNoSwitchStarts) {
    rig_.api.set_game("cs2.exe", "", "1440x1080");
    // The stop comes before the game is first in front, so this check would otherwise have
    // switched to 1440.
    modes_.request_stop();
    in_front("cs2.exe", 920);
    modes_.check(t_);
    EXPECT_EQ(width(), 1920);
}

}  // namespace
}  // namespace tintavo
