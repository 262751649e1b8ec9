// The whole trail frame as the trail window runs it, and the edge overlay alone, on one core,
// for 1080p, 1440p, 4K and two ultrawide monitors; each case against the memcpy of its own
// surface measured in the same run.
//
// Every frame renders into the same surface, as the trail window does, so the span record
// holds: a frame writes zeros only where the last one wrote. The resize stores its rows with
// regular stores. Non-temporal (streaming) stores were measured against them twice. Streaming
// every store lost on pan at 1080p and 4K: the trail writes short runs of a row (the streak's
// edges), and a streaming store of part of a cache line costs more than the line's read it
// saves. Streaming only the whole 64-byte lines inside runs of at least 256, 1024 or 4096
// bytes, with regular stores for the runs' ends and for short runs, lost on noise (every pixel
// shown, so nearly every line streamed) by 15-30% at 1080p, 1440p and 4K, and lost 3-5% on pan
// at 1080p. Here the surface is written again each frame, and regular stores find many of its
// lines still in the last-level cache (a 1080p surface is 8 MB of this machine's 35 MB), where
// streaming ones send every line to memory; that they lost at 4K too, whose surface does not
// fit, says that one core's streaming stores are no faster here than its regular stores with
// the reads they bring.
// On a real machine the picture is read right after, by UpdateLayeredWindow copying the
// surface into the window's bitmap: with regular stores the lines just written are still in
// the cache for that copy, while streaming stores would send them to memory first and make
// that copy fetch them back, so the real-machine difference leans further towards regular
// stores than this benchmark (which never reads the surface) shows. A surface larger than the
// last-level cache (a 4K surface is 33 MB) loses most of that advantage either way, as both
// the copy and the next frame then find its lines in memory.
#include <opencv2/core.hpp>

#include <cstring>
#include <vector>

#include "bench_support.hpp"
#include "color_math/color_math.hpp"
#include "compose/pixel_kernels.hpp"
#include "compose/scenes.hpp"
#include "compose/trail_frame.hpp"
#include "compose/trail_ops.hpp"

namespace tintavo {
namespace {

enum class Motion { Still, Pan, PanSharpen, Noise };

struct Monitor {
    int width, height;
};

// A game-like scene panned by one flow step (width / 48 small pixels) per frame.
void trail_frame(benchmark::State& state, Monitor monitor, Motion motion) {
    cv::setNumThreads(1);
    const int w = monitor.width / 3;
    const int h = monitor.height / 3;
    const int step = w / 48;
    cv::Mat previous, newest;
    if (motion == Motion::Noise) {
        previous = compose::scenes::noise(w, h, 1);
        newest = compose::scenes::noise(w, h, 2);
    } else {
        const cv::Mat canvas = compose::scenes::canvas(w + 4 * step, h, 3);
        previous = compose::scenes::view(canvas, 2 * step, 0, w, h);
        newest = motion == Motion::Still ? previous.clone()
                                         : compose::scenes::view(canvas, step, 0, w, h);
    }
    const double amount = 1.0;
    const double sharpen = motion == Motion::PanSharpen ? 0.5 : 0.0;
    const ColorMatrix matrix =
        build_matrix(FilterSet{.brightness = 0.03, .contrast = 1.2, .saturation = 1.3});
    std::vector<unsigned char> surface(static_cast<std::size_t>(monitor.width) * monitor.height *
                                       4);
    cv::Mat present(monitor.height, monitor.width, CV_8UC4, surface.data());
    compose::Scratch scratch;
    bool shown = false;
    bench::measure_against_memcpy(state, surface.size(), [&] {
        shown = compose::render_trail_frame(scratch, &previous, newest, amount, sharpen, &matrix,
                                            present);
    });
    state.counters["shown"] = shown;
}

void edge_overlay(benchmark::State& state, Monitor monitor) {
    cv::setNumThreads(1);
    const int w = monitor.width / 3;
    const int h = monitor.height / 3;
    const cv::Mat frame = compose::scenes::view(compose::scenes::canvas(w, h, 3), 0, 0, w, h);
    compose::detail::GaussianBlur8 blur(1.05);
    cv::Mat out(frame.size(), CV_8UC4);
    bench::measure_against_memcpy(state,
                                  static_cast<std::size_t>(monitor.width) * monitor.height * 4,
                                  [&] { compose::detail::edge_overlay(frame, 0.5, blur, out); });
}

// The floor itself: a memcpy of the surface after a memcpy of another (warm, back to back).
void surface_copy(benchmark::State& state, Monitor monitor) {
    const std::size_t bytes = static_cast<std::size_t>(monitor.width) * monitor.height * 4;
    std::vector<unsigned char> from(bytes, 3), to(bytes, 4);
    bench::measure_against_memcpy(state, bytes, [&] {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    });
}

constexpr Monitor MONITOR_1080P{1920, 1080};
constexpr Monitor MONITOR_1440P{2560, 1440};
constexpr Monitor MONITOR_2160P{3840, 2160};
constexpr Monitor MONITOR_3440{3440, 1440};
constexpr Monitor MONITOR_5120{5120, 1440};

#define TRAIL_CASES(size, monitor)                                                          \
    BENCHMARK_CAPTURE(trail_frame, still_##size, monitor, Motion::Still)                    \
        ->Unit(benchmark::kMicrosecond);                                                    \
    BENCHMARK_CAPTURE(trail_frame, pan_##size, monitor, Motion::Pan)                        \
        ->Unit(benchmark::kMicrosecond);                                                    \
    BENCHMARK_CAPTURE(trail_frame, pan_sharpen_##size, monitor, Motion::PanSharpen)         \
        ->Unit(benchmark::kMicrosecond);                                                    \
    BENCHMARK_CAPTURE(trail_frame, noise_##size, monitor, Motion::Noise)                    \
        ->Unit(benchmark::kMicrosecond);                                                    \
    BENCHMARK_CAPTURE(surface_copy, memcpy_##size, monitor)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(edge_overlay, small_##size, monitor)->Unit(benchmark::kMicrosecond)

TRAIL_CASES(1080p, MONITOR_1080P);
TRAIL_CASES(1440p, MONITOR_1440P);
TRAIL_CASES(2160p, MONITOR_2160P);
TRAIL_CASES(3440x1440, MONITOR_3440);
TRAIL_CASES(5120x1440, MONITOR_5120);

}  // namespace
}  // namespace tintavo

BENCHMARK_MAIN();
