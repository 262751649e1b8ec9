// The colour engine on a simulated desktop: one primary 1920x1080 monitor, nothing in front,
// the simulated compositor, keyboard and Magnification API, and recorded windows.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "feed_from_records.hpp"
#include "overlay/overlay_service.hpp"
#include "platform/native.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_magnifier.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "recording_windows.hpp"
#include "store/defaults.hpp"

namespace tintavo::overlay::testing {

inline constexpr const char* COLOR_TITLE = "TintavoColor";

// The seams, made before the service and destroyed after it.
struct EngineSeams {
    EngineSeams() {
        desktop.add_monitor(
            platform::sim::make_monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 144, true));
    }
    platform::sim::SimDesktop desktop;
    platform::sim::SimDesktopSeam desktop_seam{desktop};
    platform::sim::SimKeyboard keyboard;
    platform::sim::SimMagnifier magnifier;
    RecordingWindows windows{desktop};
    platform::sim::SimLog log;
    platform::sim::SimWinRt winrt{desktop, log};
    std::unique_ptr<platform::Processes> processes = platform::make_native_processes();
};

class EngineRig : public EngineSeams {
  public:
    explicit EngineRig(Pacing pacing = Pacing::stepped)
        : service(desktop_seam, keyboard, windows, winrt, magnifier, *processes, pacing) {}

    // The engine feed as the program sends it: the changes merged over the defaults.
    void feed(const Record& filter_changes, bool engine_enabled = true, const Target& target = {},
              const Record& crosshair_changes = Record::object(), long long hotkey_vk = 0) {
        service.update(engine_feed(merged(neutral_filters(), filter_changes),
                                   merged(DEFAULT_CROSSHAIR, crosshair_changes), engine_enabled,
                                   hotkey_vk, target));
    }
    void pass(std::uint64_t count = 1) { service.run_passes(count); }

    [[nodiscard]] platform::Hwnd color_hwnd() const { return windows.find(COLOR_TITLE); }
    [[nodiscard]] bool color_shown() const {
        const auto window = windows.window(color_hwnd());
        return window && window->shown;
    }
    [[nodiscard]] std::optional<platform::Bounds> color_place() const {
        const auto window = windows.window(color_hwnd());
        if (!window) return std::nullopt;
        return window->place;
    }
    [[nodiscard]] bool crosshair_shown() const {
        const auto window = windows.window(service.crosshair_hwnd());
        return window && window->shown;
    }
    // A top-level window brought to the front, as a game or the panel would be.
    platform::Hwnd front(int x, int y, int width, int height, const std::string& process) {
        return desktop.bring_to_front(platform::sim::window_from_json({{"title", process},
                                                                       {"process", process},
                                                                       {"x", x},
                                                                       {"y", y},
                                                                       {"width", width},
                                                                       {"height", height}}));
    }

    OverlayService service;
};

}  // namespace tintavo::overlay::testing
