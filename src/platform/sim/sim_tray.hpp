// The simulated notification area: keeps the icon's tooltip and variant, reads the menu from
// the program as a real one does when it opens, and clicks its items for POST /sim/tray. A
// desktop with "notificationArea": false takes no icon. Any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/sim/sim_desktop.hpp"
#include "platform/tray.hpp"
#include "support/record.hpp"

namespace tintavo::platform::sim {

class SimTray final : public Tray {
  public:
    explicit SimTray(SimDesktop& desktop) : desktop_(desktop) {}
    ~SimTray() override { remove(); }
    SimTray(const SimTray&) = delete;
    SimTray& operator=(const SimTray&) = delete;

    bool show(const std::filesystem::path& icon_file, const TrayStatus& status,
              TrayEvents& events) override;
    bool shown() const override;
    void update(const TrayStatus& status) override;
    void menu_changed() override {}
    void remove() override;

    // {"shown", "tooltip", "icon": "normal" or "dimmed", "menu": [{"label", "checked"} and,
    // for a submenu, "items"]}; the menu as it would open now (empty while not shown).
    [[nodiscard]] Record state();
    // {"item": label} opens the menu and chooses the first item of that label, the top level's
    // before the submenus'; {"activate": true} is a left click on the icon. Throws ValueError
    // with a readable message (the icon not shown, no such item, a submenu's own entry) and
    // then does nothing.
    void click(const Record& body);

  private:
    // The events while the icon is shown, counted until release(); none once removed.
    TrayEvents* acquire();
    void release();

    SimDesktop& desktop_;
    mutable std::mutex lock_;
    std::condition_variable idle_;
    TrayEvents* events_ = nullptr;
    int in_use_ = 0;  // calls into events_ under way
    TrayStatus status_;
};

}  // namespace tintavo::platform::sim
