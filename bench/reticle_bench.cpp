// render_reticle, as the engine draws it on every pass while the crosshair shows.
#include "bench_support.hpp"
#include "overlay/reticle.hpp"

namespace tintavo {
namespace {

const Record CROSSHAIR_RECORD = {{"enabled", true}, {"style", "cross"}, {"color", "#d7ff57"},
                                 {"size", 10},      {"thickness", 2},   {"gap", 4},
                                 {"opacity", 0.95}, {"centerDot", true}};

void reticle(benchmark::State& state, Record filters, Record settings) {
    // Four bytes per pixel, so the baseline copies as much memory as one square reticle bitmap
    // holds.
    constexpr std::size_t surface = overlay::RETICLE_SIZE * overlay::RETICLE_SIZE * 4;
    // The engine receives the settings read once, with each change.
    const bool holo = filter_set_from(filters).holo;
    const Crosshair crosshair = crosshair_from(settings);
    bench::measure_against_memcpy(state, surface, [&] {
        // The bitmap is made and dropped inside the body, so its allocation and release count
        // towards each frame; DoNotOptimize keeps the unused result from being removed.
        auto bitmap = overlay::render_reticle(holo, crosshair);
        benchmark::DoNotOptimize(bitmap);
    });
}

// Works on its own copy of the base, so CROSSHAIR_RECORD stays as it is for the other cases. Given
// size 200, it replaces the 10 and keeps thickness 2 and gap 4.
Record changed(Record base, const Record& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) base[it.key()] = it.value();
    return base;
}

BENCHMARK_CAPTURE(reticle, default_crosshair, Record{{"holo", false}}, CROSSHAIR_RECORD)
    ->Unit(benchmark::kMicrosecond);
// The crosshair is disabled here, leaving the holo drawing to be timed alone.
BENCHMARK_CAPTURE(reticle, holo_rings, Record{{"holo", true}}, Record{{"enabled", false}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reticle, holo_and_crosshair, Record{{"holo", true}}, CROSSHAIR_RECORD)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reticle, arm_200, Record{{"holo", false}},
                  changed(CROSSHAIR_RECORD, {{"size", 200}}))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tintavo

BENCHMARK_MAIN();
