// The user's looks: make, delete, adopt from a preset, import from a backup.
#include <algorithm>

#include "store/crosshair_picture.hpp"
#include "store/limits.hpp"
#include "store/store.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

constexpr std::size_t NAME_LENGTH = 32;
constexpr std::size_t THUMBNAIL_LENGTH = 180000;

Record profile(std::string id, std::string name, std::string thumbnail, Record filters,
               Record crosshair) {
    return Record{{"id", std::move(id)},
                  {"name", std::move(name)},
                  {"thumbnail", std::move(thumbnail)},
                  {"filters", std::move(filters)},
                  {"crosshair", std::move(crosshair)}};
}

// A name as the panel may show it (see clean_name_text), cut to NAME_LENGTH code points.
// Cleaned again after the cut, which may leave a mark at the new end.
std::string profile_name(std::string_view raw, bool trim) {
    auto tidy = [trim](std::string_view text) {
        std::string clean = clean_name_text(text);
        return trim ? trim_space(clean) : clean;
    };
    return tidy(first_code_points(tidy(raw), NAME_LENGTH));
}

bool has_id(const Record& profiles, const Record& id) {
    return std::any_of(profiles.begin(), profiles.end(), [&](const Record& p) {
        return p.is_object() && p.value("id", Record()) == id;
    });
}

// The item's value when it is absent or null merges nothing; another non-object that is
// truthy is not a crosshair at all.
Record incoming_crosshair(const Record& item, const char* complaint) {
    if (!item.contains("crosshair") || !truthy(item["crosshair"])) return Record::object();
    if (!item["crosshair"].is_object()) throw ValueError(complaint);
    return item["crosshair"];
}

// The crosshair with its picture when that is a PNG within the picture limits; else without it,
// a picture style taking the stored default's shape so the look still shows a crosshair.
// `notes` hears of each picture left out.
Record vetted_picture(Record crosshair, std::string_view look, std::vector<std::string>* notes) {
    const auto image = crosshair.find("image");
    if (image == crosshair.end() ||
        (image->is_string() && image->get_ref<const std::string&>().empty()))
        return crosshair;
    std::string reason;
    if (!image->is_string()) {
        reason = "The crosshair picture must be a PNG image.";
    } else {
        try {
            static_cast<void>(read_crosshair_picture(image->get_ref<const std::string&>()));
            return crosshair;
        } catch (const ValueError& e) {
            reason = e.what();
        }
    }
    crosshair.erase(image);
    if (crosshair.value("style", Record()) == "image")
        crosshair["style"] = DEFAULT_CROSSHAIR["style"];
    if (notes)
        notes->push_back("\"" + std::string(look) + "\" came without its crosshair picture. " +
                         reason);
    return crosshair;
}

}  // namespace

std::string Store::clean_thumbnail(const Record& value) {
    static constexpr std::string_view prefixes[] = {
        "data:image/jpeg;base64,", "data:image/png;base64,", "data:image/webp;base64,"};
    if (!value.is_string()) return "";
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > THUMBNAIL_LENGTH && code_points(text) > THUMBNAIL_LENGTH) return "";
    for (std::string_view prefix : prefixes)
        if (text.starts_with(prefix)) return text;
    return "";
}

std::string Store::fresh_id() const { return unused_id(state_.user_profiles); }

std::string Store::unused_id(const Record& profiles) const {
    // Two profiles sharing an id would both go with one delete.
    for (;;) {
        std::string id = new_id_();
        if (!has_id(profiles, Record(id))) return id;
    }
}

Record Store::loaded_profile(Record item, const Record& kept) const {
    // A profile is deleted by its id: one without a usable id of its own gets a new one, in
    // the place a made profile has it. Other keys keep their stored order.
    const auto stored_id = item.find("id");
    const bool id_usable = stored_id != item.end() && stored_id->is_string() &&
                           !stored_id->get_ref<const std::string&>().empty() &&
                           within_text_limit(stored_id->get_ref<const std::string&>()) &&
                           !has_id(kept, *stored_id);
    Record out = Record::object();
    if (!id_usable) out["id"] = unused_id(kept);
    std::size_t extras = 0;
    for (auto it = item.begin(); it != item.end(); ++it) {
        const std::string& key = it.key();
        Record& value = it.value();
        if (key == "id") {
            if (id_usable) out["id"] = std::move(value);
        } else if (key == "name") {
            // Cleaned again after the cut, so the next load finds the same name.
            std::string name =
                clean_name_text(first_code_points(clean_name_text(as_text(value)), TEXT_LIMIT));
            out["name"] = name.empty() ? "Preset" : std::move(name);
        } else if (key == "filters") {
            // A value of another kind stays as stored (the engine never reads it), when small.
            out["filters"] = value.is_object()
                                 ? bounded_filters(repair_filters(merged(neutral_filters(), value)))
                             : fits_in(value, SMALL_VALUE_LIMIT) ? std::move(value)
                                                                 : neutral_filters();
        } else if (key == "crosshair") {
            out["crosshair"] = value.is_object() ? bounded_crosshair(repair_crosshair(value))
                               : fits_in(value, SMALL_VALUE_LIMIT) ? std::move(value)
                                                                   : DEFAULT_CROSSHAIR;
        } else if (key == "thumbnail") {
            const bool fits = value.is_string() && fits_in(value, THUMBNAIL_LENGTH * 4) &&
                              code_points(value.get_ref<const std::string&>()) <= THUMBNAIL_LENGTH;
            out["thumbnail"] = fits ? std::move(value) : Record("");
        } else if (extras < EXTRA_KEY_LIMIT && key.size() <= SMALL_VALUE_LIMIT &&
                   fits_in(value, SMALL_VALUE_LIMIT)) {
            out[key] = std::move(value);
            ++extras;
        }
    }
    return out;
}

