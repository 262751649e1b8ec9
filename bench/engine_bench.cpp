// One pass of the colour engine on the simulated desktop: plain colour, colour with the
// crosshair, and motion blur with its trail frame, each against the same-run memcpy of a
// full-size BGRA surface. Passes are driven one at a time (stepped pacing), so each timed pass
// includes the hand-over to the engine thread; the "off" case measures that floor alone.
#include <opencv2/core.hpp>

#include <memory>
#include <string>

#include "bench_support.hpp"
#include "compose/scenes.hpp"
#include "compose/trail_frame.hpp"
#include "overlay/overlay_service.hpp"
#include "platform/native.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_keyboard.hpp"
#include "platform/sim/sim_log.hpp"
#include "platform/sim/sim_magnifier.hpp"
#include "platform/sim/sim_seams.hpp"
#include "platform/sim/sim_windows.hpp"
#include "platform/sim/sim_winrt.hpp"
#include "store/defaults.hpp"
#include "store/settings_values.hpp"

namespace tintavo {
namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr std::size_t SURFACE_BYTES = static_cast<std::size_t>(WIDTH) * HEIGHT * 4;

enum class Scene { Off, PlainColor, ColorCrosshair, CrosshairMoving, MotionBlur };

struct Desk {
    Desk() {
        desktop.add_monitor(
            platform::sim::make_monitor("\\\\.\\DISPLAY1", 0, 0, WIDTH, HEIGHT, 144, true));
    }
    platform::sim::SimDesktop desktop;
    platform::sim::SimDesktopSeam desktop_seam{desktop};
    platform::sim::SimKeyboard keyboard;
    platform::sim::SimMagnifier magnifier;
    platform::sim::SimLog log;
    platform::sim::SimWindows windows{desktop, log};
    platform::sim::SimWinRt winrt{desktop, log};
    std::unique_ptr<platform::Processes> processes = platform::make_native_processes();
};

platform::Hwnd front(platform::sim::SimDesktop& desktop, int cx) {
    return desktop.bring_to_front(platform::sim::window_from_json({{"title", "Game"},
                                                                   {"process", "game.exe"},
                                                                   {"x", cx - 640},
                                                                   {"y", 180},
                                                                   {"width", 1280},
                                                                   {"height", 720}}));
}

std::size_t calls_on(const platform::sim::SimLog& log, const std::string& call,
                     platform::Hwnd window) {
    const std::string prefix = call + " " + std::to_string(window);
    std::size_t count = 0;
    for (const auto& entry : log.calls(call)) {
        if (entry == prefix || entry.rfind(prefix + " ", 0) == 0) ++count;
    }
    return count;
}

void engine_pass(benchmark::State& state, Scene scene) {
    cv::setNumThreads(1);
    Desk desk;
    overlay::OverlayService service(desk.desktop_seam, desk.keyboard, desk.windows, desk.winrt,
                                    desk.magnifier, *desk.processes, overlay::Pacing::stepped);
    Record filters = merged(neutral_filters(), {{"contrast", 1.35}, {"brightness", 0.08}});
    if (scene == Scene::MotionBlur) filters["motionBlur"] = 0.5;
    Record crosshair = DEFAULT_CROSSHAIR;
    if (scene == Scene::ColorCrosshair || scene == Scene::CrosshairMoving) {
        crosshair["enabled"] = true;
    }

    // A panning game picture for the trail: two views of one canvas, a flow step apart.
    const cv::Mat canvas = compose::scenes::canvas(WIDTH + 64, HEIGHT, 3);
    const cv::Mat frames[2] = {compose::scenes::view(canvas, 32, 0, WIDTH, HEIGHT),
                               compose::scenes::view(canvas, 0, 0, WIDTH, HEIGHT)};
    desk.windows.set_screen_picture(frames[0]);
    // Two game windows whose centres lie in neighbouring 8-pixel cells.
    const platform::Hwnd games[2] = {front(desk.desktop, WIDTH / 2 + 8),
                                     front(desk.desktop, WIDTH / 2)};

    service.start();
    overlay::EngineFeed feed;
    feed.filters = filter_set_from(filters);
    feed.crosshair = crosshair_from(crosshair);
    feed.engine_enabled = scene != Scene::Off;
    service.update(feed);
    service.run_passes(3);  // the layer opened, the brush built, the windows placed

    const platform::Hwnd color = desk.windows.find("TintavoCompose").empty()
                                     ? 0
                                     : desk.windows.find("TintavoCompose").front();
    const platform::Hwnd reticle = service.crosshair_hwnd();
    const int builds_before = desk.winrt.brush_builds();
    const std::size_t moves_before = calls_on(desk.log, "SetWindowPos", color);
    const std::size_t shows_before = calls_on(desk.log, "ShowWindow", color);
    const std::size_t pushes_before = calls_on(desk.log, "UpdateLayeredWindow", reticle);
    std::uint64_t passes = 0;
    int frame = 0;

    bench::measure_against_memcpy(state, SURFACE_BYTES, [&] {
        if (scene == Scene::MotionBlur) {
            frame ^= 1;
            desk.windows.set_screen_picture(frames[frame]);
        } else if (scene == Scene::CrosshairMoving) {
            frame ^= 1;
            desk.desktop.set_foreground(games[frame]);  // across one 8-pixel cell and back
        }
        service.run_passes(1);
        ++passes;
    });

    const double per_pass = passes > 0 ? 1.0 / static_cast<double>(passes) : 0.0;
    const double builds = desk.winrt.brush_builds() - builds_before;
    const double moves =
        static_cast<double>(calls_on(desk.log, "SetWindowPos", color) - moves_before);
    const double shows =
        static_cast<double>(calls_on(desk.log, "ShowWindow", color) - shows_before);
    state.counters["brush_builds"] = builds * per_pass;
    state.counters["color_moves"] = moves * per_pass;
    state.counters["color_shows"] = shows * per_pass;
    state.counters["crosshair_pushes"] =
        static_cast<double>(calls_on(desk.log, "UpdateLayeredWindow", reticle) - pushes_before) *
        per_pass;
    state.SetLabel(service.status());
    if (scene != Scene::Off && scene != Scene::MotionBlur &&
        (builds > 0 || moves > 0 || shows > 0)) {
        state.SkipWithError("an unchanged colour rebuilt its brush or touched its window");
    }
    service.stop();
}

// The motion-blur pass split in its two parts, on the same pictures: the capture of the
// monitor into a small shutter surface on the simulated desktop, and the trail frame made from
// two such captures into a full-size surface. The pass above costs about their sum plus the
// hand-over; on Windows the capture is a StretchBlt whose cost the desktop decides.
enum class TrailPart { Capture, Frame };

void motion_blur_part(benchmark::State& state, TrailPart part) {
    cv::setNumThreads(1);
    Desk desk;
    const cv::Mat canvas = compose::scenes::canvas(WIDTH + 64, HEIGHT, 3);
    const cv::Mat frames[2] = {compose::scenes::view(canvas, 32, 0, WIDTH, HEIGHT),
                               compose::scenes::view(canvas, 0, 0, WIDTH, HEIGHT)};
    const platform::Bounds monitor{0, 0, WIDTH, HEIGHT};
    // The trail's shutter size for this monitor: a third of it.
    std::unique_ptr<platform::Surface> shutter[2];
    cv::Mat captured[2];
    for (int i = 0; i < 2; ++i) {
        shutter[i] =
            desk.windows.create_surface(WIDTH / 3, HEIGHT / 3, platform::STRETCH_MODE_HALFTONE);
        captured[i] = cv::Mat(HEIGHT / 3, WIDTH / 3, CV_8UC4, shutter[i]->bits());
        desk.windows.set_screen_picture(frames[i]);
        (void)desk.windows.capture_screen(*shutter[i], monitor);
    }
    std::unique_ptr<platform::Surface> present =
        desk.windows.create_surface(WIDTH, HEIGHT, platform::STRETCH_MODE_COLORONCOLOR);
    cv::Mat present_view(HEIGHT, WIDTH, CV_8UC4, present->bits());
    const ColorMatrix matrix = build_matrix(
        filter_set_from(merged(neutral_filters(), {{"contrast", 1.35}, {"brightness", 0.08}})));
    compose::Scratch scratch;
    int frame = 0;
    bench::measure_against_memcpy(state, SURFACE_BYTES, [&] {
        frame ^= 1;
        if (part == TrailPart::Capture) {
            desk.windows.set_screen_picture(frames[frame]);
            (void)desk.windows.capture_screen(*shutter[frame], monitor);
        } else {
            (void)compose::render_trail_frame(scratch, &captured[frame ^ 1], captured[frame], 0.5,
                                              0, &matrix, present_view);
        }
    });
}

BENCHMARK_CAPTURE(engine_pass, off, Scene::Off)->UseRealTime();
BENCHMARK_CAPTURE(engine_pass, plain_color, Scene::PlainColor)->UseRealTime();
BENCHMARK_CAPTURE(engine_pass, color_crosshair, Scene::ColorCrosshair)->UseRealTime();
BENCHMARK_CAPTURE(engine_pass, crosshair_moving, Scene::CrosshairMoving)->UseRealTime();
BENCHMARK_CAPTURE(engine_pass, motion_blur, Scene::MotionBlur)->UseRealTime();
BENCHMARK_CAPTURE(motion_blur_part, capture, TrailPart::Capture)->UseRealTime();
BENCHMARK_CAPTURE(motion_blur_part, trail_frame, TrailPart::Frame)->UseRealTime();

}  // namespace
}  // namespace tintavo

BENCHMARK_MAIN();
