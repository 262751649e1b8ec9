/*
 * Keeps the icon's status and a borrowed TrayEvents pointer, both under lock_. state() and click()
 * take the pointer through acquire(), which counts them in, call the program with the lock free,
 * and count out through release(). remove() clears the pointer and then waits for the count to
 * reach zero, so the program may destroy its events once it returns.
 */
#include "platform/sim/sim_tray.hpp"

namespace tintavo::platform::sim {

namespace {

Record menu_record(const std::vector<TrayItem>& items) {
    Record out = Record::array();
    for (const TrayItem& item : items) {
        Record entry{{"label", item.label}, {"checked", item.checked}};
        if (!item.items.empty()) entry["items"] = menu_record(item.items);
        out.push_back(std::move(entry));
    }
    return out;
}

// Searches a whole level before entering any submenu. The result points into the caller's vector,
// which must stay alive while it is used.
const TrayItem* find_item(const std::vector<TrayItem>& items, const std::string& label) {
    for (const TrayItem& item : items)
        if (item.label == label) return &item;
    for (const TrayItem& item : items)
        if (const TrayItem* inside = find_item(item.items, label)) return inside;
    return nullptr;
}

}  // namespace

bool SimTray::show(const std::filesystem::path&, const TrayStatus& status, TrayEvents& events) {
    if (!desktop_.snapshot().notification_area) return false;
    std::lock_guard guard(lock_);
    events_ = &events;
    status_ = status;
    return true;
}

bool SimTray::shown() const {
    std::lock_guard guard(lock_);
    return events_ != nullptr;
}

void SimTray::update(const TrayStatus& status) {
    std::lock_guard guard(lock_);
    status_ = status;
}

void SimTray::remove() {
    std::unique_lock guard(lock_);
    events_ = nullptr;
    // Must not be reached from inside a callback that click() or state() started: that call is
    // itself counted, so the wait would never end.
    idle_.wait(guard, [this] { return in_use_ == 0; });
}

TrayEvents* SimTray::acquire() {
    std::lock_guard guard(lock_);
    // Only a non-null result is counted, so only that one may be released.
    if (events_) ++in_use_;
    return events_;
}

void SimTray::release() {
    {
        std::lock_guard guard(lock_);
        --in_use_;
    }
    idle_.notify_all();
}

Record SimTray::state() {
    Record out;
    TrayEvents* events = acquire();
    {
        std::lock_guard guard(lock_);
        out["shown"] = events != nullptr;
        out["tooltip"] = events ? status_.tooltip : "";
        out["icon"] = status_.dimmed ? "dimmed" : "normal";
    }
    out["menu"] = Record::array();
    if (!events) return out;
    try {
        out["menu"] = menu_record(events->menu());
    } catch (...) {
        release();
        throw;
    }
    release();
    return out;
}

void SimTray::click(const Record& body) {
    const bool activate = body.is_object() && truthy_at(body, "activate");
    const bool item = body.is_object() && body.contains("item") && body["item"].is_string();
    // Equal means both or neither: {} is refused, and so is a label together with "activate":
    // true.
    if (activate == item)
        throw ValueError("Give the label of a menu item as \"item\", or \"activate\": true.");
    TrayEvents* events = acquire();
    if (!events) throw ValueError("The notification-area icon is not shown.");
    // Counts out on every way out, including the throws below and one from the program's callback.
    struct Release {
        SimTray& tray;
        ~Release() { tray.release(); }
    } release{*this};
    if (activate) return events->activated();
    const std::string label = body["item"].get<std::string>();
    const std::vector<TrayItem> menu = events->menu();
    const TrayItem* found = find_item(menu, label);
    if (!found) throw ValueError("The menu has no item \"" + label + "\".");
    if (!found->items.empty())
        throw ValueError("\"" + label + "\" opens a submenu: choose one of its items.");
    events->chosen(found->id);
}

}  // namespace tintavo::platform::sim