Record Store::add_profile(std::string_view name, const Record& thumbnail) {
    std::string clean = profile_name(name, true);
    if (clean.empty()) clean = "Preset";
    Record made;
    {
        std::lock_guard guard(lock_);
        made = profile(fresh_id(), clean, clean_thumbnail(thumbnail), state_.filters,
                       state_.crosshair);
        state_.user_profiles.push_back(made);
        state_.baseline_id = made["id"].get<std::string>();
        state_.baseline = state_.filters;
    }
    save();
    return made;
}

void Store::delete_profile(std::string_view profile_id) {
    {
        std::lock_guard guard(lock_);
        Record kept = Record::array();
        for (Record& p : state_.user_profiles)
            if (!(p.is_object() && p.value("id", Record()) == profile_id))
                kept.push_back(std::move(p));
        state_.user_profiles = std::move(kept);
        if (state_.baseline_id == profile_id) {
            state_.baseline_id = "custom";
            state_.baseline = neutral_filters();
        }
        // A built-in look's id stays bound: it still names a look.
        if (!look_exists(profile_id, state_.user_profiles))
            for (GameBinding& game : state_.games)
                if (game.look == profile_id) game.look.reset();
    }
    save();
}

void Store::note_identity(const Record& profile_id) {
    if (truthy(profile_id)) refuse_long_text(as_text(profile_id), "The look's id");
    {
        std::lock_guard guard(lock_);
        state_.baseline_id = truthy(profile_id) ? as_text(profile_id) : "custom";
    }
    save();
}

Record Store::adopt_preset(const Record& item, std::vector<std::string>* notes) {
    static constexpr const char* not_a_preset = "That file does not contain a preset.";
    if (!item.is_object() || !item.contains("filters") || !item["filters"].is_object())
        throw ValueError(not_a_preset);
    std::string name = truthy_at(item, "name") ? as_text(item["name"]) : "Custom preset";
    name = profile_name(name, true);
    if (name.empty()) name = "Custom preset";
    Record filters = bounded_filters(repair_filters(merged(neutral_filters(), item["filters"])));
    Record crosshair = bounded_crosshair(repair_crosshair(vetted_picture(
        merged(DEFAULT_CROSSHAIR, incoming_crosshair(item, not_a_preset)), name, notes)));
    Record made;
    {
        std::lock_guard guard(lock_);
        made = profile(fresh_id(), name, clean_thumbnail(item.value("thumbnail", Record())),
                       filters, crosshair);
        state_.user_profiles.push_back(made);
        state_.baseline_id = made["id"].get<std::string>();
        state_.baseline = filters;
        state_.filters = filters;
        state_.crosshair = crosshair;
    }
    save();
    return made;
}

int Store::import_profiles(const Record& data, std::vector<std::string>* notes) {
    static constexpr const char* bad_look = "That file has a look whose settings cannot be read.";
    Record incoming;
    if (truthy_at(data, "userProfiles"))
        incoming = data["userProfiles"];
    else if (truthy_at(data, "profiles"))
        incoming = data["profiles"];
    if (!incoming.is_array()) {
        save();
        return 0;
    }
    int added = 0;
    try {
        for (const Record& item : incoming) {
            if (!item.is_object() || !truthy_at(item, "filters")) continue;
            if (!item["filters"].is_object()) throw ValueError(bad_look);
            std::string name = truthy_at(item, "name") ? as_text(item["name"]) : "Imported";
            name = profile_name(name, false);
            if (name.empty()) name = "Imported";
            Record filters =
                bounded_filters(repair_filters(merged(neutral_filters(), item["filters"])));
            Record crosshair = bounded_crosshair(repair_crosshair(vetted_picture(
                merged(DEFAULT_CROSSHAIR, incoming_crosshair(item, bad_look)), name, notes)));
            std::lock_guard guard(lock_);
            state_.user_profiles.push_back(
                profile(fresh_id(), name, clean_thumbnail(item.value("thumbnail", Record())),
                        std::move(filters), std::move(crosshair)));
            ++added;
        }
    } catch (const ValueError&) {
        save();  // the looks added before the bad one are kept, in memory and on disk
        throw;
    }
    save();
    return added;
}

}  // namespace tintavo
