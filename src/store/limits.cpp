#include "store/limits.hpp"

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

Record bounded(Record record, const Record& defaults) {
    if (!record.is_object()) return record;
    Record out = Record::object();
    std::size_t extras = 0;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const auto known = defaults.find(it.key());
        if (known != defaults.end()) {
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
    return bounded(std::move(crosshair), DEFAULT_CROSSHAIR);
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
