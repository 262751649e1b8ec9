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

int key_code(long long vk) {
    // Virtual-key codes are small; anything else can name no key.
    if (vk <= 0 || vk > 0xFFFF) return 0;
    return static_cast<int>(vk);
}

Store::Store(platform::Files& files, platform::Processes& processes,
             platform::Environment& environment, IdSource new_id)
    : files_(files),
      processes_(processes),
      environment_(environment),
      new_id_(new_id ? std::move(new_id) : IdSource(random_id)) {
    load();
}

StoreState Store::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

Store::Modes Store::modes() const {
    std::lock_guard guard(lock_);
    return {state_.quickres_native, state_.quickres_active};
}

bool Store::keep_modes(const std::optional<resolution::SavedMode>& native,
                       std::string_view active) {
    const std::string_view kept = active.empty() ? std::string_view("native") : active;
    std::lock_guard guard(lock_);
    const std::string_view before =
        state_.quickres_active.empty() ? std::string_view("native") : state_.quickres_active;
    const bool changed = state_.quickres_native != native || before != kept;
    state_.quickres_native = native;
    state_.quickres_active = std::string(kept);
    return changed;
}

Record Store::snapshot() const {
    // The page sees the state file's fields, less the ones only the program uses, plus the
    // built-in looks; deriving it from the one record keeps the two forms alike.
    Record full;
    {
        std::lock_guard guard(lock_);
        full = state_record();
    }
    Record out;
    for (const char* key : {"filters", "baseline", "baselineId"}) out[key] = std::move(full[key]);
    out["builtins"] = BUILTIN_PROFILES;
    for (const char* key :
         {"userProfiles", "crosshair", "autoApply", "engineEnabled", "hotkey", "monitorId",
          "quickresActive", "startWithWindows", "applyWithGame", "colorMethod"})
        out[key] = std::move(full[key]);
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
