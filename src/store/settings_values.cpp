/*
 * Reads filter and crosshair records into typed values without failing on bad numbers, and
 * separately checks a crosshair edit by throwing. On the lenient path a filter number that does
 * not read carries its own message, while the crosshair's four drawing numbers share one message
 * and fall back to their defaults. Defaults come from freshly built FilterSet and Crosshair
 * objects, so this code does not repeat them. Crosshair keys that are not known travel along in
 * extra and count in equality.
 */
#include "store/settings_values.hpp"

#include <algorithm>
#include <utility>

#include "store/crosshair_picture.hpp"
#include "store/limits.hpp"

namespace tintavo {

namespace {

FilterNumber number_at(const Record& object, std::string_view key, double fallback) {
    const Record* value = value_at(object, key);
    if (!value) return fallback;
    try {
        return as_number(*value);
    } catch (const ValueError& e) {
        // The message is kept inside the number instead of being thrown, so one bad filter does
        // not stop the others from loading. The second argument notes whether the raw value
        // counted as false.
        return FilterNumber::unreadable(e.what(), !truthy(*value));
    }
}

// A text setting: absent, empty (or any false value) takes the fallback.
std::string text_or(const Record& object, std::string_view key, std::string_view fallback) {
    const Record* value = value_at(object, key);
    if (!value || !truthy(*value)) return std::string(fallback);
    return as_text(*value);
}

// Reads one numeric crosshair setting, keeping the first complaint of the record.
template <class Number, class Read>
Number read_or(const Record& object, std::string_view key, Number fallback, Read read,
               std::string& complaint) {
    const Record* value = value_at(object, key);
    if (!value) return fallback;
    try {
        return read(*value);
    } catch (const ValueError& e) {
        // The order of the calls that share complaint settles which message is kept. If size and
        // gap both fail to read, the message is the one for size, and the fields hold their
        // defaults, 10 and 4.
        if (complaint.empty()) complaint = e.what();
        return fallback;
    }
}

bool number_like(const Record& v) { return v.is_number() || v.is_boolean(); }

bool same_value(const Record& a, const Record& b) {
    if (number_like(a) && number_like(b)) {
        // Integers compare as integers because a double cannot hold all of them: 9007199254740993
        // and 9007199254740992 differ here but would be equal as doubles. A pair with a boolean or
        // a fraction takes the line below.
        if (a.is_number_integer() && b.is_number_integer())
            return a.get<long long>() == b.get<long long>();
        return as_number(a) == as_number(b);
    }
    // Mixed numbers and booleans were settled above, so a type mismatch here is a real difference,
    // such as the text "1" against the number 1.
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // With equal sizes, finding each key of a in b proves that the key sets match, so b needs
        // no pass of its own.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_value(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

// Must match the keys crosshair_from reads. A key read there but missing here would also land in
// extra; one listed here but not read there would drop out of the value, and operator== would not
// see it change.
constexpr std::string_view CROSSHAIR_KEYS[] = {"enabled",   "style",   "color",         "size",
                                               "thickness", "gap",     "opacity",       "centerDot",
                                               "offsetX",   "offsetY", "hideWhileHeld", "image"};

// The keys added after the first release are read forgivingly: what does not read is off.
long long integer_or_zero(const Record& object, std::string_view key) {
    return integer_at(object, key).value_or(0);
}

HoldKey hold_key_from(const Record& crosshair) {
    const Record* value = value_at(crosshair, "hideWhileHeld");
    if (!value || !value->is_object()) return {};
    HoldKey out;
    out.vk = integer_or_zero(*value, "vk");
    // A code out of range turns the key off instead of failing: vk 300 with the label "F" gives vk
    // 0 and keeps the label.
    if (out.vk < 1 || out.vk > 254) out.vk = 0;
    const Record* label = value_at(*value, "label");
    if (label && truthy(*label)) out.label = as_text(*label);
    return out;
}

// Checks the type alone; whether the text is an acceptable picture is tested in
// refuse_bad_crosshair_keys.
SharedText image_from(const Record& crosshair) {
    const Record* value = value_at(crosshair, "image");
    if (!value || !value->is_string()) return {};
    return SharedText(value->get<std::string>());
}

}  // namespace

// Keys not named here are dropped, unlike in crosshair_from, which collects them.
FilterSet filter_set_from(const Record& filters) {
    const FilterSet neutral;
    FilterSet out;
    out.brightness = number_at(filters, "brightness", neutral.brightness.number());
    out.contrast = number_at(filters, "contrast", neutral.contrast.number());
    out.saturation = number_at(filters, "saturation", neutral.saturation.number());
    out.hue = number_at(filters, "hue", neutral.hue.number());
    out.night = number_at(filters, "night", neutral.night.number());
    out.visibility_saturation =
        number_at(filters, "visibilitySaturation", neutral.visibility_saturation.number());
    out.holo = truthy_at(filters, "holo");
    out.motion_blur = number_at(filters, "motionBlur", neutral.motion_blur.number());
    out.shadow_lift = number_at(filters, "shadowLift", neutral.shadow_lift.number());
    out.sharpen = number_at(filters, "sharpen", neutral.sharpen.number());
    out.color_pop = number_at(filters, "colorPop", neutral.color_pop.number());
    return out;
}

Crosshair crosshair_from(const Record& crosshair) {
    const Crosshair fallback;
    Crosshair out;
    out.enabled = truthy_at(crosshair, "enabled");
    out.style = text_or(crosshair, "style", fallback.style);
    out.color = text_or(crosshair, "color", fallback.color);
    const auto integer = [](const Record& v) { return as_integer(v); };
    out.size = read_or(crosshair, "size", fallback.size, integer, out.unreadable);
    out.thickness = read_or(crosshair, "thickness", fallback.thickness, integer, out.unreadable);
    out.gap = read_or(crosshair, "gap", fallback.gap, integer, out.unreadable);
    // Opacity is read with as_number because the integer reading would cut 0.5 to 0.
    out.opacity = read_or(
        crosshair, "opacity", fallback.opacity, [](const Record& v) { return as_number(v); },
        out.unreadable);
    out.center_dot = truthy_at(crosshair, "centerDot");
    // Offsets are kept unclamped: 700 stays 700 here, and clamped_offset turns it into 500.
    out.offset_x = integer_or_zero(crosshair, "offsetX");
    out.offset_y = integer_or_zero(crosshair, "offsetY");
    out.hide_while_held = hold_key_from(crosshair);
    out.image = image_from(crosshair);
    // Iterators have keys for objects alone; calling key() while walking a list would throw.
    if (crosshair.is_object()) {
        for (auto it = crosshair.begin(); it != crosshair.end(); ++it) {
            bool known = false;
            for (std::string_view key : CROSSHAIR_KEYS) known = known || it.key() == key;
            if (!known) out.extra[it.key()] = it.value();
        }
    }
    return out;
}

// unreadable takes part because a failed read leaves the default in place: without it, a crosshair
// whose size did not read would equal one whose size is really 10.
bool operator==(const Crosshair& a, const Crosshair& b) {
    return a.enabled == b.enabled && a.style == b.style && a.color == b.color && a.size == b.size &&
           a.thickness == b.thickness && a.gap == b.gap && a.opacity == b.opacity &&
           a.center_dot == b.center_dot && a.offset_x == b.offset_x && a.offset_y == b.offset_y &&
           a.hide_while_held == b.hide_while_held && a.image == b.image &&
           a.unreadable == b.unreadable && same_value(a.extra, b.extra);
}

long long clamped_offset(long long offset) {
    return std::clamp(offset, -OFFSET_LIMIT, OFFSET_LIMIT);
}

// Changes nothing in the record, so it has to run before an edit is accepted. It is stricter than
// crosshair_from, which turns bad offsets and hold keys into off without a complaint.
void refuse_bad_crosshair_keys(const Record& crosshair) {
    if (!crosshair.is_object()) return;
    for (const char* key : {"offsetX", "offsetY"}) {
        const Record* value = value_at(crosshair, key);
        if (!value) continue;
        const std::string complaint =
            "The value of " + std::string(key) + " must be a number from -500 to 500.";
        // Testing first lets the sentence above reach the user in place of as_number's own
        // message.
        if (!readable_as_number(*value)) throw ValueError(complaint);
        const double number = as_number(*value);
        // The number is compared before any fraction is cut: 12.7 passes and later reads as 12,
        // while 500.5 is refused.
        if (number < -OFFSET_LIMIT || number > OFFSET_LIMIT) throw ValueError(complaint);
    }
    if (const Record* hold = value_at(crosshair, "hideWhileHeld")) {
        static constexpr const char* bad_hold =
            "hideWhileHeld must be {\"vk\": a virtual-key code from 0 to 254, \"label\": text}.";
        if (!hold->is_object()) throw ValueError(bad_hold);
        const Record* vk = value_at(*hold, "vk");
        // A missing vk is refused here, though hold_key_from reads it as 0. An explicit 0 is
        // accepted and means off.
        if (!vk || !readable_as_number(*vk)) throw ValueError(bad_hold);
        const double code = as_number(*vk);
        // The range tests come first because casting a double too large for long long is
        // undefined. The round trip then refuses fractions: 65.5 becomes 65 and no longer matches.
        if (code < 0 || code > 254 || code != static_cast<double>(static_cast<long long>(code)))
            throw ValueError(bad_hold);
        if (const Record* label = value_at(*hold, "label")) {
            if (label->is_object() || label->is_array()) throw ValueError(bad_hold);
            // A false label skips the length check, since hold_key_from leaves the label empty for
            // it. A number is allowed and is measured as its text.
            if (truthy(*label)) refuse_long_text(as_text(*label), "The hold key's label");
        }
    }
    if (const Record* image = value_at(crosshair, "image")) {
        if (!image->is_string()) throw ValueError("The crosshair picture must be a PNG image.");
        const std::string& text = image->get_ref<const std::string&>();
        // Called for its exceptions, so the result is dropped. Empty text means no picture and
        // passes.
        if (!text.empty()) static_cast<void>(read_crosshair_picture(text));
    }
}

}  // namespace tintavo
