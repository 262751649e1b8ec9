/*
 * Reads and changes the NVIDIA driver's display configuration through functions looked up in its
 * library at run time. Each operation obtains the entry points, loads the full configuration
 * afresh, and then either copies panel data out or edits the loaded buffers and hands them all
 * back. Path records hold raw pointers into those buffers, so the loaded configuration must stay
 * alive until the driver has taken it. Without a usable driver, reading gives an empty list and
 * the changes do nothing.
 */
#include "resolution/nv_scaling.hpp"

#include <algorithm>
#include <cstring>

#include "platform/raw_bytes.hpp"

namespace tintavo::resolution {

namespace {

using platform::load_i32;
using platform::load_u32;
using platform::store_pointer;
using platform::store_u32;

// A driver that reports more than this is not believed: the buffers are sized from its counts.
constexpr std::uint32_t MAX_PATHS = 64;
// Together with MAX_PATHS this bounds one load to 64 times 16, or 1024, detail records.
constexpr std::uint32_t MAX_TARGETS_PER_PATH = 16;

// Bytes 12-79 of the detail record: the refresh rate and scan-out timing block.
constexpr std::size_t TIMING_BEGIN = 12;
// The end is exclusive, so 68 bytes are compared. The rotation word at 4 and the scaling word at 8
// lie before the block and do not affect the timing comparison.
constexpr std::size_t TIMING_END = 80;

}  // namespace

// The order matters: the query function gives the initialiser, which must succeed before the
// configuration functions are used. A missing function at any step yields nothing.
std::optional<NvApi> NvScaling::nv_api() {
    const platform::NvProc query = driver_.load_export("nvapi64", "nvapi_QueryInterface");
    if (query == 0) return std::nullopt;
    const platform::NvProc init = driver_.query_interface(query, platform::NVAPI_INITIALIZE_ID);
    if (init == 0 || driver_.initialize(init) != 0) return std::nullopt;
    NvApi api;
    api.get = driver_.query_interface(query, platform::NVAPI_DISP_GET_DISPLAY_CONFIG_ID);
    api.set = driver_.query_interface(query, platform::NVAPI_DISP_SET_DISPLAY_CONFIG_ID);
    if (api.get == 0 || api.set == 0) return std::nullopt;
    return api;
}

// Three calls to the driver: the first only counts paths, the second fills the path records with
// their target counts, and the third fills the target, source and detail buffers attached in
// between.
std::optional<NvConfig> NvScaling::nv_load(platform::NvProc get) {
    std::uint32_t count = 0;
    if (driver_.get_display_config(get, &count, nullptr) != 0 || count == 0) return std::nullopt;
    if (count > MAX_PATHS) return std::nullopt;

    NvConfig config;
    config.count = count;
    config.paths.assign(NV_PATH_SIZE * count, 0);
    // Each record must carry its version before the driver sees it, since NVAPI uses it to
    // recognise the structure's layout.
    for (std::uint32_t i = 0; i < count; ++i) store_u32(config.path(i), NV_PATH_VERSION);
    std::uint32_t second = count;
    if (driver_.get_display_config(get, &second, config.paths.data()) != 0) return std::nullopt;

    // The outer vectors get their full size before any address is stored, and each inner buffer is
    // sized before its pointer is taken. Growing one later would leave the driver with a stale
    // address.
    config.targets.resize(count);
    config.sources.resize(count);
    config.details.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Pass 2 told how many targets the path drives (a cloned output drives several).
        const std::uint32_t reported = load_u32(config.path(i) + 8);
        if (reported > MAX_TARGETS_PER_PATH) return std::nullopt;
        // Room for at least one target, so a path reporting none still has buffers to point to and
        // read from.
        const std::uint32_t room = std::max<std::uint32_t>(1, reported);
        config.targets[i].assign(NV_TARGET_SIZE * room, 0);
        config.sources[i].assign(NV_SOURCE_SIZE, 0);
        config.details[i].assign(NV_DETAIL_SIZE * room, 0);
        for (std::uint32_t t = 0; t < room; ++t) {
            std::uint8_t* detail = config.details[i].data() + NV_DETAIL_SIZE * t;
            store_u32(detail, NV_DETAIL_VERSION);
            store_pointer(config.targets[i].data() + NV_TARGET_SIZE * t + 8, detail);
        }
        store_pointer(config.path(i) + 16, config.targets[i].data());
        store_pointer(config.path(i) + 24, config.sources[i].data());
    }
    std::uint32_t third = count;
    if (driver_.get_display_config(get, &third, config.paths.data()) != 0) return std::nullopt;
    // Moving the result out keeps the heap buffers where they are, so the pointers stay valid. A
    // copy would still point into the buffers of the original.
    return config;
}

