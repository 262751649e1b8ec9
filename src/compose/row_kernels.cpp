// The plain C++ form of the row kernels, which the SSE2 and AVX2 forms must match, and the
// choice between the forms.
#include "compose/row_kernels.hpp"

#include <opencv2/core.hpp>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace tintavo::compose::detail {

// Each of these is defined beside its own kernels and may return null; row_kernels(Isa) passes
// that null on.
const RowKernels* sse2_row_kernels();
const RowKernels* avx2_row_kernels();

namespace {

// Each product is shifted on its own before the add, as a 16-bit high multiply does; shifting the
// sum instead could change the last bit. For a pixel of 255 that spread_row stored as 32640, b0 =
// b1 = 1024 gives 510 + 510, and (1020 + 2) >> 2 = 255.
void blend_rows(const std::int16_t* h0, const std::int16_t* h1, int b0, int b1, int n,
                std::uint8_t* out) {
    for (int k = 0; k < n; ++k)
        out[k] = static_cast<std::uint8_t>((((b0 * h0[k]) >> 16) + ((b1 * h1[k]) >> 16) + 2) >> 2);
}

// With weight pairs that sum to 2048 the largest result is 255 * 2048 >> 4 = 32640, which still
// fits int16. Larger sums would wrap in the cast.
void spread_row(const std::uint8_t* src, int count, const std::int16_t (*w)[2], int scale,
                std::int16_t* out) {
    for (int i = 0; i < count; ++i, src += 4)
        for (int j = 0; j < scale; ++j, out += 4)
            for (int c = 0; c < 4; ++c)
                out[c] = static_cast<std::int16_t>((src[c] * w[j][0] + src[c + 4] * w[j][1]) >> 4);
}

// Reads radius * stride bytes before and after the row, so the caller must provide that border.
// With taps that sum to 256 in all, a flat 255 gives 65280, stored as 32512.
void smooth_row(const std::uint8_t* s, int stride, int n, const int* taps, int radius,
                std::int16_t* out) {
    for (int k = 0; k < n; ++k) {
        int sum = taps[0] * s[k];
        for (int t = 1; t <= radius; ++t) sum += taps[t] * (s[k - t * stride] + s[k + t * stride]);
        out[k] = static_cast<std::int16_t>(sum - 32768);
    }
}

// Adding 32768 to each value undoes smooth_row's offset, and starting the sum at 32768 rounds to
// nearest. A flat 255 arrives as 65280, and (65280 * 256 + 32768) >> 16 is 255 again.
void smooth_column(const std::int16_t* const* rows, const int* taps, int count, int n,
                   std::uint8_t* out) {
    for (int k = 0; k < n; ++k) {
        std::uint32_t sum = 32768;
        for (int j = 0; j < count; ++j)
            sum += static_cast<std::uint32_t>(taps[j]) *
                   static_cast<std::uint32_t>(rows[j][k] + 32768);
        out[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sum >> 16));
    }
}

// Values begin .. end - 1 of a correlation.
void correlate_between(const std::uint8_t* const* a, int na, float w0, const std::uint8_t* const* b,
                       int nb, float w1, int begin, int end, std::uint8_t* out) {
    // k is a position in the whole row for inputs and output alike, so bytes outside the run stay
    // untouched.
    for (int k = begin; k < end; ++k) {
        int s0 = 0;
        int s1 = 0;
        for (int i = 0; i < na; ++i) s0 += a[i][k];
        for (int i = 0; i < nb; ++i) s1 += b[i][k];
        // Float weights times integer sums are exact in doubles, so is their sum.
        const double v = static_cast<double>(w0) * s0 + static_cast<double>(w1) * s1;
        // The range is tested before cvRound, so a huge value never reaches the int conversion,
        // and a NaN falls through to 0. cvRound takes halves to the even neighbour: 2.5 becomes 2
        // and 3.5 becomes 4.
        out[k] = v >= 255.0 ? 255 : v > 0.0 ? static_cast<std::uint8_t>(cvRound(v)) : 0;
    }
}

