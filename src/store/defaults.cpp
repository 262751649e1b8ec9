/*
 * Supplies the built-in filter sets, profiles and crosshair, and repairs stored records against
 * them. A repair replaces only listed numeric keys that are present but unreadable; missing keys
 * stay missing and other keys are left as they are.
 */
#include "store/defaults.hpp"

namespace tintavo {

namespace {

Record filter_set(double brightness, double contrast, double saturation, double hue, double night,
                  double visibility_saturation) {
    return Record{{"brightness", brightness},
                  {"contrast", contrast},
                  {"saturation", saturation},
                  {"hue", hue},
                  {"night", night},
                  {"visibilitySaturation", visibility_saturation},
                  {"holo", false},
                  {"motionBlur", 0.0},
                  {"shadowLift", 0.0},
                  {"sharpen", 0.0},
                  {"colorPop", 0.0}};
}

Record look(const char* id, const char* name, const char* kind, Record filters) {
    return Record{{"id", id}, {"name", name}, {"kind", kind}, {"filters", std::move(filters)}};
}

// With contrast among the keys, a contrast that does not read as a number becomes 1.0 when
// repaired against the neutral set. A record that is not an object comes back unchanged.
template <std::size_t N>
Record repaired(Record record, const Record& defaults,
                const std::array<std::string_view, N>& keys) {
    if (!record.is_object()) return record;
    for (std::string_view key : keys) {
        auto it = record.find(key);
        // Each key in the list needs an entry in defaults, because at() looks it up for the
        // replacement.
        if (it != record.end() && !readable_as_number(*it)) *it = defaults.at(std::string(key));
    }
    return record;
}

}  // namespace

// Returned by value, so a caller can change its set without touching the shared one.
Record neutral_filters() {
    // Copied from one made once: building a record from a list costs several times a copy,
    // and every load, merge and repair of a filter set starts from this.
    static const Record neutral = filter_set(0.0, 1.0, 1.0, 0.0, 0.0, 1.0);
    return neutral;
}

const Record DEFAULT_CROSSHAIR =
    Record{{"enabled", false}, {"style", "cross"}, {"color", "#d7ff57"}, {"size", 10},
           {"thickness", 2},   {"gap", 4},         {"opacity", 0.95},    {"centerDot", true}};

// The "custom" look repeats the values of neutral_filters, so a change to one leaves the other
// behind.
const Record BUILTIN_PROFILES = Record::array({
    look("custom", "Custom", "custom", filter_set(0.0, 1.0, 1.0, 0.0, 0.0, 1.0)),
    look("summer", "Summer", "summer", filter_set(0.04, 1.06, 1.28, 12.0, 0.0, 1.08)),
    look("winter", "Winter", "winter", filter_set(0.06, 1.14, 0.82, -16.0, 0.25, 0.95)),
    look("desert", "Desert", "desert", filter_set(0.05, 1.2, 1.08, 22.0, 0.0, 1.0)),
    look("night", "Night Vision", "night", filter_set(0.04, 1.18, 1.4, -14.0, 1.85, 1.2)),
});

Record repair_filters(Record filters) {
    return repaired(std::move(filters), neutral_filters(), NUMERIC_FILTER_KEYS);
}

Record repair_crosshair(Record crosshair) {
    return repaired(std::move(crosshair), DEFAULT_CROSSHAIR, NUMERIC_CROSSHAIR_KEYS);
}

}  // namespace tintavo
