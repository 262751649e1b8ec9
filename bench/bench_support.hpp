// Shared pieces of the benchmarks: the same-run memcpy baseline, medians and an allocation count.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace tintavo::bench {

// Runs the body once per benchmark iteration, each time after one memcpy of `surface_bytes`
// (source and target made and touched beforehand), and reports the medians of both, their ratio
// ("x_memcpy"), frames a second and heap allocations per body run ("allocs"; -1 where they
// cannot be counted).
template <typename Body>
void measure_against_memcpy(benchmark::State& state, std::size_t surface_bytes, Body&& body);

class MemcpyBaseline {
  public:
    explicit MemcpyBaseline(std::size_t bytes);
    double copy_seconds();  // one timed memcpy

  private:
    std::vector<unsigned char> from_, to_;
};

double median(std::vector<double> values);
long long allocations();  // so far in this process, or -1
void report(benchmark::State& state, std::vector<double>& frames, std::vector<double>& copies,
            long long allocs);

template <typename Body>
void measure_against_memcpy(benchmark::State& state, std::size_t surface_bytes, Body&& body) {
    MemcpyBaseline baseline(surface_bytes);
    std::vector<double> frames, copies;
    frames.reserve(1 << 16);
    copies.reserve(1 << 16);
    body();  // warm: buffers made, pages touched
    const long long before = allocations();
    for (auto _ : state) {
        state.PauseTiming();
        copies.push_back(baseline.copy_seconds());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        body();
        frames.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const long long after = allocations();
    report(state, frames, copies, before < 0 ? -1 : after - before);
}

}  // namespace tintavo::bench