void correlate(const std::uint8_t* const* a, int na, float w0, const std::uint8_t* const* b, int nb,
               float w1, int n, std::uint8_t* out) {
    correlate_between(a, na, w0, b, nb, w1, 0, n, out);
}

// Works from the float weights and ignores w.fixed and w.ties; the integer forms have to reproduce
// these bytes.
void correlate_runs(const std::uint8_t* const* a, int na, const std::uint8_t* const* b, int nb,
                    const CorrelateWeights& w, const RowSpan* runs, int count, std::uint8_t* out) {
    for (int r = 0; r < count; ++r)
        correlate_between(a, na, w.w0, b, nb, w.w1, runs[r].begin, runs[r].end, out);
}

int change(const std::uint8_t* a, const std::uint8_t* b, int pixels, std::uint8_t* delta) {
    int best = 0;
    for (int x = 0; x < pixels; ++x, a += 4, b += 4) {
        int m = 0;
        for (int c = 0; c < 3; ++c) m = std::max(m, a[c] > b[c] ? a[c] - b[c] : b[c] - a[c]);
        delta[x] = static_cast<std::uint8_t>(m);
        best = std::max(best, m);
    }
    return best;
}

// One pixel of the edge overlay: the pixel where it stands out of its blur, else clear.
void edge_pixel(const std::uint8_t* s, const std::uint8_t* b, int cap, int gain,
                std::uint8_t* out) {
    int level = 0;
    for (int c = 0; c < 3; ++c) level = std::max(level, s[c] > b[c] ? s[c] - b[c] : b[c] - s[c]);
    // With gain 4 and cap 200, a difference of 3 gives alpha 12 and is shown, while a difference
    // of 1 gives 4 and the whole pixel is cleared, colour included.
    const int alpha = std::min(cap, level * gain);
    const bool shown = alpha > 6;
    out[0] = shown ? s[0] : 0;
    out[1] = shown ? s[1] : 0;
    out[2] = shown ? s[2] : 0;
    out[3] = shown ? static_cast<std::uint8_t>(alpha) : 0;
}

void edges(const std::uint8_t* s, const std::uint8_t* b, int pixels, int cap, int gain,
           std::uint8_t* out) {
    for (int x = 0; x < pixels; ++x, s += 4, b += 4, out += 4) edge_pixel(s, b, cap, gain, out);
}

void underlay(const std::uint8_t* streak, const std::uint8_t* edges, int pixels,
              std::uint8_t* out) {
    for (int x = 0; x < pixels; ++x) {
        // The test is on the streak's alpha byte. streak() can write an alpha of 5, and such a
        // pixel gives way to the edge here.
        const std::uint8_t* from = streak[x * 4 + 3] < 6 ? edges + x * 4 : streak + x * 4;
        for (int c = 0; c < 4; ++c) out[x * 4 + c] = from[c];
    }
}

