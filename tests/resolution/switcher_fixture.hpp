// A simulated desktop with a resolution switcher on it.
#pragma once

#include <string>
#include <string_view>

#include "platform/sim_fixture.hpp"
#include "resolution/resolution.hpp"
#include "store/saved_mode_record.hpp"

namespace tintavo::testing {

inline const std::string D1 = "\\\\.\\DISPLAY1";
inline const std::string D2 = "\\\\.\\DISPLAY2";

// A 2560x1440 240 Hz panel whose preferred timing is 60 Hz, and a 1920x1080 144 Hz neighbour to
// its right, both on NVIDIA outputs.
inline constexpr const char* STRETCH_DESKTOP = R"({"nvidia": true, "monitors": [
  {"device": "\\\\.\\DISPLAY1", "width": 2560, "height": 1440, "hz": 240, "primary": true,
   "modes": [[2560, 1440, [60, 144, 240]], [1440, 1080, [60, 144, 240]], [1280, 960, [60, 240]],
             [1280, 1024, [60, 75]], [1024, 768, [60]]],
   "preferred": [2560, 1440, 60], "nvidia": {"id": 4096}},
  {"device": "\\\\.\\DISPLAY2", "x": 2560, "width": 1920, "height": 1080, "hz": 144,
   "modes": [[1920, 1080, [60, 144]], [1440, 1080, [60]]], "preferred": [1920, 1080, 60],
   "nvidia": {"id": 8192}}]})";

struct SwitcherFixture : SimFixture {
    explicit SwitcherFixture(std::string_view json = STRETCH_DESKTOP)
        : SimFixture(json), switcher(config, nv) {}

    resolution::ResolutionSwitcher switcher;
    resolution::DisplayLayouts& layouts() { return switcher.layouts(); }
};

}  // namespace tintavo::testing
