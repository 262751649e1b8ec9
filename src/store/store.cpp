#include "store/store.hpp"

#include <cstdio>
#include <random>

#include "support/json_text.hpp"

namespace tintavo {

namespace {

// The first 8 hex digits of a version-4 UUID are 32 random bits.
std::string random_id() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> bits;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(bits(device)));
    return text;
}

}  // namespace

Store::Store(platform::System& system, IdSource new_id)
    : system_(system), new_id_(new_id ? std::move(new_id) : IdSource(random_id)) {
    load();
}

StoreState Store::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

Record Store::snapshot() const {
    std::lock_guard guard(lock_);
    const StoreState& s = state_;
    Record out;
    out["filters"] = s.filters;
    out["baseline"] = s.baseline;
    out["baselineId"] = s.baseline_id;
    out["builtins"] = BUILTIN_PROFILES;
    out["userProfiles"] = s.user_profiles;
    out["crosshair"] = s.crosshair;
    out["autoApply"] = s.auto_apply;
    out["engineEnabled"] = s.engine_enabled;
    out["hotkey"] = Record{{"vk", s.hotkey.vk}, {"label", s.hotkey.label}};
    out["monitorId"] = s.monitor_id;
    out["quickresActive"] = s.quickres_active.empty() ? "native" : s.quickres_active;
    out["startWithWindows"] = s.start_with_windows;
    out["applyWithGame"] = s.apply_with_game;
    return out;
}

std::string Store::profiles_export_text() const {
    Record out;
    {
        std::lock_guard guard(lock_);
        out["version"] = 1;
        out["app"] = "Tintavo";
        out["userProfiles"] = state_.user_profiles;
        out["filters"] = state_.filters;
        out["crosshair"] = state_.crosshair;
    }
    return dump_user(out);
}

}  // namespace tintavo