// Gives c * a / 255 rounded to nearest without a division. For c = 200 and a = 128, t is 25728,
// and (25728 + 100) >> 8 = 100.
std::uint8_t premultiplied(unsigned c, unsigned a) {
    const unsigned t = c * a + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

std::uint8_t transformed(const double* t, const std::uint8_t* px) {
    const double v = t[0] * px[0] + t[1] * px[1] + t[2] * px[2] + t[3];
    return v >= 255.0 ? 255 : v > 0.0 ? static_cast<std::uint8_t>(cvRound(v)) : 0;
}

bool finish(const std::uint8_t* src, int pixels, const double (*t)[4], std::uint8_t* out,
            std::uint8_t* chunks, int base) {
    bool any = false;
    for (int x = 0; x < pixels; ++x, src += 4, out += 4) {
        const unsigned a = src[3];
        // A clear pixel leaves its chunk flag as it was. Flags are set here and never reset, so
        // the caller must zero them before the first run of a row.
        if (a == 0) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        std::uint8_t color[3];
        // The transform works on straight colour, so it has to come before the multiplication by
        // alpha.
        for (int c = 0; c < 3; ++c) color[c] = t ? transformed(t[c], src) : src[c];
        for (int c = 0; c < 3; ++c) out[c] = premultiplied(color[c], a);
        out[3] = static_cast<std::uint8_t>(a);
        // Chunks are counted from the row's column 0, not from the run's start: with base 13,
        // pixels 0 to 2 fall in chunk 1 and pixel 3 in chunk 2.
        chunks[(base + x) / 8] = 1;
        any = true;
    }
    return any;
}

void spread_columns(const std::uint8_t* src, const int* offset, const std::int32_t* weights, int n,
                    std::int16_t* out) {
    for (int k = 0; k < n; ++k, out += 4) {
        const std::uint8_t* p = src + offset[k] * 4;
        // Both halves are read back as signed 16-bit weights. For 0x02000600 they are 1536 and
        // 512, so channels 100 and 200 give (153600 + 102400) >> 4 = 16000.
        const int w0 = static_cast<std::int16_t>(weights[k] & 0xFFFF);
        const int w1 = static_cast<std::int16_t>(static_cast<std::uint32_t>(weights[k]) >> 16);
        for (int c = 0; c < 4; ++c)
            out[c] = static_cast<std::int16_t>((p[c] * w0 + p[c + 4] * w1) >> 4);
    }
}

void streak(const std::uint8_t* color, const std::uint8_t* cover, int pixels, int cap,
            std::uint8_t* out) {
    for (int x = 0; x < pixels; ++x, color += 4, out += 4) {
        // The cap applies before the threshold, so a cap of 4 or less clears the whole row.
        const int c = std::min<int>(cover[x], cap);
        const bool shown = c > 4;
        out[0] = shown ? color[0] : 0;
        out[1] = shown ? color[1] : 0;
        out[2] = shown ? color[2] : 0;
        out[3] = shown ? static_cast<std::uint8_t>(c) : 0;
    }
}

void drop_alpha(const std::uint8_t* bgra, int pixels, std::uint8_t* bgr) {
    for (int x = 0; x < pixels; ++x, bgra += 4, bgr += 3) {
        bgr[0] = bgra[0];
        bgr[1] = bgra[1];
        bgr[2] = bgra[2];
    }
}

void color_edges(const std::uint8_t* s, const std::uint8_t* b, const std::uint8_t* streak,
                 int pixels, int cap, int gain, std::uint8_t* out) {
    for (int x = 0; x < pixels; ++x, s += 4, b += 3, out += 4) {
        // Uses the same limit of 6 as underlay, so the result matches edges followed by underlay
        // without computing edges that the streak hides.
        if (streak && streak[x * 4 + 3] >= 6) {
            for (int c = 0; c < 4; ++c) out[c] = streak[x * 4 + c];
            continue;
        }
        edge_pixel(s, b, cap, gain, out);
    }
}

// r must not overlap s: a later window reads up to two bytes to its left again, and they must
// still hold the input.
void widest5(const std::uint8_t* s, int w, std::uint8_t* r) {
    for (int x = 0; x < w; ++x) {
        std::uint8_t m = 0;
        for (int k = std::max(0, x - 2); k <= std::min(w - 1, x + 2); ++k) m = std::max(m, s[k]);
        r[x] = m;
    }
}

int kept(const std::uint8_t* l, const std::uint8_t* m, int n, std::uint8_t* k) {
    std::uint8_t most = 0;
    for (int x = 0; x < n; ++x) {
        k[x] = std::min(l[x], m[x]);
        most = std::max(most, k[x]);
    }
    return most;
}

int arrived5(const std::uint8_t* const* rows, const std::uint8_t* l, int w, std::uint8_t* a,
             std::uint64_t* bits) {
    std::uint8_t most = 0;
    // One word covers 512 bytes, and the count rounds up: a row of 600 bytes clears two words.
    if (bits) std::fill(bits, bits + (w + 8 * 64 - 1) / (8 * 64), 0);
    for (int x = 0; x < w; ++x) {
        const std::uint8_t old =
            std::max(std::max(std::max(rows[0][x], rows[1][x]), std::max(rows[2][x], rows[3][x])),
                     rows[4][x]);
        // Raising l to at least old first makes the difference stop at zero: l = 50 against old =
        // 80 gives 0, not a wrapped byte.
        a[x] = static_cast<std::uint8_t>(std::max(l[x], old) - old);
        most = std::max(most, a[x]);
        // Byte 520 lies in block 65, which is bit 1 of word 1.
        if (bits && a[x]) bits[x / (8 * 64)] |= std::uint64_t{1} << (x / 8 % 64);
    }
    return most;
}

// The entries are positional and must follow the member order of RowKernels. change and kept have
// the same type, so swapping those two would still compile.
const RowKernels PLAIN{"plain",
                       blend_rows,
                       spread_row,
                       smooth_row,
                       smooth_column,
                       correlate,
                       change,
                       edges,
                       underlay,
                       finish,
                       spread_columns,
                       streak,
                       drop_alpha,
                       color_edges,
                       correlate_runs,
                       blend_each_run<blend_rows>,
                       finish_each_run<finish>,
                       change_then_level<change>,
                       widest5,
                       kept,
                       arrived5,
                       smooth_column_each<smooth_column>};

}  // namespace

