// The Tray seam: the program's icon in the notification area, its tooltip and its menu.
// Windows draws it with Shell_NotifyIconW, the Linux window shell as a StatusNotifierItem, and
// the headless bridge on the simulated desktop (/sim/state, POST /sim/tray).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tintavo::platform {

// One entry of the icon's menu; a submenu when `items` is not empty.
struct TrayItem {
    std::string id;  // what TrayEvents::chosen reports; a submenu's own entry reports nothing
    std::string label;
    bool checkable = false;
    bool checked = false;
    bool radio = false;  // one of a group of which the checked one is the choice
    std::vector<TrayItem> items;

    bool operator==(const TrayItem&) const = default;
};

struct TrayStatus {
    std::string tooltip;
    bool dimmed = false;  // the icon's second, dimmed variant

    bool operator==(const TrayStatus&) const = default;
};

// What the icon tells the program. Calls come from the tray's own thread (or a bridge
// thread in headless runs) and must return soon: long work belongs elsewhere.
class TrayEvents {
  public:
    // The menu as it is now, read as it opens (and, where the menu is handed over ahead of
    // time, after TrayEvents::menu_changed).
    [[nodiscard]] virtual std::vector<TrayItem> menu() = 0;
    // A left click or its keyboard equivalent.
    virtual void activated() = 0;
    // An item of the menu was chosen.
    virtual void chosen(std::string_view id) = 0;

  protected:
    ~TrayEvents() = default;
};

class Tray {
  public:
    virtual ~Tray() = default;

    // Adds the icon, drawn from `icon_file` (an .ico), with `status`; `events` must outlive
    // the icon. False when no notification area takes it now; one that appears later may
    // still show it. Once only.
    [[nodiscard]] virtual bool show(const std::filesystem::path& icon_file,
                                    const TrayStatus& status, TrayEvents& events) = 0;
    // Whether a notification area shows the icon now.
    [[nodiscard]] virtual bool shown() const = 0;
    // Any thread.
    virtual void update(const TrayStatus& status) = 0;
    // Any thread: what TrayEvents::menu gives changed.
    virtual void menu_changed() = 0;
    // Removes the icon; no event comes once it returns. Safe to call again; the destructor
    // calls it too.
    virtual void remove() = 0;
};

}  // namespace tintavo::platform
