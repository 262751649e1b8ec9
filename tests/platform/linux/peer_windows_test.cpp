/*
 * Checks that one copy of the program can find and restore the panel of another through a socket.
 * A PeerListener answers for the first desktop, while PeerAwareWindows looks at the second desktop
 * and then asks over the socket. A handle found that way carries the PEER_WINDOW bit, and later
 * calls with it act on the first desktop.
 */
#include "platform/linux/peer_windows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_windows.hpp"
#include "store/test_system.hpp"

namespace tintavo::platform::linux_backend {
namespace {

using sim::SimWindow;

// Two copies of the program, each with its own desktop; the first one listens.
class PeerWindowsTest : public ::testing::Test {
  protected:
    PeerWindowsTest()
        : first_desktop_(sim::default_desktop()),
          second_desktop_(sim::default_desktop()),
          first_(*first_desktop_),
          second_(*second_desktop_),
          socket_(folder_.path() / "peer.sock") {}

    Hwnd open_panel(sim::SimDesktop& desktop) {
        SimWindow panel;
        panel.class_name = "TintavoPanel";
        panel.title = "Tintavo";
        panel.rect = {0, 0, 940, 590};
        panel.shown = false;  // minimised
        return desktop.open_window(panel);
    }

    // Members are initialised in this order: the SimWindows need the desktops above them, and the
    // socket path needs the folder.
    testing::TempFolder folder_;
    std::unique_ptr<sim::SimDesktop> first_desktop_;
    std::unique_ptr<sim::SimDesktop> second_desktop_;
    sim::SimWindows first_;
    sim::SimWindows second_;
    std::filesystem::path socket_;
};

TEST_F(PeerWindowsTest, ASecondCopyFindsTheFirstCopysPanelAndBringsItBack) {
    const Hwnd panel = open_panel(*first_desktop_);
    PeerListener listener(socket_, first_);
    ASSERT_TRUE(listener.listening());
    PeerAwareWindows calls(second_, socket_);
    const std::uintptr_t found = calls.find_window(PANEL_WINDOW);
    // The first copy's own handle with the peer bit added, so it differs from the plain handle.
    EXPECT_EQ(found, panel | PEER_WINDOW);
    calls.show_window(found, SHOW_RESTORE);
    EXPECT_TRUE(calls.set_foreground_window(found));
    const auto state = first_desktop_->snapshot();
    EXPECT_TRUE(state.windows.front().shown);
    EXPECT_EQ(state.foreground, panel);
    // The class matches but the title does not, so the panel is not reported.
    EXPECT_EQ(calls.find_window({"TintavoPanel", "Other"}), 0u);
}

TEST_F(PeerWindowsTest, TheFirstCopyAnswersOnlyForAWindowOfTheClassAsked) {
    SimWindow explorer;
    explorer.class_name = "CabinetWClass";
    explorer.title = "Tintavo";
    first_desktop_->open_window(explorer);
    PeerListener listener(socket_, first_);
    ASSERT_TRUE(listener.listening());
    PeerAwareWindows calls(second_, socket_);
    EXPECT_EQ(calls.find_window(PANEL_WINDOW), 0u);
    // Opened after the listener started: the answer reflects the desktop at the time of asking.
    const Hwnd panel = open_panel(*first_desktop_);
    EXPECT_EQ(calls.find_window(PANEL_WINDOW), panel | PEER_WINDOW);
    // A class that would read as two words never reaches the first copy.
    EXPECT_EQ(calls.find_window({"TintavoPanel Tintavo", ""}), 0u);
    // A title alone is not enough either, although a panel with this title is open by now.
    EXPECT_EQ(calls.find_window({"", "Tintavo"}), 0u);
}

TEST_F(PeerWindowsTest, LocalWindowsComeFirstAndWithoutAFirstCopyNothingIsFound) {
    PeerAwareWindows calls(second_, socket_);
    EXPECT_EQ(calls.find_window(PANEL_WINDOW), 0u);  // nobody listens
    const Hwnd local = open_panel(*second_desktop_);
    // A local handle comes back without the peer bit.
    EXPECT_EQ(calls.find_window(PANEL_WINDOW), local);
    calls.show_window(local, SHOW_RESTORE);
    EXPECT_TRUE(second_desktop_->snapshot().windows.front().shown);
}

TEST_F(PeerWindowsTest, AListenerTakesOverAStaleSocketAndRemovesItWhenItGoes) {
    { PeerListener earlier(socket_, first_); }
    // Leaves an ordinary file at the path. Binding a Unix socket to an existing path fails, so the
    // listener has to clear it first.
    std::ofstream(socket_) << "stale";
    {
        PeerListener listener(socket_, first_);
        EXPECT_TRUE(listener.listening());
        open_panel(*first_desktop_);
        // Asks through the socket as well, since listening() alone would not show that calls get
        // an answer.
        EXPECT_NE(PeerAwareWindows(second_, socket_).find_window(PANEL_WINDOW), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(socket_));
}

}  // namespace
}  // namespace tintavo::platform::linux_backend