// Brings both weights to one power of two, then doubles them until the shift is at least 14. For
// 0.75 and 0.5 the odd forms are 3 * 2^-2 and 1 * 2^-1, which become 3 and 2 at shift 2, then
// 12288 and 8192 at shift 14.
std::optional<FixedWeights> fixed_weights(float w0, float w1) {
    // Each weight as an odd integer m times 2^e (m = 0 for a zero weight).
    const float w[2] = {w0, w1};
    std::int64_t m[2] = {0, 0};
    int e[2] = {0, 0};
    int low = INT_MAX;
    for (int i = 0; i < 2; ++i) {
        if (!std::isfinite(w[i]) || !(w[i] >= 0.0f)) return std::nullopt;
        if (w[i] == 0.0f) continue;
        int exponent = 0;
        const float fraction = std::frexp(w[i], &exponent);
        // A float's significand has 24 bits, so this is an exact integer.
        m[i] = static_cast<std::int64_t>(std::ldexp(fraction, 24));
        e[i] = exponent - 24;
        while ((m[i] & 1) == 0) {
            m[i] >>= 1;
            ++e[i];
        }
        low = std::min(low, e[i]);
    }
    // Both weights are zero, so any shift would do; 14 is the smallest in the accepted range.
    if (low == INT_MAX) return FixedWeights{0, 0, 14};
    std::int64_t scaled[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (m[i] == 0) continue;
        // The larger exponent's m is at least 1, so a gap above 26 would break the 2^26 limit
        // anyway. Leaving here also keeps the shift below inside 64 bits.
        if (e[i] - low > 26) return std::nullopt;
        scaled[i] = m[i] << (e[i] - low);
    }
    int shift = -low;
    constexpr std::int64_t LIMIT = std::int64_t{1} << 26;
    while (shift < 14 && 2 * std::max(scaled[0], scaled[1]) < LIMIT) {
        scaled[0] *= 2;
        scaled[1] *= 2;
        ++shift;
    }
    // Large weights run into the limit before the shift reaches 14: 4096 stops at 2^25 with shift
    // 13 and has no fixed form. Very small ones can need a shift above 43.
    if (scaled[0] >= LIMIT || scaled[1] >= LIMIT || shift < 14 || shift > 43) return std::nullopt;
    return FixedWeights{static_cast<std::int32_t>(scaled[0]), static_cast<std::int32_t>(scaled[1]),
                        shift};
}

