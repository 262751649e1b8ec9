/*
 * Builds complete StoreState values from an index alone. known_look overwrites fields of a default
 * StoreState and calls profile once for each stored look. No clock or random source takes part, so
 * separate processes given the same index build equal states.
 */
#include "looks.hpp"

#include <string>

#include "store/saved_mode_record.hpp"

namespace tintavo::testing {

namespace {

// Ids depend on number only, so they repeat between looks but not within one. They stay eight
// characters long while number is a single digit.
Record profile(int look, int number, std::size_t thumbnail_size) {
    Record filters = neutral_filters();
    filters["brightness"] = 0.01 * (number + 1);
    filters["hue"] = look * 10 + number;
    const std::string prefix = "data:image/png;base64,";
    std::string thumbnail = prefix + std::string(thumbnail_size, static_cast<char>('A' + look));
    return Record{{"id", "0000000" + std::to_string(number)},
                  {"name", "Look " + std::to_string(look) + "." + std::to_string(number)},
                  {"thumbnail", std::move(thumbnail)},
                  {"filters", std::move(filters)},
                  {"crosshair", DEFAULT_CROSSHAIR}};
}

}  // namespace

StoreState known_look(int index) {
    StoreState s;
    s.filters["brightness"] = 0.1 * (index + 1);
    s.filters["contrast"] = 1.0 + 0.05 * index;
    // The baseline names a profile added below: index 2 gives "00000001", the second of its five.
    s.baseline_id = index == 0 ? "custom" : "0000000" + std::to_string(index - 1);
    // 0: no profiles; 1: two with large thumbnails; 2: five with small ones.
    const int profiles = index == 0 ? 0 : (index == 1 ? 2 : 5);
    const std::size_t thumbnail = index == 1 ? 8000 : 1000;
    for (int n = 0; n < profiles; ++n) s.user_profiles.push_back(profile(index, n, thumbnail));
    s.crosshair["enabled"] = index % 2 == 1;
    s.crosshair["size"] = 10 + index;
    // Code and label move together: index 1 gives 120 with "F9", index 2 gives 121 with "F10".
    s.hotkey = {index == 0 ? 0 : 119 + index, index == 0 ? "" : "F" + std::to_string(8 + index)};
    // Non-ASCII text is written as \u escapes.
    s.monitor_id = "\\\\.\\DISPLAY" + std::to_string(index + 1) + " \xC3\xA9\xF0\x9F\x8C\x9E";
    if (index == 2) {
        s.quickres_native = read_saved_mode({{"width", 1920}, {"height", 1080}, {"hz", 144}});
        s.quickres_active = "1440x1080";
    }
    s.update_channel = index == 1 ? "beta" : "stable";
    s.apply_with_game = index == 2;
    if (index != 0) s.window_bounds.place = {100 * index, 50 * index};
    return s;
}

}  // namespace tintavo::testing
