/*
 * Decides whether a saved native record can be read, and restores from it or, failing that, as if
 * nothing had been saved. The check covers the integer fields used here; the restore itself may
 * still reject something deeper.
 */
#include "main/native_record.hpp"

namespace tintavo {

namespace {

// Tests by converting: a ValueError means no, and other exceptions pass through.
bool integer(const Record& value) {
    try {
        (void)as_integer(value);
        return true;
    } catch (const ValueError&) {
        return false;
    }
}

bool integers(const Record& item, std::initializer_list<const char*> required,
              std::initializer_list<const char*> optional) {
    if (!item.is_object()) return false;
    for (const char* key : required)
        if (!item.contains(key) || !integer(item[key])) return false;
    // An optional key may be absent or null, but a value that is present must read as an integer.
    for (const char* key : optional)
        if (item.contains(key) && !item[key].is_null() && !integer(item[key])) return false;
    return true;
}

}  // namespace

bool usable_native_record(const Record& native) {
    if (native.is_null()) return true;
    if (!integers(native, {"width", "height"}, {"hz", "bits"})) return false;
    if (!native.contains("layout") || native["layout"].is_null()) return true;
    if (!native["layout"].is_array()) return false;
    // Layout items have no required keys, so `{}` passes while a bare number fails.
    for (const Record& item : native["layout"])
        if (!integers(item, {}, {"x", "y", "width", "height", "hz", "bits"})) return false;
    return true;
}

resolution::RestoreResult restore_saved_safely(resolution::ResolutionSwitcher& switcher,
                                               const Record& native, const std::string& active) {
    if (usable_native_record(native)) {
        try {
            return switcher.restore_saved(native, active);
        } catch (const ValueError&) {
            // A value deeper in the record that does not read: nothing to restore.
        }
    }
    return switcher.restore_saved(nullptr, active);
}

}  // namespace tintavo
