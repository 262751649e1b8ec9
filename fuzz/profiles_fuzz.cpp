// Looks from any JSON value, as a backup (import_profiles) or as one preset (adopt_preset):
// each adds looks or throws ValueError, and every look it adds is saved and loads back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_system.hpp"
#include "store/store.hpp"

using namespace tintavo;

namespace {

std::size_t saved_profiles(fuzzing::MemorySystem& system) {
    Store reloaded(system, system, system);
    return reloaded.state().user_profiles.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Record value;
    try {
        value = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const ValueError&) {
        return 0;
    }
    fuzzing::MemorySystem system;
    int next_id = 0;
    Store store(system, system, system, [&] { return "id" + std::to_string(next_id++); });

    std::size_t expected = 0;
    try {
        expected += static_cast<std::size_t>(store.import_profiles(value));
    } catch (const ValueError&) {
        expected = store.state().user_profiles.size();  // the looks before the bad one stay
    }
    fuzzing::check(store.state().user_profiles.size() == expected, "import counts what it adds");
    fuzzing::check(saved_profiles(system) == expected, "imported looks are saved");

    // The value itself, and the preset of a picture's payload.
    std::vector<Record> presets{value};
    if (value.is_object() && value.contains("preset")) presets.push_back(value["preset"]);
    for (const Record& item : presets) {
        try {
            (void)store.adopt_preset(item);
            ++expected;
        } catch (const ValueError&) {
        }
    }
    fuzzing::check(saved_profiles(system) == expected, "adopted looks are saved");

    // The backup the user exports brings back every look.
    Store other(system, system, system, [&] { return "again" + std::to_string(next_id++); });
    const std::size_t before = other.state().user_profiles.size();
    const int again = other.import_profiles(parse_json(store.profiles_export_text()));
    fuzzing::check(static_cast<std::size_t>(again) == expected &&
                       other.state().user_profiles.size() == before + expected,
                   "an exported backup imports every look");
    return 0;
}
