// state.json of any bytes: the store starts with what it can use, and what it then saves
// loads back into the same state.
#include <cstddef>
#include <cstdint>

#include "memory_system.hpp"
#include "store/store.hpp"

using namespace tintavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::MemorySystem system;
    const std::filesystem::path state = "/fuzz/appdata/Tintavo/state.json";
    system.files[state] = std::string(reinterpret_cast<const char*>(data), size);

    Store first(system);
    (void)first.snapshot();
    first.save();
    const std::string saved = system.files.at(state);

    Store second(system);
    second.save();
    fuzzing::check(system.files.at(state) == saved, "a saved state loads back unchanged");
    return 0;
}
