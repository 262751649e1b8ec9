/*
 * Builds a table of sizes and rates from the display modes the driver lists. The mode list takes
 * its rates and extra sizes from it, and find_target looks size ids up in it, so a size missing
 * there cannot be switched to. use_mode records the saved mode and layout before it changes the
 * display, and keeps an earlier record of the same device through further switches. Saved mode and
 * active id travel as a pair, and callers must store both from the result.
 */
#include <algorithm>
#include <tuple>

#include "resolution/resolution.hpp"

namespace tintavo::resolution {

namespace {

constexpr const char* NOT_AVAILABLE = "That monitor is not available.";
constexpr const char* NOT_YET = "That size is not on this monitor yet.";
constexpr const char* NOT_RESTORED = "Windows could not restore the display layout.";
constexpr const char* ADD_IN_DRIVER = "Add this size in the graphics driver";
constexpr std::size_t MAX_EXTRAS = 4;
constexpr long long MIN_EXTRA_WIDTH = 1024;

std::string or_native(std::string_view active) {
    return active.empty() ? std::string("native") : std::string(active);
}

bool is_native(std::string_view active) { return active.empty() || active == "native"; }

// The saved mode when it belongs to this device.
bool belongs(const std::optional<SavedMode>& native, std::string_view device) {
    return native && native->device == device;
}

// Decimal digits only; nothing for an empty text or one too large for a size.
std::optional<long long> decimal(std::string_view text) {
    // Nine digits at most keep the value below 1,000,000,000, so the loop cannot overflow. Leading
    // zeros count towards the nine.
    if (text.empty() || text.size() > 9) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

ModeChoice entry(std::string id, std::string name, std::string detail, long long width,
                 long long height, bool available) {
    return {std::move(id), std::move(name), std::move(detail), width, height, available, false};
}

}  // namespace

// Asks for modes 0, 1, 2 and so on until an index is refused, and keeps one row per size with its
// distinct rates in the order first seen. An empty table means that no usable mode was listed.
ModeTable ResolutionSwitcher::mode_table(std::string_view device) {
    ModeTable table;
    platform::DevMode mode;
    for (std::uint32_t i = 0;; ++i) {
        mode = layouts_.blank_mode();
        if (!config_.enum_display_settings(device, i, mode, 0)) break;
        if (mode.width == 0 || mode.height == 0 || mode.frequency == 0) continue;
        auto row = std::find_if(table.begin(), table.end(), [&](const ModeSize& s) {
            return s.width == mode.width && s.height == mode.height;
        });
        if (row == table.end()) {
            table.push_back({mode.width, mode.height, {}});
            // push_back may move the rows and invalidate the iterator, so it is taken again from
            // the end.
            row = table.end() - 1;
        }
        if (std::find(row->rates.begin(), row->rates.end(), mode.frequency) == row->rates.end())
            row->rates.push_back(mode.frequency);
    }
    return table;
}

std::vector<ModeChoice> ResolutionSwitcher::describe(std::string_view device,
                                                     const std::optional<SavedMode>& native,
                                                     std::string_view active) {
    std::optional<CurrentMode> current;
    ModeTable table;
    if (!device.empty()) {
        current = layouts_.current_mode(device);
        table = mode_table(device);
    }
    // On a stretched monitor the current size is the stretched one, so the "native" entry must
    // come from the saved mode; the current mode stands in only when none is saved for this
    // device.
    std::optional<SavedMode> home;
    if (belongs(native, device))
        home = native;
    else if (current)
        home = current->saved_mode();

    std::vector<ModeChoice> modes;
    long long home_w = 0, home_h = 0, home_hz = 0;
    if (home) {
        home_w = home->width.value_or(0);
        home_h = home->height.value_or(0);
        home_hz = home->hz.value_or(0);
        modes.push_back(
            entry("native", "Native", label(home_w, home_h, home_hz), home_w, home_h, true));
    }

    const long long prefer =
        home_hz != 0 ? home_hz : (current && current->hz != 0 ? current->hz : 60);
    for (const Preset& p : PRESETS) {
        const std::vector<long long> options = rates_for(table, p.width, p.height);
        const bool available = !options.empty();
        modes.push_back(
            entry(std::string(p.id), std::string(p.name),
                  available ? label(p.width, p.height, pick_hz(options, prefer)) : ADD_IN_DRIVER,
                  p.width, p.height, available));
    }

    // Other 4:3 and 5:4 sizes the driver lists, largest first.
    const long long extra_prefer = home_hz != 0 ? home_hz : 60;
    std::vector<Target> extras;
    for (const ModeSize& size : table) {
        if (home && size.width == home_w && size.height == home_h) continue;
        const bool preset = std::any_of(PRESETS.begin(), PRESETS.end(), [&](const Preset& p) {
            return p.width == size.width && p.height == size.height;
        });
        if (preset || size.width < MIN_EXTRA_WIDTH) continue;
        const auto ratio = aspect(size.width, size.height);
        if (ratio != std::pair{4LL, 3LL} && ratio != std::pair{5LL, 4LL}) continue;
        extras.push_back({size.width, size.height, pick_hz(size.rates, extra_prefer)});
    }
    // Larger area first, then the wider: 1600x1200 (1,920,000) comes before 1280x1024 (1,310,720)
    // and 1280x960 (1,228,800). Sorting before the cut makes the smallest sizes the ones dropped.
    std::stable_sort(extras.begin(), extras.end(), [](const Target& a, const Target& b) {
        return std::tuple(a.width * a.height, a.width, a.height, a.rate) >
               std::tuple(b.width * b.height, b.width, b.height, b.rate);
    });
    if (extras.size() > MAX_EXTRAS) extras.resize(MAX_EXTRAS);
    for (const Target& t : extras)
        modes.push_back(entry(mode_id(t.width, t.height), mode_name(t.width, t.height),
                              label(t.width, t.height, t.rate), t.width, t.height, true));

    // The size in effect decides the marks, whatever id was passed in; the id counts only when the
    // current mode cannot be read.
    if (current) {
        // More than one entry can match: a 1280x1024 monitor marks "native" and "1280x1024".
        for (ModeChoice& m : modes)
            m.active = m.available && m.width == current->width && m.height == current->height;
    } else if (is_native(active) && !modes.empty()) {
        modes[0].active = true;
    }
    return modes;
}

// A preset id gives its size directly. Another id is split at its first x: "1440x1080" becomes
// 1440 and 1080, while "1440x1080x60" fails because "1080x60" is not all digits. Either way the
// size needs a rate in the mode table, chosen with the home rate as the preference, or 60 when
// that is absent or 0.
std::optional<Target> ResolutionSwitcher::find_target(std::string_view device,
                                                      std::string_view mode_id,
                                                      const SavedMode& home) {
    long long width = 0, height = 0;
    const auto preset = std::find_if(PRESETS.begin(), PRESETS.end(),
                                     [&](const Preset& p) { return p.id == mode_id; });
    if (preset != PRESETS.end()) {
        width = preset->width;
        height = preset->height;
    } else {
        const std::size_t cut = mode_id.find('x');
        if (cut == std::string_view::npos) return std::nullopt;
        const auto w = decimal(mode_id.substr(0, cut));
        const auto h = decimal(mode_id.substr(cut + 1));
        if (!w || !h) return std::nullopt;
        width = *w;
        height = *h;
    }
    const std::vector<long long> rates = rates_for(mode_table(device), width, height);
    if (rates.empty()) return std::nullopt;
    return Target{width, height, pick_hz(rates, nonzero_or(home.hz, 60))};
}

SwitchResult ResolutionSwitcher::use_mode(std::string_view device, std::string_view mode_id,
                                          const std::optional<SavedMode>& native,
                                          std::string_view active) {
    const std::optional<CurrentMode> current = layouts_.current_mode(device);
    if (!current) return {native, or_native(active), NOT_AVAILABLE};
    const bool own = belongs(native, device);

    if (mode_id == "native") {
        if (!own) return {std::nullopt, "native", ""};
        SavedMode home = *native;
        bool ok = false;
        std::string message;
        // A saved layout restores the monitors it lists together; without one only this device
        // gets its saved size, with the current rate and depth in place of absent or 0 ones.
        if (home.layout && !home.layout->empty()) {
            ok = layouts_.apply_layout(*home.layout);
            if (!ok) message = NOT_RESTORED;
        } else {
            const ApplyResult r = layouts_.apply(
                device, home.width.value_or(0), home.height.value_or(0),
                nonzero_or(home.hz, current->hz), nonzero_or(home.bits, current->bits), nullptr);
            ok = r.ok;
            message = r.message;
        }
        if (!ok) return {std::move(home), or_native(active), message};
        return {std::nullopt, "native", ""};
    }

    SavedMode home;
    // Only a device without a saved mode takes the current one as home. After 2560x1440 to
    // 1440x1080, a further switch to 1280x960 still has 2560x1440 to go back to, not 1440x1080.
    if (!own) {
        home = current->saved_mode();
        home.layout = layouts_.snapshot_layout();
    } else {
        home = *native;
        // The layout is dereferenced below, so an absent one must be filled here; an empty one
        // stays.
        if (!home.layout) home.layout = layouts_.snapshot_layout();
    }
    layouts_.remember_panel(*home.layout, &home, device);

    const std::optional<Target> target = find_target(device, mode_id, home);
    // No switch took place: with native active the caller's saved mode goes back as it came,
    // otherwise home is kept because an earlier stretch still has to be undone.
    if (!target)
        return {is_native(active) ? native : std::optional(home), or_native(active), NOT_YET};
    // Only the size is compared, so a monitor already at it keeps its rate and no display call is
    // made.
    if (current->width == target->width && current->height == target->height)
        return {std::move(home), std::string(mode_id), ""};
    const ApplyResult r = layouts_.apply(device, target->width, target->height, target->rate,
                                         current->bits, &*home.layout);
    // A failed switch from native leaves no stretch to undo, so no saved mode is returned; from a
    // stretched mode home must survive.
    if (!r.ok)
        return {is_native(active) ? std::nullopt : std::optional(home), or_native(active),
                r.message};
    return {std::move(home), std::string(mode_id), ""};
}

RestoreResult ResolutionSwitcher::restore_saved(const std::optional<SavedMode>& native,
                                                std::string_view active) {
    // A saved mode whose sizes do not read would restore some other size: it counts as none.
    if (!native || !native->readable) return {std::nullopt, or_native(active)};
    if (is_native(active)) return {native, or_native(active)};
    const std::string device = native->device.value_or("");
    if (device.empty()) return {native, std::string(active)};
    // Unplugged or switched off: keep the pair so a later call can still restore it.
    const std::optional<CurrentMode> current = layouts_.current_mode(device);
    if (!current) return {native, std::string(active)};
    // Already back at the saved size, by whatever means: the pair is cleared without a display
    // call, and the rate is not compared.
    if (current->width == native->width.value_or(0) &&
        current->height == native->height.value_or(0))
        return {std::nullopt, "native"};
    bool ok = false;
    if (native->layout && !native->layout->empty()) {
        // Applied from a copy, so a failed try returns the saved mode exactly as it came in.
        Layout layout = *native->layout;
        ok = layouts_.apply_layout(layout);
    } else {
        ok = layouts_
                 .apply(device, native->width.value_or(0), native->height.value_or(0),
                        nonzero_or(native->hz, current->hz),
                        nonzero_or(native->bits, current->bits), nullptr)
                 .ok;
    }
    if (!ok) return {native, std::string(active)};
    return {std::nullopt, "native"};
}

}  // namespace tintavo::resolution
