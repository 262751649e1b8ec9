/*
 * Checks the simulated desktop from two sides at once: the bridge, which takes JSON commands and
 * reports the whole state as a record, and the simulated window calls that the program itself
 * makes. The fixture joins both to one desktop, so a change made on either side must show in the
 * next bridge_.state(). Calls made through windows_ also land in the shared log, and those on the
 * panel reach its mirror. Malformed commands must throw ValueError.
 */
#include "platform/sim/sim_bridge.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"

namespace tintavo::platform::sim {
namespace {

// Turns each call into a line of text, so one vector comparison checks the calls, their arguments
// and their order together.
class RecordingMirror final : public PanelMirror {
  public:
    std::vector<std::string> seen;
    void show(int command) override { seen.push_back("show " + std::to_string(command)); }
    void move(int x, int y) override {
        seen.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void bring_forward() override { seen.push_back("forward"); }
};

class SimBridgeTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, not in the order written here. desktop_
    // and log_ therefore have to stay above windows_ and winrt_, which take references to them,
    // and bridge_ has to stay last because it is handed all the others. Destruction runs the other
    // way, so bridge_ goes first.
    SimBridgeTest()
        : desktop_(default_desktop()),
          windows_(*desktop_, log_),
          winrt_(*desktop_, log_),
          bridge_(
              {*desktop_, registry_, keyboard_, windows_, winrt_, [] { return make_sha256(); }}) {}

    std::unique_ptr<SimDesktop> desktop_;
    SimRegistry registry_;
    SimKeyboard keyboard_;
    SimLog log_;
    SimWindows windows_;
    SimWinRt winrt_;
    SimBridge bridge_;
};

TEST_F(SimBridgeTest, TheStateHasExactlyTheDocumentedKeys) {
    registry_.set_value(RUN_KEY, "Tintavo", "\"/opt/tintavo\" --background");
    const Hwnd panel = bridge_.open_panel("Tintavo", 490, 245, 940, 590, nullptr);
    const Record state = bridge_.state();
    std::vector<std::string> keys;
    for (const auto& item : state.items()) keys.push_back(item.key());
    // The comparison covers the order of the keys as well as their names, so a key added, dropped
    // or moved in the state fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"monitors", "windows", "foreground", "colorLayer",
                                              "crosshair", "trail", "run", "paths", "fullScreen",
                                              "tray"}));
    // Without a notification area on this bridge, no icon.
    EXPECT_EQ(state["tray"], Record::parse(R"({"shown": false, "tooltip": "", "icon": "normal",
                                               "menu": []})"));
    EXPECT_EQ(state["monitors"], desktop_->monitors_json());
    EXPECT_EQ(state["windows"], Record::array({Record{{"hwnd", panel},
                                                      {"class", "TintavoPanel"},
                                                      {"title", "Tintavo"},
                                                      {"x", 490},
                                                      {"y", 245},
                                                      {"width", 940},
                                                      {"height", 590},
                                                      {"shown", true},
                                                      {"topmost", false}}}));
    // Opening the panel does not bring it to the foreground; zero means that no window has it.
    EXPECT_EQ(state["foreground"], 0);
    EXPECT_EQ(state["run"], (Record{{"Tintavo", "\"/opt/tintavo\" --background"}}));
    EXPECT_EQ(state["paths"], desktop_->paths_json());
    EXPECT_EQ(state["trail"], (Record{{"shown", false}}));
    EXPECT_EQ(state["fullScreen"], (Record{{"matrix", nullptr}}));
}

TEST_F(SimBridgeTest, ForegroundTakesAWindowThePanelOrNothing) {
    const Hwnd panel = bridge_.open_panel("Tintavo", 0, 0, 940, 590, nullptr);
    // A record that describes a window opens it and puts it in front, so it comes before the panel
    // in the list although the panel was opened first.
    bridge_.foreground(parse_json(
        R"({"title":"Game","process":"game.exe","x":0,"y":0,"width":1920,"height":1080})"));
    Record state = bridge_.state();
    EXPECT_EQ(state["windows"][0]["title"], "Game");
    EXPECT_EQ(state["foreground"], state["windows"][0]["hwnd"]);
    // This form names the existing panel instead of describing a window. The panel moves to the
    // head of the list and its own handle is reported.
    bridge_.foreground(parse_json(R"({"panel":true})"));
    state = bridge_.state();
    EXPECT_EQ(state["foreground"], panel);
    EXPECT_EQ(state["windows"][0]["hwnd"], panel);
    // An empty record takes the foreground away from every window.
    bridge_.foreground(Record::object());
    EXPECT_EQ(bridge_.state()["foreground"], 0);
    EXPECT_THROW(bridge_.foreground(parse_json(R"({"title":"x","width":"wide"})")), ValueError);
    EXPECT_THROW(bridge_.foreground(parse_json("[1]")), ValueError);
}