namespace {

// Whether a * s0 + b * s1 = 2^(shift-1) modulo 2^shift (a value halfway between two integers) for
// some s0 <= most0 and s1 <= most1. For each sum of the shorter range the other sum's solutions
// of the linear congruence are one residue modulo 2^(shift - z), z the trailing zero bits of its
// weight, so its least solution decides.
bool reaches_tie(const FixedWeights& f, int most0, int most1) {
    // Walks the group with the smaller range, so the loop takes the fewer steps; the other group's
    // sum is solved for.
    const bool swap = most0 > most1;
    const std::uint64_t walked = static_cast<std::uint64_t>(swap ? f.b : f.a);
    const std::uint64_t solved = static_cast<std::uint64_t>(swap ? f.a : f.b);
    const int walked_most = swap ? most1 : most0;
    const int solved_most = swap ? most0 : most1;
    const int k = f.shift;
    const std::uint64_t modulus_mask = (std::uint64_t{1} << k) - 1;
    const std::uint64_t half = std::uint64_t{1} << (k - 1);
    // With no weight on it the other sum changes nothing; else solved = 2^zeros * odd.
    const int zeros = solved == 0 ? k : std::min(k, std::countr_zero(solved));
    const std::uint64_t odd = solved >> zeros;
    // The inverse of an odd number modulo 2^64 by Newton's iteration: each step doubles the bits
    // that are right, and odd * odd = 1 modulo 8 gives three to start.
    std::uint64_t inverse = odd;
    // Five doublings take 3 correct bits to 96, past the 64 needed. The products wrap modulo 2^64
    // on purpose.
    for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
    const std::uint64_t low_mask = (std::uint64_t{1} << zeros) - 1;
    // If zeros equals k this mask is 0 and least becomes 0: the solved group then cannot affect
    // the remainder.
    const std::uint64_t residue_mask = (std::uint64_t{1} << (k - zeros)) - 1;
    for (int s = 0; s <= walked_most; ++s) {
        // The subtraction may wrap below zero; masking still gives the right remainder because 2^k
        // divides 2^64.
        const std::uint64_t rest = (half - walked * static_cast<std::uint64_t>(s)) & modulus_mask;
        // The solved weight contributes multiples of 2^zeros, so a remainder with lower bits set
        // has no solution. Weights of 0.5 and 0.5 (8192 each, shift 14) tie at sums 0 and 1, while
        // weights of 1 and 1 stop here for every s.
        if ((rest & low_mask) != 0) continue;
        const std::uint64_t least = ((rest >> zeros) * inverse) & residue_mask;
        if (least <= static_cast<std::uint64_t>(solved_most)) return true;
    }
    return false;
}

}  // namespace

// 128 taps reach 128 * 255 = 32640, which stays below 2^15, while 129 could reach 32895. Beyond
// that no fixed form is made and ties keeps its default of true. The result belongs to these tap
// counts and must be prepared again if they change.
CorrelateWeights prepare_weights(float w0, int na, float w1, int nb) {
    // The fixed form's multiply-adds take sums below 2^15.
    CorrelateWeights w{w0, w1,
                       na <= 128 && nb <= 128
                           ? fixed_weights(na > 0 ? w0 : 0.0f, nb > 0 ? w1 : 0.0f)
                           : std::nullopt};
    if (w.fixed) w.ties = reaches_tie(*w.fixed, std::max(na, 0) * 255, std::max(nb, 0) * 255);
    return w;
}

const RowKernels* row_kernels(Isa isa) {
    switch (isa) {
        case Isa::Plain:
            return &PLAIN;
        case Isa::Sse2:
            return sse2_row_kernels();
        case Isa::Avx2:
            return avx2_row_kernels();
    }
    // Reached for a value outside the enumerators.
    return nullptr;
}

// The choice is made on the first call and kept; initialising a local static is thread-safe. Forms
// are tried fastest first, and PLAIN is the fallback, so the pointer is never null.
const RowKernels& row_kernels() {
    static const RowKernels* best = [] {
        for (const Isa isa : {Isa::Avx2, Isa::Sse2})
            if (const RowKernels* k = row_kernels(isa)) return k;
        return &PLAIN;
    }();
    return *best;
}

}  // namespace tintavo::compose::detail
