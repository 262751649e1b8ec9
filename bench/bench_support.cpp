/*
 * Counts heap allocations on glibc and turns a benchmark's raw timings into counters. Each
 * replaced entry point adds one to a process-wide count and forwards to glibc's own allocator, so
 * blocks still suit the free that is left in place. measure_against_memcpy reads that count before
 * and after its loop, collects one copy time and one body time per iteration, and hands both lists
 * to report. With another C library the count is -1, which report passes on.
 */
#include "bench_support.hpp"

#include <algorithm>
#include <cstring>

#if defined(__GLIBC__)
#include <atomic>
#include <cstdlib>

// Counts every heap allocation of the process by standing in for the C allocator's entry points.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<long long> g_allocations{0};
}

extern "C" {
void* malloc(std::size_t n) {
    // Relaxed order is enough: only the total matters, and no other data is published through it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, n);
    return *out || n == 0 ? 0 : 12;  // ENOMEM
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
}
#endif

namespace tintavo::bench {

MemcpyBaseline::MemcpyBaseline(std::size_t bytes) : from_(bytes, 1), to_(bytes, 2) {}

double MemcpyBaseline::copy_seconds() {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to_.data(), from_.data(), from_.size());
    benchmark::DoNotOptimize(to_.data());
    // Nothing reads the target, so without these two barriers the compiler could drop the copy.
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because nth_element reorders it. An even count gives the upper middle value: {4, 1,
// 3, 2} yields 3.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

long long allocations() {
#if defined(__GLIBC__)
    return g_allocations.load();
#else
    return -1;
#endif
}

void report(benchmark::State& state, std::vector<double>& frames, std::vector<double>& copies,
            long long allocs) {
    const double frame = median(frames);
    const double copy = median(copies);
    state.counters["median_us"] = frame * 1e6;
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["x_memcpy"] = copy > 0 ? frame / copy : 0;
    state.counters["fps"] = frame > 0 ? 1.0 / frame : 0;
    // 600 allocations over 200 frames give 3.
    state.counters["allocs"] =
        allocs < 0 || frames.empty() ? -1.0 : static_cast<double>(allocs) / frames.size();
}

}  // namespace tintavo::bench
