/*
 * Turns the UI state record into the tray icon's menu and status, and turns a chosen item's id
 * back into a command. Ids are the link between the two directions: tray_menu writes the constants
 * from the header into its items, and read_tray_choice compares against the same ones. An entry
 * added to the menu therefore needs a matching branch in the reader. Nothing is kept between
 * calls.
 */
#include "main/tray_menu.hpp"

namespace tintavo {

namespace {

constexpr const char* TOOLTIP_NAME = "Tintavo";
constexpr const char* TOOLTIP_SEPARATOR = " \u00b7 ";

// Appends to `out`, so two calls can fill one submenu in call order. A missing key or a value that
// is no array adds nothing.
void add_looks(const Record& ui_state, const char* key, const std::string& current,
               std::vector<platform::TrayItem>& out) {
    if (!ui_state.contains(key) || !ui_state[key].is_array()) return;
    for (const Record& look : ui_state[key]) {
        if (!look.is_object() || !truthy_at(look, "id") || !truthy_at(look, "name")) continue;
        const std::string id = as_text(look["id"]);
        platform::TrayItem item;
        // The prefix keeps looks apart from commands: a look with id "quit" becomes "look:quit"
        // and cannot close the program.
        item.id = std::string(TRAY_LOOK) + id;
        item.label = as_text(look["name"]);
        item.checkable = true;
        item.radio = true;
        item.checked = id == current;
        out.push_back(std::move(item));
    }
}

platform::TrayItem plain_item(std::string_view id, const char* label) {
    platform::TrayItem item;
    item.id = std::string(id);
    item.label = label;
    return item;
}

platform::TrayItem check_item(std::string_view id, const char* label, bool checked) {
    platform::TrayItem item = plain_item(id, label);
    item.checkable = true;
    item.checked = checked;
    return item;
}

}  // namespace

std::vector<platform::TrayItem> tray_menu(const Record& ui_state) {
    const bool engine = truthy_at(ui_state, "engineEnabled");
    // The type is checked before the nested read, so a `crosshair` of another shape counts as off.
    const bool crosshair = ui_state.contains("crosshair") && ui_state["crosshair"].is_object() &&
                           truthy_at(ui_state["crosshair"], "enabled");
    const std::string current =
        truthy_at(ui_state, "baselineId") ? as_text(ui_state["baselineId"]) : "";

    std::vector<platform::TrayItem> menu;
    menu.push_back(plain_item(TRAY_OPEN, "Open Tintavo"));
    menu.push_back(check_item(TRAY_ENGINE, "Color engine", engine));
    menu.push_back(check_item(TRAY_CROSSHAIR, "Crosshair", crosshair));
    // This parent entry gets a label and children but no id of its own.
    platform::TrayItem looks;
    looks.label = "Looks";
    add_looks(ui_state, "builtins", current, looks.items);
    add_looks(ui_state, "userProfiles", current, looks.items);
    // An empty submenu would be an entry that chooses nothing.
    if (!looks.items.empty()) menu.push_back(std::move(looks));
    menu.push_back(plain_item(TRAY_QUIT, "Quit Tintavo"));
    return menu;
}

platform::TrayStatus tray_status(std::string_view engine_status, bool engine_enabled) {
    platform::TrayStatus status;
    status.tooltip = TOOLTIP_NAME;
    if (!engine_status.empty()) status.tooltip += TOOLTIP_SEPARATOR + std::string(engine_status);
    status.dimmed = !engine_enabled;
    return status;
}

TrayChoice read_tray_choice(std::string_view id) {
    using Kind = TrayChoice::Kind;
    if (id == TRAY_OPEN) return {Kind::open, {}};
    if (id == TRAY_ENGINE) return {Kind::engine, {}};
    if (id == TRAY_CROSSHAIR) return {Kind::crosshair, {}};
    if (id == TRAY_QUIT) return {Kind::quit, {}};
    // substr stops at the end of a short id instead of throwing. "look:warm" gives the look id
    // "warm"; "look:" alone names no look and stays unknown.
    if (id.substr(0, TRAY_LOOK.size()) == TRAY_LOOK && id.size() > TRAY_LOOK.size())
        return {Kind::look, std::string(id.substr(TRAY_LOOK.size()))};
    return {};
}

}  // namespace tintavo
