// NVIDIA's driver display configuration: per-panel display ids and advanced target records,
// GPU full-screen scaling with a saved timing on a stretched panel, and the scaling-only call
// made once the new desktop sizes are in effect. Every operation loads the library afresh and
// does nothing (reports nothing) when the driver's interface is missing or refuses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/nv_driver.hpp"

namespace tintavo::resolution {

inline constexpr std::uint32_t NV_PATH_VERSION = 0x00020030;    // version 2, 48 bytes
inline constexpr std::uint32_t NV_DETAIL_VERSION = 0x00010080;  // version 1, 128 bytes
inline constexpr std::uint32_t NV_SCALING_GPU_SCALING_TO_NATIVE = 2;
inline constexpr std::uint32_t NV_DISPLAYCONFIG_SAVE_TO_PERSISTENCE = 2;
inline constexpr std::size_t NV_PATH_SIZE = 48;
inline constexpr std::size_t NV_TARGET_SIZE = 24;
inline constexpr std::size_t NV_SOURCE_SIZE = 32;
inline constexpr std::size_t NV_DETAIL_SIZE = 128;

using NvDetail = std::array<std::uint8_t, NV_DETAIL_SIZE>;

struct NvApi {
    platform::NvProc get = 0;  // NvAPI_DISP_GetDisplayConfig
    platform::NvProc set = 0;  // NvAPI_DISP_SetDisplayConfig
};

// The driver's configuration as read in three passes: the path array and, per path, its target
// records (room for every target the path reported), its source-mode record and one detail
// record per target. The path records point into the other buffers, so it moves but never copies.
class NvConfig {
  public:
    NvConfig() = default;
    NvConfig(NvConfig&&) noexcept = default;
    NvConfig& operator=(NvConfig&&) noexcept = default;
    NvConfig(const NvConfig&) = delete;
    NvConfig& operator=(const NvConfig&) = delete;

    std::uint32_t count = 0;                         // the path count of the first pass
    std::vector<std::uint8_t> paths;                 // count x 48
    std::vector<std::vector<std::uint8_t>> targets;  // per path: targets x 24
    std::vector<std::vector<std::uint8_t>> sources;  // per path: 32
    std::vector<std::vector<std::uint8_t>> details;  // per path: targets x 128

    [[nodiscard]] std::uint8_t* path(std::size_t i) { return paths.data() + NV_PATH_SIZE * i; }
    // The first target of a path and its detail record.
    [[nodiscard]] std::uint8_t* target(std::size_t i) { return targets[i].data(); }
    [[nodiscard]] std::uint8_t* source(std::size_t i) { return sources[i].data(); }
    [[nodiscard]] std::uint8_t* detail(std::size_t i) { return details[i].data(); }
};

// One path: display id, source size and position, the first target's detail record.
struct NvPanel {
    std::uint32_t id = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    NvDetail detail{};
};

class NvScaling {
  public:
    explicit NvScaling(platform::NvDriver& driver) : driver_(driver) {}

    // Loads nvapi64, initialises it and returns the get and set functions; nothing when any
    // step is missing or fails.
    [[nodiscard]] std::optional<NvApi> nv_api();
    // The three get passes; nothing on any non-zero status or a count of 0.
    [[nodiscard]] std::optional<NvConfig> nv_load(platform::NvProc get);
    // One record per path of a fresh configuration; empty without the library or on failure.
    [[nodiscard]] std::vector<NvPanel> nv_state();
    // GPU scaling to the panel's native mode, with the saved timing when given, on the first
    // path that matches (by display id, or by source size in either orientation for id 0).
    void nvidia_fullscreen(long long width, long long height, std::uint32_t display_id,
                           const std::optional<NvDetail>& detail);
    // Scaling 2 on every path whose first target has one of the non-zero ids.
    void nvidia_lock_scale(const std::vector<std::uint32_t>& display_ids);

  private:
    platform::NvDriver& driver_;
};

}  // namespace tintavo::resolution