TEST_F(SimBridgeTest, MonitorsAreReplacedFromAListOrARecordHoldingOne) {
    // In the raw string the JSON escapes stay as typed, and the JSON parser halves the
    // backslashes. The ordinary literal in the check below is halved by the compiler, so both name
    // the same device.
    bridge_.monitors(parse_json(R"({"monitors":[{"device":"\\\\.\\DISPLAY2","x":0,"y":0,
        "width":1280,"height":720,"hz":60,"primary":true}]})"));
    EXPECT_EQ(bridge_.state()["monitors"][0]["device"], "\\\\.\\DISPLAY2");
    bridge_.monitors(parse_json(R"([{"device":"\\\\.\\DISPLAY3","x":0,"y":0,
        "width":800,"height":600,"hz":60,"primary":true}])"));
    EXPECT_EQ(bridge_.state()["monitors"][0]["width"], 800);
    EXPECT_THROW(bridge_.monitors(parse_json(R"({"monitors":5})")), ValueError);
    // The refused value left the list from the previous call in place, still 800 wide.
    EXPECT_EQ(bridge_.state()["monitors"][0]["width"], 800);
}

// The panel's calls and the overlays' land in one log, so "no SetWindowPos" covers both.
TEST_F(SimBridgeTest, ThePanelsCallsAndTheOverlaysShareOneLog) {
    const Hwnd panel = bridge_.open_panel("Tintavo", 10, 20, 940, 590, nullptr);
    // The class is registered before the window that names it is created.
    ASSERT_TRUE(windows_.register_class({"TintavoHost"}));
    WindowRequest request;
    request.class_name = "TintavoHost";
    const Hwnd overlay = windows_.create_window(request);
    ASSERT_NE(overlay, 0u);
    windows_.set_window_pos(panel, 0, {100, 200, 940, 590}, POS_SHOWWINDOW);
    // With both "no move" and "no size" set, the empty rectangle is logged as four zeros and the
    // flags add up to 3.
    windows_.set_window_pos(overlay, INSERT_TOPMOST, {}, POS_NOMOVE | POS_NOSIZE);
    EXPECT_EQ(log_.calls("SetWindowPos"),
              (std::vector<std::string>{
                  "SetWindowPos " + std::to_string(panel) + " 0 100 200 940 590 64",
                  "SetWindowPos " + std::to_string(overlay) + " topmost 0 0 0 0 3"}));
}

TEST_F(SimBridgeTest, ThePanelsMirrorFollowsTheProgramsCallsAndTheWindowGoesOnClose) {
    RecordingMirror mirror;
    // The mirror is a local passed by pointer and is gone before the fixture's bridge_ is; after
    // close_panel below it gets no more calls.
    const Hwnd panel = bridge_.open_panel("Tintavo", 10, 20, 940, 590, &mirror);
    windows_.set_window_pos(panel, 0, {100, 200, 940, 590}, POS_SHOWWINDOW);
    windows_.show_window(panel, SHOW_MINIMIZE);
    EXPECT_FALSE(bridge_.state()["windows"][0]["shown"]);
    windows_.show_window(panel, SHOW_RESTORE);
    windows_.set_foreground_window(panel);
    EXPECT_EQ(mirror.seen,
              (std::vector<std::string>{"move 100,200", "show 6", "show 9", "forward"}));
    EXPECT_EQ(windows_.find_window(PANEL_WINDOW), panel);
    // This moves the panel from the bridge's side. The state follows, but the mirror is not told,
    // which is why the count at the end is still four.
    bridge_.move_panel(5, 6);
    EXPECT_EQ(bridge_.state()["windows"][0]["x"], 5);
    bridge_.close_panel();
    EXPECT_EQ(bridge_.state()["windows"], Record::array());
    EXPECT_EQ(windows_.find_window(PANEL_WINDOW), 0u);
    // The old handle is used on purpose: a call on a closed panel must not reach the mirror.
    windows_.show_window(panel, SHOW_RESTORE);
    EXPECT_EQ(mirror.seen.size(), 4u);
}

TEST_F(SimBridgeTest, KeysAreHeldAndLetGo) {
    bridge_.key(parse_json(R"({"vk":120,"down":true})"));
    EXPECT_EQ(keyboard_.async_key_state(120), KEY_DOWN_BIT);
    // The key code may also come as decimal text, and releasing clears the held bit again.
    bridge_.key(parse_json(R"({"vk":"120","down":false})"));
    EXPECT_EQ(keyboard_.async_key_state(120), 0);
    // A missing code, zero, text that is no number, a code of 300 and a list in place of a record
    // are all refused. The failing input is printed with the failure.
    for (const char* bad :
         {R"({"down":true})", R"({"vk":0})", R"({"vk":"F9"})", R"({"vk":300})", "[]"})
        EXPECT_THROW(bridge_.key(parse_json(bad)), ValueError) << bad;
}

