// A feed manifest and an installed version.json of any bytes: fetch_manifest gives a
// manifest or nothing (it refuses only an answer above its limit), local_release always gives
// a release, and neither throws otherwise.
#include <cstddef>
#include <cstdint>

#include "feed/feed.hpp"
#include "memory_system.hpp"

using namespace tintavo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzzing::MemorySystem system;
    fuzzing::CannedHttp http(bytes);
    static fuzzing::NoProgramWindows windows;
    feed::Feed feed(system, system, system, http, windows);

    const std::filesystem::path folder = "/fuzz/install";
    system.files[folder / "version.json"] = std::string(bytes);
    const feed::Release local = feed.local_release(folder);

    for (const char* channel : {"stable", "beta"}) {
        std::optional<feed::Manifest> manifest;
        try {
            manifest = feed.fetch_manifest("https://feed.invalid/tintavo", channel);
        } catch (const feed::UpdateError&) {
            fuzzing::check(size > feed::Feed::MANIFEST_LIMIT, "only a too large answer is refused");
            continue;
        }
        if (feed::is_newer(manifest, local))
            (void)feed::join_url("https://feed.invalid/tintavo", manifest->url);
    }
    return 0;
}
