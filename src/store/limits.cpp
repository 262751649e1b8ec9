#include "store/limits.hpp"

#include "store/crosshair_picture.hpp"
#include "store/defaults.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

// Adds the compact size of `value` to `used`; false as soon as it passes `limit`, so a huge
// value costs no more than the limit to reject. Escapes count as one byte: close enough for
// a bound.
bool measure(const Record& value, std::size_t limit, std::size_t& used) {
    auto add = [&](std::size_t n) { return (used += n) <= limit; };
    switch (value.type()) {
        case Record::value_t::string:
            return add(value.get_ref<const std::string&>().size() + 2);
        case Record::value_t::array:
            if (!add(2)) return false;
            for (const Record& item : value)
                if (!measure(item, limit, used) || !add(1)) return false;
            return true;
        case Record::value_t::object:
            if (!add(2)) return false;
            for (auto it = value.begin(); it != value.end(); ++it)
                if (!add(it.key().size() + 4) || !measure(it.value(), limit, used)) return false;
            return true;
        case Record::value_t::binary:
            return false;
        default:
            return add(24);  // a number, a boolean or null
    }
}

// The bound of a key read by the program that has no stored default (0 for other keys): kept
// only within it, and never given a default, so a record without it stays as it was.
using LaterBound = std::size_t (*)(std::string_view key);

std::size_t later_crosshair_bound(std::string_view key) {
    if (key == "image") return PICTURE_URL_LIMIT + 2;
    if (key == "hideWhileHeld") return 4 * TEXT_LIMIT + SMALL_VALUE_LIMIT;
    if (key == "offsetX" || key == "offsetY") return SMALL_VALUE_LIMIT;
    return 0;
}

Record bounded(Record record, const Record& defaults, LaterBound later = nullptr) {
    if (!record.is_object()) return record;
    Record out = Record::object();
    std::size_t extras = 0;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const auto known = defaults.find(it.key());
        const std::size_t later_limit = later ? later(it.key()) : 0;
        if (later_limit > 0) {
            if (fits_in(it.value(), later_limit)) out[it.key()] = std::move(it.value());
        } else if (known != defaults.end()) {
            out[it.key()] = fits_in(it.value(), SMALL_VALUE_LIMIT) ? std::move(it.value()) : *known;
        } else if (extras < EXTRA_KEY_LIMIT && it.key().size() <= SMALL_VALUE_LIMIT &&
                   fits_in(it.value(), SMALL_VALUE_LIMIT)) {
            out[it.key()] = std::move(it.value());
            ++extras;
        }
    }
    return out;
}

}  // namespace

bool fits_in(const Record& value, std::size_t limit) {
    std::size_t used = 0;
    return measure(value, limit, used);
}

Record bounded_filters(Record filters) {
    static const Record neutral = neutral_filters();
    return bounded(std::move(filters), neutral);
}

Record bounded_crosshair(Record crosshair) {
    return bounded(std::move(crosshair), DEFAULT_CROSSHAIR, later_crosshair_bound);
}

bool within_text_limit(std::string_view utf8) {
    // Bytes first: TEXT_LIMIT code points take at most four bytes each.
    return utf8.size() <= TEXT_LIMIT ||
           (utf8.size() <= 4 * TEXT_LIMIT && code_points(utf8) <= TEXT_LIMIT);
}

void refuse_long_text(std::string_view utf8, std::string_view what) {
    if (!within_text_limit(utf8)) throw ValueError(std::string(what) + " is too long.");
}

}  // namespace tintavo
