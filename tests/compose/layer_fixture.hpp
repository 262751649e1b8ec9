// A colour layer on the simulated compositor and window system, sharing one call log.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compose/color_layer.hpp"
#include "platform/sim/sim_clock.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"

namespace tintavo::compose::testing {

using platform::Bounds;
using platform::sim::SimClock;
using platform::sim::SimDesktop;
using platform::sim::SimLog;
using platform::sim::SimState;
using platform::sim::SimWindows;
using platform::sim::SimWinRt;

inline constexpr Bounds MONITOR_1{0, 0, 1920, 1080};
// Starts at x = 1920, where the first monitor ends, so the two areas touch without overlapping.
inline constexpr Bounds MONITOR_2{1920, 0, 2560, 1440};

class LayerFixture : public ::testing::Test {
  protected:
    // Declaration order matters: the simulators are built on desktop and log, and the layer on the
    // simulators. Members are destroyed in reverse, so the layer goes first, while the objects it
    // was given still exist.
    SimDesktop desktop;
    SimLog log;
    SimWinRt winrt{desktop, log};
    SimWindows windows{desktop, log};
    SimClock clock;
    std::optional<ColorLayer> layer;

    LayerFixture() { set_monitors({{MONITOR_1, 96}, {MONITOR_2, 144}}); }

    // Replaces the desktop's monitors (the first is primary) with these areas and DPI.
    void set_monitors(const std::vector<std::pair<Bounds, unsigned>>& monitors) {
        // The old monitors are removed before new ones are added, so names restart at DISPLAY1 and
        // the first entry becomes the primary one.
        desktop.edit([](SimState& state) { state.monitors.clear(); });
        int n = 0;
        for (const auto& [area, dpi] : monitors) {
            ++n;
            auto monitor =
                platform::sim::make_monitor("\\\\.\\DISPLAY" + std::to_string(n), area.x, area.y,
                                            static_cast<std::uint32_t>(area.width),
                                            static_cast<std::uint32_t>(area.height), 60, n == 1);
            monitor.dpi = dpi;
            desktop.add_monitor(std::move(monitor));
        }
    }
    void set_capture_exclusion(bool supported) {
        desktop.edit([&](SimState& state) { state.capture_exclusion = supported; });
    }

    ColorLayer& make_layer() {
        // emplace destroys an existing layer before building the next, so references returned
        // earlier become invalid.
        layer.emplace(windows, winrt, clock);
        return *layer;
    }
    ColorLayer& opened() {
        ColorLayer& made = make_layer();
        // A throw is recorded as a failure but does not stop the test, so the layer returned may
        // not be open in that case.
        EXPECT_NO_THROW(made.open());
        return made;
    }

    // The 20 values the compositor compiled into the brush on the colour window's sprite.
    std::optional<std::array<float, 20>> shown_matrix() {
        const auto shown = winrt.presentation(layer->hwnd());
        if (!shown) return std::nullopt;
        return shown->matrix;
    }
    std::string shown_brush() {
        const auto shown = winrt.presentation(layer->hwnd());
        return shown ? shown->brush : std::string();
    }
    // Objects still holding references once the test let go of everything.
    std::vector<std::string> undestroyed() {
        std::vector<std::string> names;
        for (const auto& object : winrt.objects()) {
            // The reference count is added to the name so that a failed comparison tells how many
            // references remain.
            if (!object.destroyed) names.push_back(object.name + " " + std::to_string(object.refs));
        }
        return names;
    }
};

// Narrows the expected doubles to the float type that shown_matrix returns, so the two arrays can
// be compared exactly.
inline std::array<float, 20> floats(const std::array<double, 20>& values) {
    std::array<float, 20> out{};
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
    return out;
}

inline ColorMatrix brightness(double amount) { return brightness_matrix(amount); }

}  // namespace tintavo::compose::testing
