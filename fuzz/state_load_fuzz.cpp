// state.json of any bytes, in memory: the store starts with what it can use or keeps the file
// aside whole, and what it then saves loads back into the same state.
#include <cstddef>
#include <cstdint>

#include "memory_system.hpp"
#include "store/store.hpp"

using namespace tintavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::MemorySystem system;
    const std::filesystem::path state = "/fuzz/appdata/Tintavo/state.json";
    const std::string input(reinterpret_cast<const char*>(data), size);
    system.files[state] = input;

    Store first(system, system, system);
    (void)first.snapshot();
    // Nothing lost: a file the store could not read is kept aside, byte for byte, and said so.
    const auto notice = first.take_notice();
    int kept = 0;
    for (const auto& [path, bytes] : system.files) {
        if (!path.filename().string().starts_with("state.json.unreadable-")) continue;
        ++kept;
        fuzzing::check(bytes == input, "an unreadable file is kept whole");
        fuzzing::check(notice && notice->ends_with(path.filename().string()),
                       "the notice names the kept file");
    }
    fuzzing::check(kept == (system.files.contains(state) ? 0 : 1),
                   "a file is either read or kept aside once");
    first.save();
    const std::string saved = system.files.at(state);

    Store second(system, system, system);
    fuzzing::check(!second.take_notice(), "what the store saves it can read");
    second.save();
    fuzzing::check(system.files.at(state) == saved, "a saved state loads back unchanged");
    return 0;
}
