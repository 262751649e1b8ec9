// The innermost loops of the trail kernels, one row at a time, in plain C++ and in SSE2 and
// AVX2 forms (internal to compose/). Every form gives the same bytes; the fastest one the
// processor runs is picked once. The trail must stay on one core while a game runs, so it has to
// use that core well.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tintavo::compose::detail {

struct CorrelateWeights;
struct RowSpan;

struct RowKernels {
    const char* name;

    // Bilinear resize, vertical step: out[k] = ((b0 * h0[k] >> 16) + (b1 * h1[k] >> 16) + 2) >> 2.
    void (*blend_rows)(const std::int16_t* h0, const std::int16_t* h1, int b0, int b1, int n,
                       std::uint8_t* out);
    // Bilinear resize, horizontal step for an integer scale: source pixels i = 0 .. count-1 of
    // `src` (BGRA, pixel count+1 readable) give output pixels i * scale + j, j < scale, each
    // (src[i] * w[j][0] + src[i + 1] * w[j][1]) >> 4 per channel, into `out` (int16 BGRA).
    void (*spread_row)(const std::uint8_t* src, int count, const std::int16_t (*w)[2], int scale,
                       std::int16_t* out);

    // Gaussian, horizontal step over interleaved channels (neighbours `stride` bytes apart):
    // out[k] = taps[0] * s[k] + sum over t of taps[t] * (s[k - t * stride] + s[k + t * stride]),
    // stored minus 32768 so that it fits a signed 16-bit value.
    void (*smooth_row)(const std::uint8_t* s, int stride, int n, const int* taps, int radius,
                       std::int16_t* out);
    // Gaussian, vertical step: out[k] = (sum of taps[j] * (rows[j][k] + 32768) + 32768) >> 16.
    void (*smooth_column)(const std::int16_t* const* rows, const int* taps, int count, int n,
                          std::uint8_t* out);

    // A correlation row with two weights: out[k] = w0 * (sum of a[i][k]) + w1 * (sum of b[i][k])
    // (na and nb taps, at most 257 each), summed exactly, rounded half to even, saturated to
    // 0..255. The weights must be non-negative floats.
    void (*correlate)(const std::uint8_t* const* a, int na, float w0, const std::uint8_t* const* b,
                      int nb, float w1, int n, std::uint8_t* out);

    // For BGRA pixels: delta = the largest of |a - b| over B, G, R; returns the largest delta.
    int (*change)(const std::uint8_t* a, const std::uint8_t* b, int pixels, std::uint8_t* delta);

    // The edge overlay of BGRA pixels s with their blur b: alpha = min(cap, gain * the largest
    // of |s - b| over B, G, R); out = B, G, R of s with that alpha where alpha > 6, else 0.
    void (*edges)(const std::uint8_t* s, const std::uint8_t* b, int pixels, int cap, int gain,
                  std::uint8_t* out);

    // out = the BGRA streak pixel, or the edge pixel where the streak's alpha is below 6.
    void (*underlay)(const std::uint8_t* streak, const std::uint8_t* edges, int pixels,
                     std::uint8_t* out);

    // match_filter then premultiply of BGRA pixels: t holds, per output channel B, G, R, the
    // float weights of B, G, R and the constant (null: no transform). A pixel of alpha 0 comes
    // out all zero. Sets chunks[(base + x) / 8] to 1 for every pixel x of non-zero alpha and
    // returns whether there was one.
    bool (*finish)(const std::uint8_t* src, int pixels, const double (*t)[4], std::uint8_t* out,
                   std::uint8_t* chunks, int base);

    // Bilinear resize, horizontal step for any scale: output pixel k of `n` reads source pixels
    // offset[k] and offset[k] + 1 of `src` (BGRA, both readable), weighed by the low and the
    // high 16 bits of weights[k], into `out` (int16 BGRA): (p * w0 + q * w1) >> 4 per channel.
    void (*spread_columns)(const std::uint8_t* src, const int* offset, const std::int32_t* weights,
                           int n, std::int16_t* out);

    // The motion streak's pixels: c = min(cover, cap); out = B, G, R of `color` (BGRA) with
    // alpha c where c > 4, else 0.
    void (*streak)(const std::uint8_t* color, const std::uint8_t* cover, int pixels, int cap,
                   std::uint8_t* out);

    // B, G, R of each BGRA pixel, three bytes a pixel.
    void (*drop_alpha)(const std::uint8_t* bgra, int pixels, std::uint8_t* bgr);

    // `edges` of BGRA pixels s with a blur b of three bytes a pixel, then, given a streak (BGRA,
    // or null), `underlay` of the streak over it.
    void (*color_edges)(const std::uint8_t* s, const std::uint8_t* b, const std::uint8_t* streak,
                        int pixels, int cap, int gain, std::uint8_t* out);

    // `correlate` over runs of one row with weights made ready once (prepare_weights for these
    // na and nb): out[k] for every k of each run [begin, end) of `runs`, from a[i][k] and b[i][k].
    // One call covers a row's runs, so the taps' pointers are set once a row.
    void (*correlate_runs)(const std::uint8_t* const* a, int na, const std::uint8_t* const* b,
                           int nb, const CorrelateWeights& w, const RowSpan* runs, int count,
                           std::uint8_t* out);

    // blend_rows into `rows` output rows (at most 8) that read the same two horizontal passes,
    // row r with weights w[r] into out[r], over `count` runs of values of each: every row and
    // run in one call, each pair of loaded values serving every row.
    void (*blend_runs)(const std::int16_t* h0, const std::int16_t* h1, const RowSpan* runs,
                       int count, const std::int16_t (*w)[2], int rows, std::uint8_t* const* out);

