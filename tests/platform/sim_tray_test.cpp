// The simulated notification area: what /sim/state shows of the icon and how POST /sim/tray
// clicks it, and the dimmed variant of the icon's pixels.
#include <gtest/gtest.h>

#include <array>

#include "platform/portable/dimmed_icon.hpp"
#include "platform/sim/sim_tray.hpp"

namespace tintavo::platform::sim {
namespace {

TrayItem item(const char* id, const char* label, bool checkable = false, bool checked = false) {
    TrayItem out;
    out.id = id;
    out.label = label;
    out.checkable = checkable;
    out.checked = checked;
    return out;
}

// Answers the tray with a fixed menu and logs what it reports back. The label "Open Tintavo"
// stands both at the top level and inside "Looks", so a click by label has two candidates with
// different ids.
class Events final : public TrayEvents {
  public:
    std::vector<TrayItem> menu() override {
        TrayItem looks = item("", "Looks");
        looks.items = {item("look:a", "Open Tintavo", true, true), item("look:b", "B", true)};
        return {item("open", "Open Tintavo"), item("engine", "Color engine", true, true), looks};
    }
    // Logged in the same list as the chosen ids, so one comparison covers both kinds of click and
    // their order.
    void activated() override { chosen_ids.push_back("<activated>"); }
    void chosen(std::string_view id) override { chosen_ids.emplace_back(id); }
    std::vector<std::string> chosen_ids;
};

TEST(SimTray, ShowsTheStatusAndTheMenuAsItWouldOpenNow) {
    SimDesktop desktop;
    SimTray tray(desktop);
    Events events;
    EXPECT_EQ(tray.state()["shown"], false);
    ASSERT_TRUE(tray.show("logo.ico", {"Tintavo \u00b7 Idle", false}, events));
    tray.update({"Tintavo \u00b7 Off", true});
    const Record state = tray.state();
    EXPECT_EQ(state["tooltip"], "Tintavo \u00b7 Off");
    EXPECT_EQ(state["icon"], "dimmed");
    // Ids are left out of the state, and an item that is not checkable still reports checked as
    // false.
    EXPECT_EQ(state["menu"], Record::parse(R"([
        {"label": "Open Tintavo", "checked": false},
        {"label": "Color engine", "checked": true},
        {"label": "Looks", "checked": false, "items": [
            {"label": "Open Tintavo", "checked": true}, {"label": "B", "checked": false}]}])"));
    tray.remove();
    EXPECT_FALSE(tray.shown());
    EXPECT_EQ(tray.state()["menu"], Record::array());
}

TEST(SimTray, ClicksTheTopLevelFirstThenSubmenusAndRefusesWhatNamesNoItem) {
    SimDesktop desktop;
    SimTray tray(desktop);
    Events events;
    ASSERT_TRUE(tray.show("logo.ico", {}, events));
    // Gives "open", not "look:a": the top-level match wins over the equal label in the submenu.
    tray.click(Record{{"item", "Open Tintavo"}});
    tray.click(Record{{"item", "B"}});
    tray.click(Record{{"activate", true}});
    EXPECT_EQ(events.chosen_ids, (std::vector<std::string>{"open", "look:b", "<activated>"}));
    // Refused in turn: a label that opens a submenu, an unknown label, a body with neither key,
    // and a body with both.
    for (const Record& body : {Record{{"item", "Looks"}}, Record{{"item", "Nope"}},
                               Record::object(), Record{{"item", "B"}, {"activate", true}}})
        EXPECT_THROW(tray.click(body), ValueError) << body.dump();
    // Still the three from before, so the refused clicks threw without reaching the events.
    EXPECT_EQ(events.chosen_ids.size(), 3u);
    tray.remove();
    EXPECT_THROW(tray.click(Record{{"item", "B"}}), ValueError);
}

TEST(SimTray, ADesktopWithoutANotificationAreaTakesNoIcon) {
    SimDesktop desktop;
    desktop.edit([](SimState& s) { s.notification_area = false; });
    SimTray tray(desktop);
    Events events;
    EXPECT_FALSE(tray.show("logo.ico", {}, events));
    EXPECT_FALSE(tray.shown());
    EXPECT_THROW(tray.click(Record{{"activate", true}}), ValueError);
}

TEST(DimmedIcon, GreysEachPixelByItsChannelOrderAndFadesItsAlpha) {
    // Pure red, opaque; in either order the grey is red's share of the luma.
    std::array<std::uint8_t, 8> rgba = {255, 0, 0, 255, 10, 20, 30, 0};
    // The second pixel works out as 0.299*10 + 0.587*20 + 0.114*30 = 18.15, cut to 18. Alpha 255
    // falls to 114 and an alpha of 0 stays 0.
    dim_icon_pixels(rgba, false);
    EXPECT_EQ(rgba, (std::array<std::uint8_t, 8>{76, 76, 76, 114, 18, 18, 18, 0}));
    // Red is the third byte here and 0.299*255 = 76.2 gives the same grey; read in RGBA order it
    // would count as blue and give 29.
    std::array<std::uint8_t, 4> bgra = {0, 0, 255, 200};
    dim_icon_pixels(bgra, true);
    EXPECT_EQ(bgra, (std::array<std::uint8_t, 4>{76, 76, 76, 90}));
}

}  // namespace
}  // namespace tintavo::platform::sim
