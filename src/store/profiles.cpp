// The user's looks: make, delete, adopt from a preset, import from a backup.
#include <algorithm>

#include "store/store.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

constexpr std::size_t kNameLength = 32;
constexpr std::size_t kThumbnailLength = 180000;

Record profile(std::string id, std::string name, std::string thumbnail, Record filters,
               Record crosshair) {
    return Record{{"id", std::move(id)},
                  {"name", std::move(name)},
                  {"thumbnail", std::move(thumbnail)},
                  {"filters", std::move(filters)},
                  {"crosshair", std::move(crosshair)}};
}

// The item's value when it is absent or null merges nothing; another non-object that is
// truthy is not a crosshair at all.
Record incoming_crosshair(const Record& item, const char* complaint) {
    if (!item.contains("crosshair") || !truthy(item["crosshair"])) return Record::object();
    if (!item["crosshair"].is_object()) throw ValueError(complaint);
    return item["crosshair"];
}

}  // namespace

std::string Store::clean_thumbnail(const Record& value) {
    static constexpr std::string_view prefixes[] = {
        "data:image/jpeg;base64,", "data:image/png;base64,", "data:image/webp;base64,"};
    if (!value.is_string()) return "";
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > kThumbnailLength && code_points(text) > kThumbnailLength) return "";
    for (std::string_view prefix : prefixes)
        if (text.starts_with(prefix)) return text;
    return "";
}

std::string Store::fresh_id() const {
    // Two profiles sharing an id would both go with one delete.
    for (;;) {
        std::string id = new_id_();
        const bool taken = std::any_of(
            state_.user_profiles.begin(), state_.user_profiles.end(),
            [&](const Record& p) { return p.is_object() && p.value("id", Record()) == id; });
        if (!taken) return id;
    }
}

Record Store::add_profile(std::string_view name, const Record& thumbnail) {
    std::string clean = first_code_points(trim_space(name), kNameLength);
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
    }
    save();
}

void Store::note_identity(const Record& profile_id) {
    {
        std::lock_guard guard(lock_);
        state_.baseline_id = truthy(profile_id) ? as_text(profile_id) : "custom";
    }
    save();
}

Record Store::adopt_preset(const Record& item) {
    static constexpr const char* kNotAPreset = "That file does not contain a preset.";
    if (!item.is_object() || !item.contains("filters") || !item["filters"].is_object())
        throw ValueError(kNotAPreset);
    std::string name = truthy_at(item, "name") ? as_text(item["name"]) : "Custom preset";
    name = first_code_points(trim_space(name), kNameLength);
    if (name.empty()) name = "Custom preset";
    Record filters = repair_filters(merged(neutral_filters(), item["filters"]));
    Record crosshair =
        repair_crosshair(merged(DEFAULT_CROSSHAIR, incoming_crosshair(item, kNotAPreset)));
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

int Store::import_profiles(const Record& data) {
    static constexpr const char* kBadLook = "That file has a look whose settings cannot be read.";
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
            if (!item["filters"].is_object()) throw ValueError(kBadLook);
            std::string name = truthy_at(item, "name") ? as_text(item["name"]) : "Imported";
            name = first_code_points(name, kNameLength);
            Record filters = repair_filters(merged(neutral_filters(), item["filters"]));
            Record crosshair =
                repair_crosshair(merged(DEFAULT_CROSSHAIR, incoming_crosshair(item, kBadLook)));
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