    // finish of `count` runs of pixels of one row, each at its own offset in `src` and `out`
    // and as its own base, the transform prepared once. Returns whether any pixel had non-zero
    // alpha.
    bool (*finish_runs)(const std::uint8_t* src, const RowSpan* runs, int count,
                        const double (*t)[4], std::uint8_t* out, std::uint8_t* chunks);

    // change, and the change level of each delta (change_level) into `level`; returns the
    // largest delta.
    int (*change_level)(const std::uint8_t* a, const std::uint8_t* b, int pixels,
                        std::uint8_t* delta, std::uint8_t* level);
    // The largest of each 5 bytes side by side, the window clipped at the row's ends: r[x] is the
    // largest of s[x - 2 .. x + 2] within the w bytes.
    void (*widest5)(const std::uint8_t* s, int w, std::uint8_t* r);
    // k = min(l, m) over n bytes; returns the largest k.
    int (*kept)(const std::uint8_t* l, const std::uint8_t* m, int n, std::uint8_t* k);
    // a = saturate(l - the largest of rows[0 .. 4]) over w bytes; returns the largest a. Given a
    // row of block bits (8 bytes a block, 64 blocks a word), sets them to the blocks holding a
    // non-zero a, every other bit of the row's words off.
    int (*arrived5)(const std::uint8_t* const* rows, const std::uint8_t* l, int w, std::uint8_t* a,
                    std::uint64_t* bits);
    // smooth_column of two neighbouring rows: out0 from rows[0 .. count - 1], out1 from
    // rows[1 .. count], each of the count + 1 rows read once for both.
    void (*smooth_column_pair)(const std::int16_t* const* rows, const int* taps, int count, int n,
                               std::uint8_t* out0, std::uint8_t* out1);
};

// The level of a change: min(255, max(0, (delta - 8) * 9)).
[[nodiscard]] inline std::uint8_t change_level(std::uint8_t delta) {
    // (delta - 8) * 9 reaches 255 from a change of 37; below that it fits a byte.
    const int over = delta > 8 ? delta - 8 : 0;
    return over >= 29 ? 255 : static_cast<std::uint8_t>(over * 9);
}

// A half-open run [begin, end) of a row, in the unit of what takes it: columns, pixels, values
// or bytes.
struct RowSpan {
    int begin = 0;
    int end = 0;
};

// blend_runs and finish_runs as a loop over the runs of a one-run kernel, for the tables that
// have no form of their own.
template <decltype(RowKernels::blend_rows) Blend>
void blend_each_run(const std::int16_t* h0, const std::int16_t* h1, const RowSpan* runs, int count,
                    const std::int16_t (*w)[2], int rows, std::uint8_t* const* out) {
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < count; ++i)
            Blend(h0 + runs[i].begin, h1 + runs[i].begin, w[r][0], w[r][1],
                  runs[i].end - runs[i].begin, out[r] + runs[i].begin);
}

// change_level as a one-row change and then the level of each delta.
template <decltype(RowKernels::change) Change>
int change_then_level(const std::uint8_t* a, const std::uint8_t* b, int pixels, std::uint8_t* delta,
                      std::uint8_t* level) {
    const int most = Change(a, b, pixels, delta);
    for (int x = 0; x < pixels; ++x) level[x] = change_level(delta[x]);
    return most;
}

template <decltype(RowKernels::finish) Finish>
bool finish_each_run(const std::uint8_t* src, const RowSpan* runs, int count, const double (*t)[4],
                     std::uint8_t* out, std::uint8_t* chunks) {
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const int x = runs[i].begin;
        any = Finish(src + x * 4, runs[i].end - x, t, out + x * 4, chunks, x) || any;
    }
    return any;
}

// smooth_column_pair as two calls of a smooth_column, for the tables that have no form of their
// own.
template <decltype(RowKernels::smooth_column) Column>
void smooth_column_each(const std::int16_t* const* rows, const int* taps, int count, int n,
                        std::uint8_t* out0, std::uint8_t* out1) {
    Column(rows, taps, count, n, out0);
    Column(rows + 1, taps, count, n, out1);
}

// Two weights as integers over one power of two: w0 = a / 2^shift, w1 = b / 2^shift. The SIMD
// correlations sum and round in 32-bit integers with it, which is exact.
struct FixedWeights {
    std::int32_t a = 0;
    std::int32_t b = 0;
    int shift = 0;
};
// The form with a and b below 2^26 and a shift of 14 to 43, if the weights (non-negative) have one.
std::optional<FixedWeights> fixed_weights(float w0, float w1);

// A correlation's two weights made ready for its tap counts, so that no call works on them: the
// fixed form where the SIMD sums take it (a group without taps weighs nothing), else none.
struct CorrelateWeights {
    float w0 = 0.0f;
    float w1 = 0.0f;
    std::optional<FixedWeights> fixed;
    // Whether some sums the tap counts can reach give a value exactly halfway between two
    // integers in the fixed form; without such a value rounding half up is rounding half to even.
    bool ties = true;
};
CorrelateWeights prepare_weights(float w0, int na, float w1, int nb);

enum class Isa { Plain, Sse2, Avx2 };

// The kernels of one form; null when this build or processor cannot run it.
const RowKernels* row_kernels(Isa isa);
// The fastest form available here.
const RowKernels& row_kernels();

}  // namespace tintavo::compose::detail
