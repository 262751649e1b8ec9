// The simulated NVIDIA driver interface: one path per NVIDIA output, read and written through
// the caller's pointer-linked records exactly where the driver's layout puts each field.
//
// Path record (48): 0 version, 4 source id, 8 target count (in: room, out: needed),
// 16 -> target records, 24 -> source-mode record. Target record (24): 0 display id,
// 8 -> detail record. Source mode (32): 0 width, 4 height, 8 colour depth, 16 x, 20 y.
// Detail (128): 0 version, 4 rotation, 8 scaling, 12-79 timing: 12 refresh in mHz, 16-63 the
// panel signal the output is driven with.
#include <algorithm>
#include <cstring>

#include "platform/raw_bytes.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_internal.hpp"

namespace tintavo::platform::sim {

namespace {

// The low 16 bits of a version word are the record's size in bytes: 0x30 is 48, PATH_SIZE, and
// 0x80 is the 128 of a detail record.
constexpr std::uint32_t PATH_VERSION = 0x00020030;
constexpr std::uint32_t DETAIL_VERSION = 0x00010080;
constexpr std::size_t PATH_SIZE = 48;
constexpr std::size_t TARGET_SIZE = 24;

constexpr std::int32_t NVAPI_OK = 0;
constexpr std::int32_t NVAPI_ERROR = -1;
constexpr std::int32_t NVAPI_INVALID_ARGUMENT = -5;
constexpr std::int32_t NVAPI_INCOMPATIBLE_STRUCT_VERSION = -9;

// Addresses the simulated library hands out; they are only ever compared.
constexpr NvProc QUERY = 0x7E5A0000;
constexpr NvProc INITIALIZE = QUERY + 1;
constexpr NvProc GET_CONFIG = QUERY + 2;
constexpr NvProc SET_CONFIG = QUERY + 3;
constexpr NvProc DRIVER_VERSION = QUERY + 4;
// The driver the simulated machine has: 551.23 of branch r551_16.
constexpr std::uint32_t SIM_DRIVER_VERSION = 55123;
constexpr const char* SIM_DRIVER_BRANCH = "r551_16";

// Fills a detail record whose version the caller has already checked; bytes 0-3, where that
// version sits, are left alone.
void write_detail(std::uint8_t* detail, const SimMonitor& m) {
    store_u32(detail + 4, m.orientation);
    store_u32(detail + 8, m.nvidia->scaling);
    const Rational v = signal_vsync(m.signal);
    // The product needs 64 bits: 148500000 times 1000 does not fit in 32. A rate of 60000/1001
    // gives 59940, and a zero denominator gives 0 in place of a division by zero.
    const std::uint32_t millihertz =
        v.denominator == 0 ? 0
                           : static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.numerator) *
                                                        1000 / v.denominator);
    store_u32(detail + 12, millihertz);
    std::memcpy(detail + 16, m.signal.data(), m.signal.size());
    std::memset(detail + 64, 0, 16);
}

}  // namespace

// The position in this list is the source id the paths carry, so reading and writing must both
// take it from here. The pointers lead into state_.monitors and are for use while mutex_ is held.
std::vector<SimMonitor*> SimDesktop::nv_outputs() {
    std::vector<SimMonitor*> out;
    if (!state_.nvidia) return out;
    for (SimMonitor& m : state_.monitors)
        if (m.attached && m.nvidia) out.push_back(&m);
    return out;
}

NvProc SimDesktop::nv_load_export(std::string_view library, std::string_view export_name) {
    std::lock_guard lock(mutex_);
    const bool loaded = state_.nvidia && library == "nvapi64";
    log("LoadLibraryExW", {{"name", library}, {"ok", loaded}});
    // The export lookup is logged only when the library loaded, so the log shows how far the
    // caller got.
    if (!loaded) return 0;
    const bool found = !state_.faults.nv_export_missing && export_name == "nvapi_QueryInterface";
    log("GetProcAddress", {{"name", export_name}, {"ok", found}});
    return found ? QUERY : 0;
}