std::vector<NvPanel> NvScaling::nv_state() {
    std::vector<NvPanel> out;
    const std::optional<NvApi> api = nv_api();
    if (!api) return out;
    std::optional<NvConfig> config = nv_load(api->get);
    if (!config) return out;
    for (std::uint32_t i = 0; i < config->count; ++i) {
        NvPanel panel;
        panel.id = load_u32(config->target(i));
        panel.w = load_u32(config->source(i));
        panel.h = load_u32(config->source(i) + 4);
        // Positions are read as signed because a monitor left of or above the primary one has
        // negative coordinates.
        panel.x = load_i32(config->source(i) + 16);
        panel.y = load_i32(config->source(i) + 20);
        std::memcpy(panel.detail.data(), config->detail(i), NV_DETAIL_SIZE);
        out.push_back(panel);
    }
    return out;
}

// Changes at most one path per call, the first that matches. A nonzero id decides alone; with id 0
// the size is compared in either orientation.
void NvScaling::nvidia_fullscreen(long long width, long long height, std::uint32_t display_id,
                                  const std::optional<NvDetail>& detail) {
    const std::optional<NvApi> api = nv_api();
    if (!api) return;
    std::optional<NvConfig> config = nv_load(api->get);
    if (!config) return;
    for (std::uint32_t i = 0; i < config->count; ++i) {
        std::uint8_t* live = config->detail(i);
        std::uint8_t* source = config->source(i);
        const long long sw = load_u32(source);
        const long long sh = load_u32(source + 4);
        const bool match = display_id != 0
                               ? load_u32(config->target(i)) == display_id
                               : (sw == width && sh == height) || (sw == height && sh == width);
        if (!match) continue;

        // The driver's rotation word is 0 for an unrotated panel; any other value turns it.
        const std::uint32_t rotation = detail ? load_u32(detail->data() + 4) : load_u32(live + 4);
        // The source size is stored unturned: 1080 by 1920 with a nonzero rotation becomes 1920 by
        // 1080.
        const long long want_w = rotation != 0 ? height : width;
        const long long want_h = rotation != 0 ? width : height;
        // Without a saved record there is no timing to restore, so the live timing counts as
        // right.
        const bool same_timing = !detail || std::equal(live + TIMING_BEGIN, live + TIMING_END,
                                                       detail->data() + TIMING_BEGIN);
        // Nothing is sent when size, scaling and timing already agree, which spares the monitor a
        // needless mode change.
        if (sw == want_w && sh == want_h &&
            load_u32(live + 8) == NV_SCALING_GPU_SCALING_TO_NATIVE && same_timing)
            return;

        // The saved record goes in first, because it covers the version and scaling words that the
        // next two lines then set.
        if (detail) std::memcpy(live, detail->data(), NV_DETAIL_SIZE);
        store_u32(live, NV_DETAIL_VERSION);
        store_u32(live + 8, NV_SCALING_GPU_SCALING_TO_NATIVE);
        store_u32(source, static_cast<std::uint32_t>(want_w));
        store_u32(source + 4, static_cast<std::uint32_t>(want_h));
        (void)driver_.set_display_config(api->set, config->count, config->paths.data(),
                                         NV_DISPLAYCONFIG_SAVE_TO_PERSISTENCE);
        return;
    }
}

void NvScaling::nvidia_lock_scale(const std::vector<std::uint32_t>& display_ids) {
    std::vector<std::uint32_t> wanted;
    // Ids of 0 mean unknown. If no others remain, the function returns before the driver is
    // loaded.
    for (std::uint32_t id : display_ids)
        if (id != 0) wanted.push_back(id);
    if (wanted.empty()) return;
    const std::optional<NvApi> api = nv_api();
    if (!api) return;
    std::optional<NvConfig> config = nv_load(api->get);
    if (!config) return;
    bool matched = false;
    for (std::uint32_t i = 0; i < config->count; ++i) {
        const std::uint32_t id = load_u32(config->target(i));
        if (std::find(wanted.begin(), wanted.end(), id) == wanted.end()) continue;
        // Only the scaling word changes; size, rotation and timing go back just as they were
        // loaded.
        store_u32(config->detail(i) + 8, NV_SCALING_GPU_SCALING_TO_NATIVE);
        matched = true;
    }
    // One call covers all matched panels, and none is made when no listed panel is active.
    if (matched)
        (void)driver_.set_display_config(api->set, config->count, config->paths.data(),
                                         NV_DISPLAYCONFIG_SAVE_TO_PERSISTENCE);
}

}  // namespace tintavo::resolution
