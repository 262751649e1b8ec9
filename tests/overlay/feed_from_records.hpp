// The engine feed made from records, as the program makes it from its stored settings.
#pragma once

#include <string>

#include "overlay/engine_rules.hpp"
#include "store/settings_values.hpp"

namespace tintavo::overlay::testing {

// Where and how the colour goes, as the program's settings say.
struct Target {
    std::string monitor_id;  // empty: the primary monitor
    bool apply_with_game = false;
    ColorMethod color_method = ColorMethod::monitor;
};

// The engine feed as the program makes it from its stored records.
inline EngineFeed engine_feed(const Record& filters, const Record& crosshair, bool engine_enabled,
                              long long hotkey_vk = 0, const Target& target = {}) {
    EngineFeed feed;
    feed.filters = filter_set_from(filters);
    feed.crosshair = crosshair_from(crosshair);
    feed.engine_enabled = engine_enabled;
    feed.hotkey_code = hotkey_code(hotkey_vk);
    feed.monitor_id = target.monitor_id;
    feed.apply_with_game = target.apply_with_game;
    feed.color_method = target.color_method;
    return feed;
}

}  // namespace tintavo::overlay::testing