NvProc SimDesktop::nv_query_interface(NvProc query, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    NvProc out = 0;
    // Ids in nv_missing_ids get 0, the same answer as an id not known here.
    if (query == QUERY && state_.faults.nv_missing_ids.count(id) == 0) {
        if (id == NVAPI_INITIALIZE_ID) out = INITIALIZE;
        if (id == NVAPI_DISP_GET_DISPLAY_CONFIG_ID) out = GET_CONFIG;
        if (id == NVAPI_DISP_SET_DISPLAY_CONFIG_ID) out = SET_CONFIG;
        if (id == NVAPI_SYS_GET_DRIVER_AND_BRANCH_VERSION_ID) out = DRIVER_VERSION;
    }
    log("nvapi_QueryInterface", {{"id", id}, {"ok", out != 0}});
    return out;
}

std::int32_t SimDesktop::nv_initialize(NvProc function) {
    std::lock_guard lock(mutex_);
    // The call must bring the pointer nv_query_interface gave out for this function; another one
    // fails with NVAPI_ERROR.
    const std::int32_t status =
        function == INITIALIZE ? state_.faults.nv_initialize_status : NVAPI_ERROR;
    log("NvAPI_Initialize", {{"status", status}});
    return status;
}

std::int32_t SimDesktop::nv_get_driver_and_branch_version(NvProc function, std::uint32_t* version,
                                                          char* branch) {
    std::lock_guard lock(mutex_);
    const std::int32_t status =
        function == DRIVER_VERSION && version && branch ? NVAPI_OK : NVAPI_ERROR;
    log("NvAPI_SYS_GetDriverAndBranchVersion", {{"status", status}});
    if (status != NVAPI_OK) return status;
    *version = SIM_DRIVER_VERSION;
    // branch must have room for NVAPI_SHORT_STRING_SIZE bytes. Clearing them all first supplies
    // the terminator that the copy leaves out.
    std::memset(branch, 0, NVAPI_SHORT_STRING_SIZE);
    std::memcpy(branch, SIM_DRIVER_BRANCH, std::strlen(SIM_DRIVER_BRANCH));
    return status;
}

std::int32_t SimDesktop::nv_get_display_config(NvProc function, std::uint32_t* count,
                                               std::uint8_t* paths) {
    std::lock_guard lock(mutex_);
    // Taken before the call is answered, as nv_fill_paths may overwrite the count.
    Record args = {{"count", count != nullptr ? Record(*count) : Record(nullptr)},
                   {"paths", paths != nullptr}};
    std::int32_t status = NVAPI_OK;
    if (function != GET_CONFIG) {
        status = NVAPI_ERROR;
    } else if (!state_.faults.nv_get_results.empty() &&
               state_.faults.nv_get_results.front() != NVAPI_OK) {
        status = state_.faults.nv_get_results.front();
        state_.faults.nv_get_results.pop_front();
    } else {
        // A queued NVAPI_OK is used up and the call then runs as usual, so a queue of NVAPI_OK and
        // NVAPI_ERROR lets the first call through and fails the second.
        if (!state_.faults.nv_get_results.empty()) state_.faults.nv_get_results.pop_front();
        status = nv_fill_paths(count, paths);
    }
    args["status"] = status;
    log("NvAPI_DISP_GetDisplayConfig", std::move(args));
    return status;
}

