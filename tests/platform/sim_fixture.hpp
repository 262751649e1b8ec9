// A simulated desktop with its four seams, built from desktop-file JSON.
#pragma once

#include <memory>
#include <string_view>

#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_windows.hpp"

namespace tintavo::testing {

struct SimFixture {
    explicit SimFixture(std::string_view json)
        : desktop(platform::sim::desktop_from_json(parse_json(json))),
          desk(*desktop),
          config(*desktop),
          nv(*desktop),
          windows(*desktop) {}

    // Declared first because members are built in declaration order: the seams below bind to
    // *desktop, and as destruction runs in reverse they go before it does.
    std::unique_ptr<platform::sim::SimDesktop> desktop;
    platform::sim::SimDesktopSeam desk;
    platform::sim::SimDisplayConfig config;
    platform::sim::SimNvDriver nv;
    platform::sim::SimWindows windows;

    // Stores a fresh snapshot in state_ and returns a reference into it, so the next call replaces
    // what an earlier result refers to. An unknown device throws.
    [[nodiscard]] const platform::sim::SimMonitor& monitor(std::string_view device) const {
        state_ = desktop->snapshot();
        for (const auto& m : state_.monitors)
            if (m.device == device) return m;
        throw std::out_of_range("no such monitor");
    }

  private:
    mutable platform::sim::SimState state_;
};

}  // namespace tintavo::testing
