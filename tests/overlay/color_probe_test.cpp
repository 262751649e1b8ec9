// The self-test of the compositor's colour pass on the simulated desktop, where capture sees
// the layered windows and the pass the compositor draws, unless its backdrop sees nothing.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>

#include "compose/color_probe.hpp"
#include "feed_from_records.hpp"
#include "overlay/overlay_service.hpp"
#include "platform/native.hpp"
#include "platform/sim/sim_clock.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_magnifier.hpp"
#include "platform/sim/sim_overlay_state.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "store/defaults.hpp"

namespace tintavo::overlay {
namespace {

namespace sim = platform::sim;

const platform::Bounds PROBE{928, 508, 64, 64};

struct Desk {
    explicit Desk(bool backdrop) {
        desktop.add_monitor(sim::make_monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 144, true));
        desktop.edit([&](sim::SimState& s) { s.backdrop = backdrop; });
        // A grey desktop behind everything, so a missing window would show as grey.
        windows.set_screen_picture(cv::Mat(1080, 1920, CV_8UC4, cv::Scalar(90, 90, 90, 255)));
        windows.set_presenter([this](platform::Hwnd hwnd) {
            const auto shown = winrt.presentation(hwnd);
            return shown ? shown->matrix : std::nullopt;
        });
    }
    sim::SimDesktop desktop;
    sim::SimDesktopSeam desktop_seam{desktop};
    sim::SimKeyboard keyboard;
    sim::SimMagnifier magnifier;
    sim::SimLog log;
    sim::SimWindows windows{desktop, log};
    sim::SimWinRt winrt{desktop, log};
    std::unique_ptr<platform::Processes> processes = platform::make_native_processes();
};

// What /sim/state calls the colour layer is the engine's, never the one the self-test lays
// over its own window while it runs.
TEST(ColorProbe, TheSimulatedStateNamesTheEnginesLayerNotTheProbes) {
    Desk desk(true);
    for (const char* name : {"TintavoProbe", "TintavoCompose"})
        ASSERT_TRUE(desk.windows.register_class({name}));
    const auto make = [&](const char* name, const platform::Bounds& place) {
        return desk.windows.create_window({0, name, "", platform::STYLE_POPUP, place});
    };
    ASSERT_NE(make("TintavoProbe", PROBE), 0u);
    ASSERT_NE(make("TintavoCompose", PROBE), 0u);
    EXPECT_TRUE(sim::color_layer_json(desk.windows, desk.winrt)["rect"].is_null());

    ASSERT_NE(make("TintavoCompose", {0, 0, 1920, 1080}), 0u);
    EXPECT_EQ(sim::color_layer_json(desk.windows, desk.winrt)["rect"], Record({0, 0, 1920, 1080}));
}

TEST(ColorProbe, TheRectangleIsASmallSquareAtTheMonitorsCentre) {
    EXPECT_EQ(compose::probe_rect({0, 0, 1920, 1080}), PROBE);
    EXPECT_EQ(compose::probe_rect({1920, -200, 2560, 1440}),
              (platform::Bounds{1920 + 1248, -200 + 688, 64, 64}));
}

TEST(ColorProbe, SeesThePassWhereTheBackdropWorksAndNothingWhereItDoesNot) {
    struct Case {
        bool backdrop;
        compose::ProbeOutcome outcome;
        std::array<std::uint8_t, 3> seen;
    };
    const Case cases[] = {
        {true, compose::ProbeOutcome::works, compose::probe_expected()},
        {false, compose::ProbeOutcome::dark, compose::PROBE_COLOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backdrop ? "backdrop" : "no backdrop");
        Desk desk(c.backdrop);
        sim::SimClock clock;
        const compose::ProbeResult result =
            compose::probe_color_pass(desk.windows, desk.winrt, clock, PROBE);
        EXPECT_EQ(result.outcome, c.outcome) << result.detail;
        EXPECT_EQ(result.seen, c.seen) << result.detail;
        // Polled until the deadline when the pass never shows.
        const auto polls = static_cast<std::size_t>(compose::PROBE_WAIT / compose::PROBE_POLL);
        EXPECT_EQ(desk.log.count("BitBlt"), c.backdrop ? 1u : polls + 1);
        EXPECT_LE(clock.now() - platform::Clock::time_point{std::chrono::hours(1)},
                  compose::PROBE_WAIT + compose::PROBE_POLL);

        // Its own layer was never excluded from capture; both its windows are gone.
        EXPECT_EQ(desk.log.count("SetWindowDisplayAffinity"), 2u);  // the open's, then off
        EXPECT_TRUE(desk.windows.find("TintavoProbe").empty());
        EXPECT_TRUE(desk.windows.find("TintavoCompose").empty());
        EXPECT_TRUE(desk.winrt.misuse().empty());
    }
}

TEST(ColorProbe, AProbeThatCannotTellSaysSoAndLeavesTheEnginesLayerAlone) {
    Desk desk(true);
    sim::SimClock clock;
    // The engine's own layer, showing a look on the whole monitor: the probe leaves it alone.
    compose::ColorLayer layer(desk.windows, desk.winrt, clock);
    ASSERT_NO_THROW(layer.open());
    ColorMatrix warm = identity_matrix();
    warm[4][0] = 0.1;
    layer.show({0, 0, 1920, 1080}, warm);
    const int builds = desk.winrt.brush_builds();
    desk.windows.fail_surfaces(1);  // the probe window's picture
    compose::ProbeResult result = compose::probe_color_pass(desk.windows, desk.winrt, clock, PROBE);
    EXPECT_EQ(result.outcome, compose::ProbeOutcome::not_run);
    EXPECT_EQ(result.detail, "the test window could not be shown");
    EXPECT_TRUE(desk.windows.find("TintavoProbe").empty());
    EXPECT_EQ(desk.winrt.brush_builds(), builds);

    // Neither the probe colour nor the matrix's result: the capture cannot tell.
    desk.windows.set_presenter([](platform::Hwnd) {
        std::array<float, 20> black{};
        black[15] = 1.0f;  // alpha kept, colour gone
        return std::optional<std::array<float, 20>>(black);
    });
    result = compose::probe_color_pass(desk.windows, desk.winrt, clock, PROBE);
    EXPECT_EQ(result.outcome, compose::ProbeOutcome::inconclusive);
    EXPECT_EQ(result.seen, (std::array<std::uint8_t, 3>{0, 0, 0}));
    // The engine's layer still shows its look where it was.
    const auto color = desk.windows.window(layer.hwnd());
    ASSERT_TRUE(color);
    EXPECT_TRUE(color->shown);
    EXPECT_EQ(color->place, (platform::Bounds{0, 0, 1920, 1080}));
    EXPECT_EQ(color->affinity, platform::AFFINITY_EXCLUDE_FROM_CAPTURE);
    const auto presented = desk.winrt.presentation(layer.hwnd());
    ASSERT_TRUE(presented && presented->matrix);
    EXPECT_FLOAT_EQ((*presented->matrix)[16], 0.1f);
    EXPECT_EQ(desk.windows.find("TintavoCompose").size(), 1u);
    layer.close();
}

TEST(ColorProbe, AtFirstStartADarkPassSendsTheEngineToCompatibilityMode) {
    for (const bool backdrop : {true, false}) {
        SCOPED_TRACE(backdrop ? "backdrop" : "no backdrop");
        Desk desk(backdrop);
        OverlayService service{desk.desktop_seam, desk.keyboard,   desk.windows,   desk.winrt,
                               desk.magnifier,    *desk.processes, Pacing::stepped};
        std::atomic<int> answers{0};
        std::atomic<bool> dark{false};
        EngineStart start;
        start.probe = true;
        start.probed = [&](bool was_dark) {
            dark = was_dark;
            ++answers;
        };
        service.prepare(std::move(start));
        service.start();
        const Record filters = merged(neutral_filters(), {{"contrast", 1.35}});
        service.update(testing::engine_feed(filters, DEFAULT_CROSSHAIR, true));
        // The self-test runs at the end of the first pass; the second uses what it found.
        service.run_passes(1);
        EXPECT_EQ(answers.load(), 1);
        EXPECT_EQ(service.color_method_in_use(), "monitor");
        service.run_passes(1);
        EXPECT_EQ(dark.load(), !backdrop);
        EXPECT_EQ(service.color_method_in_use(), backdrop ? "monitor" : "screen");
        EXPECT_EQ(service.status(),
                  backdrop ? "On Display 1" : "On all displays (compatibility mode)");
        EXPECT_EQ(desk.magnifier.effect().has_value() &&
                      *desk.magnifier.effect() != platform::identity_color_effect(),
                  !backdrop);
        EXPECT_EQ(service.color_method_note().empty(), backdrop);
        service.stop();
    }
}

TEST(ColorProbe, NoProbeWithoutTheAskOrWithCompatibilityModeChosen) {
    for (const bool screen : {false, true}) {
        Desk desk(false);
        OverlayService service{desk.desktop_seam, desk.keyboard,   desk.windows,   desk.winrt,
                               desk.magnifier,    *desk.processes, Pacing::stepped};
        int answers = 0;
        EngineStart start;
        start.screen_method = screen;
        start.probe = screen;  // asked only where compatibility mode is the stored choice
        start.probed = [&](bool) { ++answers; };
        service.prepare(std::move(start));
        service.start();
        service.run_passes(1);
        service.stop();
        EXPECT_EQ(answers, 0);
        EXPECT_EQ(desk.log.count("BitBlt"), 0u);
    }
}

}  // namespace
}  // namespace tintavo::overlay