// Serves a caller that comes in steps: null paths give the number of paths, paths with null
// targets give the target count of each, and a last call with the records linked in gets them
// filled.
std::int32_t SimDesktop::nv_fill_paths(std::uint32_t* count, std::uint8_t* paths) {
    const std::vector<SimMonitor*> outputs = nv_outputs();
    if (count == nullptr) return NVAPI_INVALID_ARGUMENT;
    const auto n = static_cast<std::uint32_t>(outputs.size());
    if (paths == nullptr) {
        *count = n;
        return NVAPI_OK;
    }
    if (*count != n) return NVAPI_INVALID_ARGUMENT;
    // All path versions are checked before the first path is written.
    for (std::uint32_t i = 0; i < n; ++i)
        if (load_u32(paths + PATH_SIZE * i) != PATH_VERSION)
            return NVAPI_INCOMPATIBLE_STRUCT_VERSION;
    for (std::uint32_t i = 0; i < n; ++i) {
        const SimMonitor& m = *outputs[i];
        std::uint8_t* path = paths + PATH_SIZE * i;
        const auto needed = static_cast<std::uint32_t>(1 + m.nvidia->clones.size());
        // Read before the needed count is stored over it. If the room is too small the call fails,
        // with the needed count already in the record.
        const std::uint32_t room = load_u32(path + 8);
        std::uint8_t* targets = load_pointer(path + 16);
        std::uint8_t* source = load_pointer(path + 24);
        store_u32(path + 4, i);
        store_u32(path + 8, needed);
        if (targets != nullptr) {
            if (room < needed) return NVAPI_INVALID_ARGUMENT;
            for (std::uint32_t t = 0; t < needed; ++t) {
                std::uint8_t* target = targets + TARGET_SIZE * t;
                // The output itself comes first, then its clones: with two clones needed is 3, and
                // target 2 holds clones[1]. The details of all of them are filled from the same
                // monitor.
                store_u32(target, t == 0 ? m.nvidia->id : m.nvidia->clones[t - 1]);
                std::uint8_t* detail = load_pointer(target + 8);
                if (detail == nullptr) continue;
                if (load_u32(detail) != DETAIL_VERSION) return NVAPI_INCOMPATIBLE_STRUCT_VERSION;
                write_detail(detail, m);
            }
        }
        if (source != nullptr) {
            store_u32(source, m.width);
            store_u32(source + 4, m.height);
            store_u32(source + 8, m.bits);
            store_i32(source + 16, m.x);
            store_i32(source + 20, m.y);
        }
    }
    return NVAPI_OK;
}

std::int32_t SimDesktop::nv_set_display_config(NvProc function, std::uint32_t count,
                                               std::uint8_t* paths, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    const auto finish = [&](std::int32_t status) {
        log("NvAPI_DISP_SetDisplayConfig",
            {{"count", count}, {"flags", flags}, {"status", status}});
        return status;
    };
    if (function != SET_CONFIG) return finish(NVAPI_ERROR);
    const std::vector<SimMonitor*> outputs = nv_outputs();
    if (paths == nullptr || count != outputs.size()) return finish(NVAPI_INVALID_ARGUMENT);
    // Checks every path before the loop below changes a monitor, so a refused call leaves all of
    // them as they were.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* path = paths + PATH_SIZE * i;
        const std::uint32_t source_id = load_u32(path + 4);
        if (load_u32(path) != PATH_VERSION) return finish(NVAPI_INCOMPATIBLE_STRUCT_VERSION);
        // The source id indexes outputs below, so it must be in range; both linked records are
        // read there without another null test.
        if (source_id >= outputs.size() || load_pointer(path + 16) == nullptr ||
            load_pointer(path + 24) == nullptr)
            return finish(NVAPI_INVALID_ARGUMENT);
        // This is the detail of the first target record, the output itself. It may be null, and
        // then the scaling and signal stay as they are.
        const std::uint8_t* detail = load_pointer(load_pointer(path + 16) + 8);
        if (detail != nullptr && load_u32(detail) != DETAIL_VERSION)
            return finish(NVAPI_INCOMPATIBLE_STRUCT_VERSION);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* path = paths + PATH_SIZE * i;
        // The source id picks the monitor, not the path's place in the array.
        SimMonitor& m = *outputs[load_u32(path + 4)];
        const std::uint8_t* target = load_pointer(path + 16);
        const std::uint8_t* source = load_pointer(path + 24);
        if (const std::uint8_t* detail = load_pointer(target + 8)) {
            m.nvidia->scaling = load_u32(detail + 8);
            TargetMode signal{};
            std::memcpy(signal.data(), detail + 16, signal.size());
            // A signal whose vertical rate has a zero denominator is passed over, and the current
            // one stays.
            if (signal_vsync(signal).denominator != 0 && signal != m.signal) {
                m.signal = signal;
                m.refresh = signal_vsync(signal);
            }
        }
        const std::uint32_t width = load_u32(source);
        const std::uint32_t height = load_u32(source + 4);
        // A zero width or height keeps the whole desktop rectangle, position included.
        if (width != 0 && height != 0) {
            m.width = width;
            m.height = height;
            m.x = load_i32(source + 16);
            m.y = load_i32(source + 20);
        }
    }
    return finish(NVAPI_OK);
}

}  // namespace tintavo::platform::sim
