// A preset picture or JSON backup of any bytes: read_preset returns a value or throws
// PresetError, nothing else.
#include <cstddef>
#include <cstdint>

#include "memory_system.hpp"
#include "preset_file/preset_file.hpp"

using namespace tintavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::MemorySystem system;
    static const auto gdiplus = platform::make_native_gdiplus();
    static const preset_file::PresetFiles files(system, *gdiplus);

    const std::filesystem::path path = "/fuzz/look.png";
    system.files[path] = std::string(reinterpret_cast<const char*>(data), size);
    try {
        (void)files.read_preset(path);
    } catch (const preset_file::PresetError&) {
    }
    return 0;
}