TEST_F(SimBridgeTest, TheCrosshairIsReportedByItsLastPicture) {
    EXPECT_EQ(bridge_.state()["crosshair"],
              (Record{{"shown", false}, {"x", 0}, {"y", 0}, {"digest", ""}}));
    ASSERT_TRUE(windows_.register_class({"TintavoHost"}));
    WindowRequest request;
    request.ex_style = EX_TOPMOST | EX_LAYERED;
    request.class_name = "TintavoHost";
    request.title = "TintavoReticle";
    request.place = {870, 450, 180, 180};
    const Hwnd hwnd = windows_.create_window(request);
    auto surface = windows_.create_surface(180, 180, STRETCH_MODE_COLORONCOLOR);
    // Every byte is set so that the digest depends on known content: 180 x 180 pixels of 4 bytes
    // make 129600.
    std::fill(surface->bits(), surface->bits() + 180 * 180 * 4, std::uint8_t{0});
    // The picture comes before show_window because a layered window without a picture or
    // attributes is not seen even when shown.
    ASSERT_TRUE(windows_.update_layered_window(hwnd, {870, 450, 180, 180}, *surface));
    windows_.show_window(hwnd, SHOW_NOACTIVATE);
    const Record crosshair = bridge_.state()["crosshair"];
    EXPECT_EQ(crosshair["shown"], true);
    EXPECT_EQ(crosshair["x"], 870);
    EXPECT_EQ(crosshair["y"], 450);
    // SHA-256 of 129600 zero bytes.
    EXPECT_EQ(crosshair["digest"],
              "3bd8d3cf878b4daa903082fe0a919c37faf030689116ca2a50e72c3d16748c9f");
}

TEST_F(SimBridgeTest, ALayeredWindowIsSeenOnlyOnceItHasAttributesOrAPicture) {
    ASSERT_TRUE(windows_.register_class({"TintavoTestLayer"}));
    auto surface = windows_.create_surface(50, 40, STRETCH_MODE_COLORONCOLOR);
    const Bounds place{10, 20, 50, 40};
    // Each case gives the window style, the calls made before showing, and whether the window can
    // then be seen. The lambdas capture place and surface by reference, so both are declared ahead
    // of the table.
    const struct {
        const char* name;
        std::uint32_t ex_style;
        std::function<void(Hwnd)> arrange;
        bool visible;
    } cases[] = {
        {"layered, nothing called", EX_LAYERED, [](Hwnd) {}, false},
        {"plain window", 0, [](Hwnd) {}, true},
        {"picture", EX_LAYERED,
         [&](Hwnd w) { EXPECT_TRUE(windows_.update_layered_window(w, place, *surface)); }, true},
        {"full alpha", EX_LAYERED,
         [&](Hwnd w) {
             EXPECT_TRUE(windows_.set_layered_window_attributes(w, 0, 255, LAYERED_ALPHA));
         },
         true},
        {"zero alpha", EX_LAYERED,
         [&](Hwnd w) {
             // The call succeeds, yet full transparency leaves the window unseen.
             EXPECT_TRUE(windows_.set_layered_window_attributes(w, 0, 0, LAYERED_ALPHA));
         },
         false},
        {"attributes on a plain window", 0,
         [&](Hwnd w) {
             EXPECT_FALSE(windows_.set_layered_window_attributes(w, 0, 255, LAYERED_ALPHA));
         },
         true},
        {"a picture after attributes", EX_LAYERED,
         [&](Hwnd w) {
             EXPECT_TRUE(windows_.set_layered_window_attributes(w, 0, 255, LAYERED_ALPHA));
             // Once attributes are set, a picture is refused. The window stays visible through its
             // attributes.
             EXPECT_FALSE(windows_.update_layered_window(w, place, *surface));
         },
         true},
    };
    for (const auto& c : cases) {
        WindowRequest request;
        request.ex_style = c.ex_style;
        request.class_name = "TintavoTestLayer";
        request.place = place;
        const Hwnd hwnd = windows_.create_window(request);
        c.arrange(hwnd);
        EXPECT_FALSE(windows_.window(hwnd)->visible) << c.name;  // not shown yet
        windows_.show_window(hwnd, SHOW_NOACTIVATE);
        // shown and visible are separate facts: every case ends up shown, but only those with
        // something to draw are visible.
        EXPECT_TRUE(windows_.window(hwnd)->shown) << c.name;
        EXPECT_EQ(windows_.window(hwnd)->visible, c.visible) << c.name;
        windows_.destroy_window(hwnd);
    }
    // Four cases make this call, and the one refused on the plain window is counted as well.
    EXPECT_EQ(windows_.log().count("SetLayeredWindowAttributes"), 4u);
}

TEST_F(SimBridgeTest, DpiFunctionsAnswerAsSet) {
    EXPECT_EQ(windows_.set_process_dpi_awareness_context(-4), CallOutcome::done);
    // The first outcome answers the context call and the second the older awareness call. Until
    // they are set, the context call reports done.
    windows_.set_dpi_outcomes(CallOutcome::missing, CallOutcome::failed, CallOutcome::done);
    EXPECT_EQ(windows_.set_process_dpi_awareness_context(-4), CallOutcome::missing);
    EXPECT_EQ(windows_.set_process_dpi_awareness(2), CallOutcome::failed);
}

}  // namespace
}  // namespace tintavo::platform::sim
