#include "store/settings_values.hpp"

#include <utility>

namespace tintavo {

namespace {

FilterNumber number_at(const Record& object, std::string_view key, double fallback) {
    const Record* value = value_at(object, key);
    if (!value) return fallback;
    try {
        return as_number(*value);
    } catch (const ValueError& e) {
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
        if (complaint.empty()) complaint = e.what();
        return fallback;
    }
}

bool number_like(const Record& v) { return v.is_number() || v.is_boolean(); }

bool same_value(const Record& a, const Record& b) {
    if (number_like(a) && number_like(b)) {
        if (a.is_number_integer() && b.is_number_integer())
            return a.get<long long>() == b.get<long long>();
        return as_number(a) == as_number(b);
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_value(it.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

constexpr std::string_view CROSSHAIR_KEYS[] = {"enabled",   "style", "color",   "size",
                                               "thickness", "gap",   "opacity", "centerDot"};

}  // namespace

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
    out.opacity = read_or(
        crosshair, "opacity", fallback.opacity, [](const Record& v) { return as_number(v); },
        out.unreadable);
    out.center_dot = truthy_at(crosshair, "centerDot");
    if (crosshair.is_object()) {
        for (auto it = crosshair.begin(); it != crosshair.end(); ++it) {
            bool known = false;
            for (std::string_view key : CROSSHAIR_KEYS) known = known || it.key() == key;
            if (!known) out.extra[it.key()] = it.value();
        }
    }
    return out;
}

bool operator==(const Crosshair& a, const Crosshair& b) {
    return a.enabled == b.enabled && a.style == b.style && a.color == b.color && a.size == b.size &&
           a.thickness == b.thickness && a.gap == b.gap && a.opacity == b.opacity &&
           a.center_dot == b.center_dot && a.unreadable == b.unreadable &&
           same_value(a.extra, b.extra);
}

}  // namespace tintavo
