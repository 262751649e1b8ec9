// The self-test of the compositor's colour pass: an open colour layer proves only that the
// compositor took our objects, not that its backdrop brush samples other programs' windows.
// The probe lays the layer, with a strong known matrix and not excluded from capture, over a
// small opaque window of our own, captures that rectangle from the screen and compares it with
// what the matrix should give.
//
// Thread ownership: the engine thread, which owns the layer and pumps its messages.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "compose/color_layer.hpp"
#include "platform/clock.hpp"
#include "platform/windows.hpp"

namespace tintavo::compose {

inline constexpr const char* PROBE_WINDOW_TITLE = "TintavoProbe";
inline constexpr int PROBE_SIZE = 64;
// How long the probe waits for the compositor to draw the pass, capturing as it goes.
inline constexpr std::chrono::milliseconds PROBE_WAIT{150};
inline constexpr std::chrono::milliseconds PROBE_POLL{15};
// How far a channel may stray from the colour looked for, for scaling and dithering.
inline constexpr int PROBE_TOLERANCE = 24;

// The probe window's colour, red, green, blue, and the matrix laid over it: a rotation of the
// channels (red from blue, green from red, blue from green), far from any look.
inline constexpr std::array<std::uint8_t, 3> PROBE_COLOR{200, 120, 40};
[[nodiscard]] ColorMatrix probe_matrix();
// What the pass should show over the probe window.
[[nodiscard]] std::array<std::uint8_t, 3> probe_expected();

enum class ProbeOutcome {
    not_run,       // the window, its picture or the capture could not be made
    works,         // the capture shows the matrix applied
    dark,          // the capture shows the window unchanged: the pass draws nothing
    inconclusive,  // neither: the capture cannot tell
};

struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::not_run;
    std::array<std::uint8_t, 3> seen{};  // the mean colour of the last capture's centre
    std::string detail;                  // a sentence for the log
};

// The 64 x 64 square centred in `monitor` (physical pixels).
[[nodiscard]] platform::Bounds probe_rect(const platform::Bounds& monitor);

// Runs the probe over `rect` with a colour layer of its own, so the engine's layer and what it
// shows are left alone; both windows are gone when it returns. Lasts about PROBE_WAIT plus one
// layer open and one brush build. Throws what the layer's show throws.
[[nodiscard]] ProbeResult probe_color_pass(platform::Windows& windows, platform::WinRt& winrt,
                                           platform::Clock& clock, const platform::Bounds& rect);

}  // namespace tintavo::compose
