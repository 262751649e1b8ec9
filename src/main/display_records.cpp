/*
 * Copies monitors and mode choices into records for the bridge, keeping the order of the lists it
 * is given.
 */
#include "main/display_records.hpp"

namespace tintavo {

Record monitor_record(const displays::Monitor& monitor) {
    return {{"id", monitor.id},        {"label", monitor.label}, {"primary", monitor.primary},
            {"x", monitor.x},          {"y", monitor.y},         {"width", monitor.width},
            {"height", monitor.height}};
}

Record monitor_list_record(const std::vector<displays::Monitor>& monitors) {
    // Starting from an explicit array keeps the answer an array even when there are no monitors.
    Record out = Record::array();
    for (const displays::Monitor& m : monitors) out.push_back(monitor_record(m));
    return out;
}

Record mode_list_record(const std::vector<resolution::ModeChoice>& modes) {
    Record list = Record::array();
    for (const resolution::ModeChoice& m : modes)
        list.push_back({{"id", m.id},
                        {"name", m.name},
                        {"detail", m.detail},
                        {"width", m.width},
                        {"height", m.height},
                        {"available", m.available},
                        {"active", m.active}});
    // The inner braces are one name and value pair, so the list is wrapped in an object; with no
    // modes, "modes" is still there and holds an empty array.
    return {{"modes", std::move(list)}};
}

}  // namespace tintavo
