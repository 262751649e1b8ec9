// The AVX2 form of the row kernels, compiled for AVX2 function by function so that the rest of
// the program still runs on any x86-64 processor; used only where the processor has AVX2.
#include "compose/row_kernels.hpp"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(_M_X64))
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#define TINTAVO_AVX2 __attribute__((target("avx2")))
#define TINTAVO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace tintavo::compose::detail {

const RowKernels* sse2_row_kernels();

namespace {

const RowKernels* plain() { return row_kernels(Isa::Plain); }

TINTAVO_AVX2_INLINE __m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
TINTAVO_AVX2_INLINE void store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
TINTAVO_AVX2_INLINE __m256i widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TINTAVO_AVX2_INLINE void blend16(const std::int16_t* h0, const std::int16_t* h1, __m256i w0,
                                 __m256i w1, std::uint8_t* out) {
    const __m256i v =
        _mm256_add_epi16(_mm256_mulhi_epi16(load(h0), w0), _mm256_mulhi_epi16(load(h1), w1));
    const __m256i words = _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(2)), 2);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}

TINTAVO_AVX2 void blend_rows(const std::int16_t* h0, const std::int16_t* h1, int b0, int b1, int n,
                             std::uint8_t* out) {
    const __m256i w0 = _mm256_set1_epi16(static_cast<short>(b0));
    const __m256i w1 = _mm256_set1_epi16(static_cast<short>(b1));
    const __m256i two = _mm256_set1_epi16(2);
    int k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i lo = _mm256_add_epi16(_mm256_mulhi_epi16(load(h0 + k), w0),
                                            _mm256_mulhi_epi16(load(h1 + k), w1));
        const __m256i hi = _mm256_add_epi16(_mm256_mulhi_epi16(load(h0 + k + 16), w0),
                                            _mm256_mulhi_epi16(load(h1 + k + 16), w1));
        const __m256i bytes = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(lo, two), 2),
                                                  _mm256_srai_epi16(_mm256_add_epi16(hi, two), 2));
        store(out + k, _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    if (k + 16 <= n) {
        blend16(h0 + k, h1 + k, w0, w1, out + k);
        k += 16;
    }
    // Each value depends on its own inputs alone, so a last step may overlap the one before.
    if (k < n && n >= 16)
        blend16(h0 + n - 16, h1 + n - 16, w0, w1, out + n - 16);
    else if (k < n)
        plain()->blend_rows(h0 + k, h1 + k, b0, b1, n - k, out + k);
}

// Pixel i and i + 1 as 16-bit values, channel by channel: [p0 q0 p1 q1 p2 q2 p3 q3].
TINTAVO_AVX2_INLINE __m128i pair_of(const std::uint8_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, _mm_srli_si128(v, 4)), _mm_setzero_si128());
}

// A step of spread_row over four source pixels at a whole-number scale S makes 4 * S output
// pixels, four to each of S full-width stores. Store k's words come from one pack of two
// multiply-adds, a with output pixels 4k (low lane) and 4k + 2 (high lane), b with 4k + 1 and
// 4k + 3; each of them reads source pixels that lie in one of the step's two 16-byte loads
// (pixels 0 .. 3 or 1 .. 4) put in both lanes, so one in-lane byte shuffle pairs them as the
// multiply-add takes them.
struct SpreadStep {
    std::uint8_t from[8];          // per store: the load (0 or 1) its pixels come from
    std::uint8_t shuffle[16][32];  // per store and multiply-add (a, b): pixel pairs, 0x80 is zero
    std::int32_t column[16][8];    // per store and multiply-add: the weights' j < S per dword
    std::int32_t present[8];       // all ones for the dwords j < S of the weights
};

constexpr SpreadStep spread_step(int scale) {
    SpreadStep step{};
    for (int k = 0; k < scale; ++k) {
        const int from = ((4 * k + 3) / scale + 1 > 3) ? 1 : 0;
        step.from[k] = static_cast<std::uint8_t>(from);
        for (int half = 0; half < 2; ++half)
            for (int lane = 0; lane < 2; ++lane) {
                const int o = 4 * k + 2 * lane + half;
                const int pixel = o / scale - from;
                for (int c = 0; c < 4; ++c) step.column[2 * k + half][lane * 4 + c] = o % scale;
                for (int c = 0; c < 4; ++c) {
                    std::uint8_t* b = step.shuffle[2 * k + half] + lane * 16 + c * 4;
                    b[0] = static_cast<std::uint8_t>(pixel * 4 + c);
                    b[1] = 0x80;
                    b[2] = static_cast<std::uint8_t>(pixel * 4 + 4 + c);
                    b[3] = 0x80;
                }
            }
    }
    for (int j = 0; j < scale; ++j) step.present[j] = -1;
    return step;
}

template <int Scale>
TINTAVO_AVX2_INLINE void spread_four(const std::uint8_t* src, const __m256i* shuffle,
                                     const __m256i* weight, std::int16_t* out) {
    static constexpr SpreadStep STEP = spread_step(Scale);
    const __m256i from[2] = {
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4)))};
#pragma GCC unroll 8
    for (int k = 0; k < Scale; ++k) {
        const __m256i v = from[STEP.from[k]];
        const __m256i a = _mm256_srai_epi32(
            _mm256_madd_epi16(_mm256_shuffle_epi8(v, shuffle[2 * k]), weight[2 * k]), 4);
        const __m256i b = _mm256_srai_epi32(
            _mm256_madd_epi16(_mm256_shuffle_epi8(v, shuffle[2 * k + 1]), weight[2 * k + 1]), 4);
        store(out + k * 16, _mm256_packs_epi32(a, b));
    }
}

// spread_row of at least four source pixels.
template <int Scale>
TINTAVO_AVX2 void spread_fours(const std::uint8_t* src, int count, const std::int16_t (*w)[2],
                               std::int16_t* out) {
    static constexpr SpreadStep STEP = spread_step(Scale);
    // Each w[j] is the dword a multiply-add takes (w[j][0] in its low half); only those of
    // j < S are read.
    const __m256i all = _mm256_maskload_epi32(reinterpret_cast<const int*>(w), load(STEP.present));
    __m256i shuffle[2 * Scale];
    __m256i weight[2 * Scale];
    for (int m = 0; m < 2 * Scale; ++m) {
        shuffle[m] = load(STEP.shuffle[m]);
        weight[m] = _mm256_permutevar8x32_epi32(all, load(STEP.column[m]));
    }
    int i = 0;
    for (; i + 4 <= count; i += 4)
        spread_four<Scale>(src + i * 4, shuffle, weight, out + i * Scale * 4);
    // The last pixels as a step that ends with the row: each output depends on its own two
    // source pixels alone, so those it shares with the step before come out the same again.
    if (i < count) {
        i = count - 4;
        spread_four<Scale>(src + i * 4, shuffle, weight, out + i * Scale * 4);
    }
}

TINTAVO_AVX2 void spread_row(const std::uint8_t* src, int count, const std::int16_t (*w)[2],
                             int scale, std::int16_t* out) {
    if (scale > 8) return plain()->spread_row(src, count, w, scale, out);
    if (count >= 4 && scale >= 2) {
        switch (scale) {
            case 2:
                return spread_fours<2>(src, count, w, out);
            case 3:
                return spread_fours<3>(src, count, w, out);
            case 4:
                return spread_fours<4>(src, count, w, out);
            case 5:
                return spread_fours<5>(src, count, w, out);
            case 6:
                return spread_fours<6>(src, count, w, out);
            case 7:
                return spread_fours<7>(src, count, w, out);
            default:
                return spread_fours<8>(src, count, w, out);
        }
    }
    // Fewer than four source pixels: two a step, one in each 128-bit lane.
    __m256i weights[8];
    for (int j = 0; j < scale; ++j)
        weights[j] = _mm256_set1_epi32(static_cast<int>(
            (static_cast<std::uint32_t>(w[j][1]) << 16) | static_cast<std::uint16_t>(w[j][0])));
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(pair_of(src + i * 4)),
                                                  pair_of(src + i * 4 + 4), 1);
        std::int16_t* first = out + static_cast<std::ptrdiff_t>(i) * scale * 4;
        std::int16_t* second = first + scale * 4;
        int j = 0;
        for (; j + 2 <= scale; j += 2) {
            const __m256i words =
                _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(v, weights[j]), 4),
                                   _mm256_srai_epi32(_mm256_madd_epi16(v, weights[j + 1]), 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + j * 4),
                             _mm256_castsi256_si128(words));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(second + j * 4),
                             _mm256_extracti128_si256(words, 1));
        }
        if (j < scale) {
            const __m256i r = _mm256_srai_epi32(_mm256_madd_epi16(v, weights[j]), 4);
            const __m256i words = _mm256_packs_epi32(r, r);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(first + j * 4),
                             _mm256_castsi256_si128(words));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(second + j * 4),
                             _mm256_extracti128_si256(words, 1));
        }
    }
    if (i < count)
        sse2_row_kernels()->spread_row(src + i * 4, count - i, w, scale, out + i * scale * 4);
}

template <int Radius>
TINTAVO_AVX2 int smooth_rows(const std::uint8_t* s, int stride, int n, const int* taps,
                             std::int16_t* out) {
    __m256i t[Radius + 1];
    for (int r = 0; r <= Radius; ++r) t[r] = _mm256_set1_epi16(static_cast<short>(taps[r]));
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i sum = _mm256_mullo_epi16(widen(s + k), t[0]);
        for (int r = 1; r <= Radius; ++r)
            sum = _mm256_add_epi16(
                sum,
                _mm256_mullo_epi16(
                    _mm256_add_epi16(widen(s + k - r * stride), widen(s + k + r * stride)), t[r]));
        store(out + k, _mm256_xor_si256(sum, bias));
    }
    return k;
}

// smooth_rows for a radius of 1 to 4; 0 (nothing done) for any other.
TINTAVO_AVX2 int smooth_rows_of(int radius, const std::uint8_t* s, int stride, int n,
                                const int* taps, std::int16_t* out) {
    switch (radius) {
        case 1:
            return smooth_rows<1>(s, stride, n, taps, out);
        case 2:
            return smooth_rows<2>(s, stride, n, taps, out);
        case 3:
            return smooth_rows<3>(s, stride, n, taps, out);
        case 4:
            return smooth_rows<4>(s, stride, n, taps, out);
        default:
            return 0;
    }
}

// smooth_rows 32 values a step, each pair of outer taps one multiply-add of the bytes side by
// side: t * s[k - d] + t * s[k + d] is at most 2 * 64 * 255 for a tap up to 64, so the add
// never saturates, and the 16-bit sums wrap exactly as the plain form's do.
template <int Radius>
TINTAVO_AVX2 int smooth_rows_paired(const std::uint8_t* s, int stride, int n, const int* taps,
                                    std::int16_t* out) {
    const __m256i centre = _mm256_set1_epi16(static_cast<short>(taps[0]));
    __m256i t[Radius + 1];
    for (int r = 1; r <= Radius; ++r) t[r] = _mm256_set1_epi16(static_cast<short>(taps[r] * 0x101));
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i zero = _mm256_setzero_si256();
    int k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i c = load(s + k);
        __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), centre);
        __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), centre);
        for (int r = 1; r <= Radius; ++r) {
            const __m256i a = load(s + k - r * stride);
            const __m256i b = load(s + k + r * stride);
            lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), t[r]));
            hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), t[r]));
        }
        // Unpacking works within 128-bit lanes: lo holds values 0-7 and 16-23, hi 8-15 and 24-31.
        lo = _mm256_xor_si256(lo, bias);
        hi = _mm256_xor_si256(hi, bias);
        store(out + k, _mm256_permute2x128_si256(lo, hi, 0x20));
        store(out + k + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return k;
}

// smooth_rows_paired for a radius of 1 to 4 whose outer taps are 0 to 64; 0 (nothing done) for
// any other.
TINTAVO_AVX2 int smooth_rows_paired_of(int radius, const std::uint8_t* s, int stride, int n,
                                       const int* taps, std::int16_t* out) {
    for (int r = 1; r <= radius; ++r)
        if (taps[r] < 0 || taps[r] > 64) return 0;
    switch (radius) {
        case 1:
            return smooth_rows_paired<1>(s, stride, n, taps, out);
        case 2:
            return smooth_rows_paired<2>(s, stride, n, taps, out);
        case 3:
            return smooth_rows_paired<3>(s, stride, n, taps, out);
        case 4:
            return smooth_rows_paired<4>(s, stride, n, taps, out);
        default:
            return 0;
    }
}

TINTAVO_AVX2 void smooth_row(const std::uint8_t* s, int stride, int n, const int* taps, int radius,
                             std::int16_t* out) {
    if (n >= 32) {
        const int paired = smooth_rows_paired_of(radius, s, stride, n, taps, out);
        // Each value depends on its own inputs alone, so a last step may overlap the one before.
        if (paired > 0) {
            if (paired < n)
                smooth_rows_paired_of(radius, s + n - 32, stride, 32, taps, out + n - 32);
            return;
        }
    }
    const int k = smooth_rows_of(radius, s, stride, n, taps, out);
    // Each value depends on its own inputs alone, so a last step may overlap the one before.
    if (k > 0 && k < n) {
        const int last = n - 16;
        smooth_rows_of(radius, s + last, stride, 16, taps, out + last);
        return;
    }
    if (k < n) sse2_row_kernels()->smooth_row(s + k, stride, n - k, taps, radius, out + k);
}

// With the number of row pairs known at compile time the pointers and weights stay in registers.
// An odd count's last row pairs with `fill`, a constant row whose weight carries the bias, so
// that no separate add of the bias is needed; an even count adds `bias`.
template <int Pairs, bool Odd>
TINTAVO_AVX2 int smooth_columns(const std::int16_t* const* rows, const __m256i* pair, __m256i fill,
                                __m256i bias, int n, std::uint8_t* out) {
    const std::int16_t* r[2 * Pairs];
    for (int j = 0; j < 2 * Pairs; ++j) r[j] = Odd && j == 2 * Pairs - 1 ? nullptr : rows[j];
    const __m256i zero = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i lo = Odd ? zero : bias;
        __m256i hi = lo;
        for (int j = 0; j < Pairs; ++j) {
            const __m256i a = load(r[2 * j] + k);
            const __m256i b = Odd && j == Pairs - 1 ? fill : load(r[2 * j + 1] + k);
            const __m256i l = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair[j]);
            const __m256i h = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair[j]);
            lo = Odd && j == 0 ? l : _mm256_add_epi32(lo, l);
            hi = Odd && j == 0 ? h : _mm256_add_epi32(hi, h);
        }
        // Unpacking and packing both work within 128-bit lanes, so the words come back in order.
        const __m256i words =
            _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, zero), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(bytes));
    }
    return k;
}

// smooth_columns for 1 to 9 rows.
TINTAVO_AVX2 int smooth_columns_of(int count, const std::int16_t* const* rows, const __m256i* pair,
                                   __m256i fill, __m256i bias, int n, std::uint8_t* out) {
    switch (count) {
        case 1:
            return smooth_columns<1, true>(rows, pair, fill, bias, n, out);
        case 2:
            return smooth_columns<1, false>(rows, pair, fill, bias, n, out);
        case 3:
            return smooth_columns<2, true>(rows, pair, fill, bias, n, out);
        case 4:
            return smooth_columns<2, false>(rows, pair, fill, bias, n, out);
        case 5:
            return smooth_columns<3, true>(rows, pair, fill, bias, n, out);
        case 6:
            return smooth_columns<3, false>(rows, pair, fill, bias, n, out);
        case 7:
            return smooth_columns<4, true>(rows, pair, fill, bias, n, out);
        case 8:
            return smooth_columns<4, false>(rows, pair, fill, bias, n, out);
        default:
            return smooth_columns<5, true>(rows, pair, fill, bias, n, out);
    }
}

// The pair weights, fill and bias of smooth_columns for these taps; false where they do not fit.
TINTAVO_AVX2_INLINE bool column_weights(const int* taps, int count, __m256i* pair, __m256i& fill,
                                        __m256i& bias) {
    if (count > 9) return false;
    int total = 0;
    for (int j = 0; j < count; ++j) total += taps[j];
    // The bias, 32768 * (total + 1), as the weight of a row of 16384s: within 16 bits for any
    // blur's taps (they sum to 256).
    const int carried = 2 * (total + 1);
    if (count % 2 != 0 && (carried < 0 || carried > 32767)) return false;
    for (int j = 0; j < count; j += 2) {
        const int a = taps[j];
        const int b = j + 1 < count ? taps[j + 1] : carried;
        pair[j / 2] = _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(b) << 16) |
                                                         static_cast<std::uint16_t>(a)));
    }
    fill = _mm256_set1_epi16(16384);
    bias = _mm256_set1_epi32(32768 * total + 32768);
    return true;
}

// smooth_columns for the two rows of smooth_column_pair, each loaded row serving both: out0 sums
// rows 0 .. 2 * Pairs - 1 (the last one `fill` for an odd count), out1 the same shifted by one.
template <int Pairs, bool Odd>
TINTAVO_AVX2 int smooth_column_pairs(const std::int16_t* const* rows, const __m256i* pair,
                                     __m256i fill, __m256i bias, int n, std::uint8_t* out0,
                                     std::uint8_t* out1) {
    constexpr int ROWS = 2 * Pairs + (Odd ? 0 : 1);  // the count + 1 rows read
    const std::int16_t* r[ROWS];
    for (int j = 0; j < ROWS; ++j) r[j] = rows[j];
    const __m256i zero = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i v[ROWS + 1];
        for (int j = 0; j < ROWS; ++j) v[j] = load(r[j] + k);
        v[ROWS] = fill;
        __m256i words[2];
        for (int o = 0; o < 2; ++o) {
            __m256i lo = Odd ? zero : bias;
            __m256i hi = lo;
            for (int j = 0; j < Pairs; ++j) {
                const __m256i a = v[o + 2 * j];
                const __m256i b = Odd && j == Pairs - 1 ? fill : v[o + 2 * j + 1];
                const __m256i l = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair[j]);
                const __m256i h = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair[j]);
                lo = Odd && j == 0 ? l : _mm256_add_epi32(lo, l);
                hi = Odd && j == 0 ? h : _mm256_add_epi32(hi, h);
            }
            words[o] = _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
        }
        // Both rows' bytes in one pack: out0's in the low half, out1's in the high half.
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(words[0], words[1]), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + k), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + k), _mm256_extracti128_si256(bytes, 1));
    }
    return k;
}

// smooth_column_pairs for 1 to 9 rows a sum; 0 (nothing done) for any other.
TINTAVO_AVX2 int smooth_column_pairs_of(int count, const std::int16_t* const* rows,
                                        const __m256i* pair, __m256i fill, __m256i bias, int n,
                                        std::uint8_t* out0, std::uint8_t* out1) {
    switch (count) {
        case 1:
            return smooth_column_pairs<1, true>(rows, pair, fill, bias, n, out0, out1);
        case 2:
            return smooth_column_pairs<1, false>(rows, pair, fill, bias, n, out0, out1);
        case 3:
            return smooth_column_pairs<2, true>(rows, pair, fill, bias, n, out0, out1);
        case 4:
            return smooth_column_pairs<2, false>(rows, pair, fill, bias, n, out0, out1);
        case 5:
            return smooth_column_pairs<3, true>(rows, pair, fill, bias, n, out0, out1);
        case 6:
            return smooth_column_pairs<3, false>(rows, pair, fill, bias, n, out0, out1);
        case 7:
            return smooth_column_pairs<4, true>(rows, pair, fill, bias, n, out0, out1);
        case 8:
            return smooth_column_pairs<4, false>(rows, pair, fill, bias, n, out0, out1);
        case 9:
            return smooth_column_pairs<5, true>(rows, pair, fill, bias, n, out0, out1);
        default:
            return 0;
    }
}

TINTAVO_AVX2 void smooth_column(const std::int16_t* const* rows, const int* taps, int count, int n,
                                std::uint8_t* out) {
    if (count > 9) return plain()->smooth_column(rows, taps, count, n, out);
    int total = 0;
    for (int j = 0; j < count; ++j) total += taps[j];
    // The bias, 32768 * (total + 1), as the weight of a row of 16384s: within 16 bits for any
    // blur's taps (they sum to 256).
    const int carried = 2 * (total + 1);
    if (count % 2 != 0 && (carried < 0 || carried > 32767))
        return plain()->smooth_column(rows, taps, count, n, out);
    __m256i pair[5];
    for (int j = 0; j < count; j += 2) {
        const int a = taps[j];
        const int b = j + 1 < count ? taps[j + 1] : carried;
        pair[j / 2] = _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(b) << 16) |
                                                         static_cast<std::uint16_t>(a)));
    }
    const __m256i fill = _mm256_set1_epi16(16384);
    const __m256i bias = _mm256_set1_epi32(32768 * total + 32768);
    const int k = smooth_columns_of(count, rows, pair, fill, bias, n, out);
    if (k < n) {
        // Each value depends on its own inputs alone, so a last step may overlap the one before.
        const int from = n >= 16 ? n - 16 : k;
        const std::int16_t* tail[9];
        for (int j = 0; j < count; ++j) tail[j] = rows[j] + from;
        if (n < 16) return plain()->smooth_column(tail, taps, count, n - k, out + k);
        smooth_columns_of(count, tail, pair, fill, bias, 16, out + from);
    }
}

TINTAVO_AVX2 void smooth_column_pair(const std::int16_t* const* rows, const int* taps, int count,
                                     int n, std::uint8_t* out0, std::uint8_t* out1) {
    __m256i fill = _mm256_setzero_si256();
    __m256i bias = fill;
    // Zeroed a register at a time: as one 160-byte fill it costs a short run more than its pass.
    __m256i pair[5] = {fill, fill, fill, fill, fill};
    if (n < 16 || !column_weights(taps, count, pair, fill, bias))
        return smooth_column_each<smooth_column>(rows, taps, count, n, out0, out1);
    const int k = smooth_column_pairs_of(count, rows, pair, fill, bias, n, out0, out1);
    if (k < n) {
        // Each value depends on its own inputs alone, so a last step may overlap the one before.
        const std::int16_t* tail[10];
        for (int j = 0; j <= count; ++j) tail[j] = rows[j] + n - 16;
        smooth_column_pairs_of(count, tail, pair, fill, bias, 16, out0 + n - 16, out1 + n - 16);
    }
}

// Four of the values w0 * s0 + w1 * s1 in doubles: the products of a float weight and a sum of
// at most 17 bits, and their sum, are exact there, as in the plain form.
TINTAVO_AVX2_INLINE __m128i exact4(__m128i s0, __m128i s1, __m256d f0, __m256d f1) {
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(s0), f0),
                                    _mm256_mul_pd(_mm256_cvtepi32_pd(s1), f1));
    // Rounds half to even, as cvRound does; the sums are never negative.
    return _mm256_cvtpd_epi32(v);
}

// Rounds 16 values in doubles; for weights without a fixed form.
struct DoubleRounding {
    __m256d f0;
    __m256d f1;

    TINTAVO_AVX2_INLINE void operator()(__m256i s0, __m256i s1, std::uint8_t* out) const {
        const __m256i a_lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s0));
        const __m256i a_hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(s0, 1));
        const __m256i b_lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s1));
        const __m256i b_hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(s1, 1));
        const __m128i r0 =
            exact4(_mm256_castsi256_si128(a_lo), _mm256_castsi256_si128(b_lo), f0, f1);
        const __m128i r1 =
            exact4(_mm256_extracti128_si256(a_lo, 1), _mm256_extracti128_si256(b_lo, 1), f0, f1);
        const __m128i r2 =
            exact4(_mm256_castsi256_si128(a_hi), _mm256_castsi256_si128(b_hi), f0, f1);
        const __m128i r3 =
            exact4(_mm256_extracti128_si256(a_hi, 1), _mm256_extracti128_si256(b_hi, 1), f0, f1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3)));
    }
};

// Rounds 16 values in 32-bit integers, exactly. With w0 = a / 2^K and w1 = b / 2^K (a, b below
// 2^26, K = 14 .. 43) a value is t / 2^K, t = a * s0 + b * s1. Split at bit 13 (a = ah * 2^13 +
// al, b likewise), one madd of the (s0, s1) pairs gives hi = ah * s0 + bh * s1 and one gives
// lo = al * s0 + bl * s1, each below 2^29 for sums below 2^15, and t = hi * 2^13 + lo. With
// J = K - 13 and q = hi + (lo >> 13) = t >> 13, t / 2^K rounded half up is (q + 2^(J-1)) >> J,
// since the 13 bits below q cannot carry into it; t is a tie exactly where the low J bits of
// q + 2^(J-1) and the low 13 bits of lo are all zero, and there half to even takes an odd
// result down by one (clearing its lowest bit). Weights whose sums reach no tie (Ties false, as
// prepare_weights finds) need no such test.
template <bool Ties>
struct FixedRounding {
    __m256i lo_weights;
    __m256i hi_weights;
    __m256i half;
    __m256i mask;
    __m128i j;

    TINTAVO_AVX2_INLINE explicit FixedRounding(const FixedWeights& f) {
        constexpr std::int32_t LOW = (1 << 13) - 1;
        const int j_bits = f.shift - 13;
        lo_weights = _mm256_set1_epi32(static_cast<int>(
            (static_cast<std::uint32_t>(f.b & LOW) << 16) | static_cast<std::uint32_t>(f.a & LOW)));
        hi_weights = _mm256_set1_epi32(static_cast<int>(
            (static_cast<std::uint32_t>(f.b >> 13) << 16) | static_cast<std::uint32_t>(f.a >> 13)));
        half = _mm256_set1_epi32(1 << (j_bits - 1));
        mask = _mm256_set1_epi32(static_cast<int>((std::uint32_t{1} << j_bits) - 1));
        j = _mm_cvtsi32_si128(j_bits);
    }

    // Eight values from their (s0, s1) pairs of 16-bit sums.
    TINTAVO_AVX2_INLINE __m256i round8(__m256i pairs) const {
        const __m256i lo = _mm256_madd_epi16(pairs, lo_weights);
        const __m256i up = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(pairs, hi_weights), _mm256_srli_epi32(lo, 13)),
            half);
        if constexpr (!Ties) return _mm256_srl_epi32(up, j);
        const __m256i below = _mm256_or_si256(_mm256_and_si256(up, mask),
                                              _mm256_and_si256(lo, _mm256_set1_epi32(8191)));
        const __m256i tie = _mm256_cmpeq_epi32(below, _mm256_setzero_si256());
        return _mm256_andnot_si256(_mm256_and_si256(tie, _mm256_set1_epi32(1)),
                                   _mm256_srl_epi32(up, j));
    }

    // Sixteen values as words, in the order of the sums' words. Unpacking and packing both work
    // within 128-bit lanes, so the words come back in the order they went in.
    TINTAVO_AVX2_INLINE __m256i round16(__m256i s0, __m256i s1) const {
        return _mm256_packus_epi32(round8(_mm256_unpacklo_epi16(s0, s1)),
                                   round8(_mm256_unpackhi_epi16(s0, s1)));
    }

    TINTAVO_AVX2_INLINE void operator()(__m256i s0, __m256i s1, std::uint8_t* out) const {
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(round16(s0, s1), _mm256_setzero_si256()), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    }
};

// The fixed forms, which the line steps of 32 values take.
template <typename Round>
constexpr bool IS_FIXED = false;
template <bool Ties>
constexpr bool IS_FIXED<FixedRounding<Ties>> = true;

// A centre tap and Line line taps rounded in the fixed form, 32 values a step. The bytes are
// widened by unpacking within 128-bit lanes, so the low words hold values 0-7 and 16-23 and the
// high ones 8-15 and 24-31; the last packing of the two within lanes puts them back in order.
// Two line rows at a time are summed by one multiply-add of their interleaved bytes with ones.
template <int Line, typename Round>
TINTAVO_AVX2_INLINE int correlate_line32(const std::uint8_t* centre,
                                         const std::uint8_t* const* line, const Round& round, int k,
                                         int n, std::uint8_t* out) {
    const std::uint8_t* b[Line];
    for (int i = 0; i < Line; ++i) b[i] = line[i];
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(1);
    for (; k + 32 <= n; k += 32) {
        __m256i lo = zero;
        __m256i hi = zero;
        int i = 0;
        for (; i + 2 <= Line; i += 2) {
            const __m256i p = load(b[i] + k);
            const __m256i q = load(b[i + 1] + k);
            lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(p, q), ones));
            hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(p, q), ones));
        }
        if (i < Line) {
            const __m256i p = load(b[i] + k);
            lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(p, zero));
            hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(p, zero));
        }
        const __m256i c = load(centre + k);
        store(out + k, _mm256_packus_epi16(round.round16(_mm256_unpacklo_epi8(c, zero), lo),
                                           round.round16(_mm256_unpackhi_epi8(c, zero), hi)));
    }
    return k;
}

// One centre tap and Line line taps, known at compile time so the pointers stay in registers.
template <int Line, typename Round>
TINTAVO_AVX2_INLINE int correlate_line(const std::uint8_t* centre, const std::uint8_t* const* line,
                                       const Round& round, int k, int n, std::uint8_t* out) {
    const std::uint8_t* b[Line];
    for (int i = 0; i < Line; ++i) b[i] = line[i];
    for (; k + 16 <= n; k += 16) {
        __m256i s1 = widen(b[0] + k);
        for (int i = 1; i < Line; ++i) s1 = _mm256_add_epi16(s1, widen(b[i] + k));
        round(widen(centre + k), s1, out + k);
    }
    return k;
}

// Values begin .. n - 1 of a centre and a line in whole steps, the widest the run allows, the
// last one overlapping the one before (each value depends on its own inputs alone); returns
// where they stop, which is begin for a run too short for a step of 16.
template <int Line, typename Round>
TINTAVO_AVX2_INLINE int correlate_line_run(const std::uint8_t* centre,
                                           const std::uint8_t* const* line, const Round& round,
                                           int begin, int n, std::uint8_t* out) {
    if constexpr (IS_FIXED<Round>) {
        if (n - begin >= 32) {
            if (correlate_line32<Line>(centre, line, round, begin, n, out) < n)
                correlate_line32<Line>(centre, line, round, n - 32, n, out);
            return n;
        }
    }
    if (n - begin < 16) return begin;
    if (correlate_line<Line>(centre, line, round, begin, n, out) < n)
        correlate_line<Line>(centre, line, round, n - 16, n, out);
    return n;
}

// Values k .. k + 15 of any number of taps.
template <typename Round>
TINTAVO_AVX2_INLINE void correlate16(const std::uint8_t* const* a, int na,
                                     const std::uint8_t* const* b, int nb, const Round& round,
                                     int k, std::uint8_t* out) {
    __m256i s0 = _mm256_setzero_si256();
    __m256i s1 = _mm256_setzero_si256();
    for (int i = 0; i < na; ++i) s0 = _mm256_add_epi16(s0, widen(a[i] + k));
    for (int i = 0; i < nb; ++i) s1 = _mm256_add_epi16(s1, widen(b[i] + k));
    round(s0, s1, out + k);
}

// Every run of a row for a centre and Line line taps in one loop, the taps' pointers held in
// registers across the runs; a run too short for a step of 16 goes 8 at a time.
template <int Line, typename Round>
TINTAVO_AVX2 void correlate_line_runs(const std::uint8_t* const* a, const std::uint8_t* const* b,
                                      const Round& round, const CorrelateWeights& w,
                                      const RowSpan* runs, int count, std::uint8_t* out) {
    const std::uint8_t* centre = a[0];
    const std::uint8_t* line[Line];
    for (int i = 0; i < Line; ++i) line[i] = b[i];
    for (int r = 0; r < count; ++r) {
        const RowSpan run = runs[r];
        if (correlate_line_run<Line>(centre, line, round, run.begin, run.end, out) < run.end)
            sse2_row_kernels()->correlate_runs(a, 1, b, Line, w, &run, 1, out);
    }
}

// Values begin .. n - 1 of any number of taps in whole steps of 16, the last one overlapping
// the one before; returns where they stop.
template <typename Round>
TINTAVO_AVX2 int correlate_rows(const std::uint8_t* const* a, int na, const std::uint8_t* const* b,
                                int nb, const Round& round, int begin, int n, std::uint8_t* out) {
    int k = begin;
    for (; k + 16 <= n; k += 16) correlate16(a, na, b, nb, round, k, out);
    if (k < n && n - begin >= 16) {
        correlate16(a, na, b, nb, round, n - 16, out);
        k = n;
    }
    return k;
}

TINTAVO_AVX2 void correlate_runs(const std::uint8_t* const* a, int na, const std::uint8_t* const* b,
                                 int nb, const CorrelateWeights& w, const RowSpan* runs, int count,
                                 std::uint8_t* out) {
    if (na > 257 || nb > 257) return plain()->correlate_runs(a, na, b, nb, w, runs, count, out);
    const auto each_run = [&](const auto& round) {
        if (na == 1) {
            switch (nb) {
                case 1:
                    return correlate_line_runs<1>(a, b, round, w, runs, count, out);
                case 2:
                    return correlate_line_runs<2>(a, b, round, w, runs, count, out);
                case 3:
                    return correlate_line_runs<3>(a, b, round, w, runs, count, out);
                case 4:
                    return correlate_line_runs<4>(a, b, round, w, runs, count, out);
                case 5:
                    return correlate_line_runs<5>(a, b, round, w, runs, count, out);
                case 6:
                    return correlate_line_runs<6>(a, b, round, w, runs, count, out);
                case 7:
                    return correlate_line_runs<7>(a, b, round, w, runs, count, out);
                case 8:
                    return correlate_line_runs<8>(a, b, round, w, runs, count, out);
                default:
                    break;
            }
        }
        // A run too short for a step of 16 goes 8 at a time.
        for (int r = 0; r < count; ++r) {
            const int k = correlate_rows(a, na, b, nb, round, runs[r].begin, runs[r].end, out);
            if (k < runs[r].end) {
                const RowSpan rest{k, runs[r].end};
                sse2_row_kernels()->correlate_runs(a, na, b, nb, w, &rest, 1, out);
            }
        }
    };
    if (!w.fixed)
        each_run(DoubleRounding{_mm256_set1_pd(w.w0), _mm256_set1_pd(w.w1)});
    else if (w.ties)
        each_run(FixedRounding<true>(*w.fixed));
    else
        each_run(FixedRounding<false>(*w.fixed));
}

TINTAVO_AVX2 void correlate(const std::uint8_t* const* a, int na, float w0,
                            const std::uint8_t* const* b, int nb, float w1, int n,
                            std::uint8_t* out) {
    // The exact sum does not depend on the order of the groups: the single tap goes first.
    if (nb == 1 && na > 1) return correlate(b, nb, w1, a, na, w0, n, out);
    const RowSpan run{0, n};
    correlate_runs(a, na, b, nb, prepare_weights(w0, na, w1, nb), &run, 1, out);
}

// The largest channel difference of 8 pixels, one per 32-bit lane.
TINTAVO_AVX2_INLINE __m256i change8(const std::uint8_t* a, const std::uint8_t* b, __m256i color,
                                    __m256i low_byte) {
    const __m256i p = load(a);
    const __m256i q = load(b);
    const __m256i d =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(p, q), _mm256_subs_epu8(q, p)), color);
    const __m256i m =
        _mm256_max_epu8(_mm256_max_epu8(d, _mm256_srli_epi32(d, 8)), _mm256_srli_epi32(d, 16));
    return _mm256_and_si256(m, low_byte);
}

TINTAVO_AVX2_INLINE int largest_byte(__m256i v) {
    alignas(32) std::uint8_t lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return *std::max_element(lanes, lanes + 32);
}

// change, and with `level` the change level of each delta as well (null: none).
TINTAVO_AVX2_INLINE int change_with(const std::uint8_t* a, const std::uint8_t* b, int pixels,
                                    std::uint8_t* delta, std::uint8_t* level) {
    const __m256i color = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i eight = _mm256_set1_epi8(8);
    const __m256i top = _mm256_set1_epi8(29);
    __m256i best = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= pixels; x += 32) {
        const __m256i lo =
            _mm256_packs_epi32(change8(a + x * 4, b + x * 4, color, low_byte),
                               change8(a + x * 4 + 32, b + x * 4 + 32, color, low_byte));
        const __m256i hi =
            _mm256_packs_epi32(change8(a + x * 4 + 64, b + x * 4 + 64, color, low_byte),
                               change8(a + x * 4 + 96, b + x * 4 + 96, color, low_byte));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        best = _mm256_max_epu8(best, bytes);
        store(delta + x, bytes);
        if (level) {
            // (delta - 8) * 9 as 8 * over + over with over at most 29: 8 * 29 fits a byte, so
            // the 16-bit shift moves no bit into the next byte, and 9 * 29 saturates to 255.
            const __m256i over = _mm256_min_epu8(_mm256_subs_epu8(bytes, eight), top);
            store(level + x, _mm256_adds_epu8(_mm256_slli_epi16(over, 3), over));
        }
    }
    int most = largest_byte(best);
    if (x < pixels)
        most = std::max(most, level ? plain()->change_level(a + x * 4, b + x * 4, pixels - x,
                                                            delta + x, level + x)
                                    : plain()->change(a + x * 4, b + x * 4, pixels - x, delta + x));
    return most;
}

TINTAVO_AVX2 int change(const std::uint8_t* a, const std::uint8_t* b, int pixels,
                        std::uint8_t* delta) {
    return change_with(a, b, pixels, delta, nullptr);
}

TINTAVO_AVX2 int change_level(const std::uint8_t* a, const std::uint8_t* b, int pixels,
                              std::uint8_t* delta, std::uint8_t* level) {
    return change_with(a, b, pixels, delta, level);
}

TINTAVO_AVX2_INLINE __m256i widest32(const std::uint8_t* s) {
    return _mm256_max_epu8(_mm256_max_epu8(_mm256_max_epu8(load(s - 2), load(s - 1)),
                                           _mm256_max_epu8(load(s), load(s + 1))),
                           load(s + 2));
}

TINTAVO_AVX2 void widest5(const std::uint8_t* s, int w, std::uint8_t* r) {
    if (w < 36) return plain()->widest5(s, w, r);
    // The two bytes at each end have their window clipped.
    r[0] = std::max(std::max(s[0], s[1]), s[2]);
    r[1] = std::max(std::max(s[0], s[1]), std::max(s[2], s[3]));
    int x = 2;
    for (; x + 32 <= w - 2; x += 32) store(r + x, widest32(s + x));
    // The rest as one step that ends at the last whole window.
    store(r + w - 34, widest32(s + w - 34));
    r[w - 2] = std::max(std::max(s[w - 4], s[w - 3]), std::max(s[w - 2], s[w - 1]));
    r[w - 1] = std::max(std::max(s[w - 3], s[w - 2]), s[w - 1]);
}

TINTAVO_AVX2 int kept(const std::uint8_t* l, const std::uint8_t* m, int n, std::uint8_t* k) {
    __m256i best = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i v = _mm256_min_epu8(load(l + x), load(m + x));
        best = _mm256_max_epu8(best, v);
        store(k + x, v);
    }
    int most = largest_byte(best);
    if (x < n) most = std::max(most, plain()->kept(l + x, m + x, n - x, k + x));
    return most;
}

TINTAVO_AVX2 int arrived5(const std::uint8_t* const* rows, const std::uint8_t* l, int w,
                          std::uint8_t* a, std::uint64_t* bits) {
    const std::uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
    const __m256i zero = _mm256_setzero_si256();
    __m256i best = zero;
    std::uint64_t word = 0;  // the blocks of the current 512 bytes
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i old =
            _mm256_max_epu8(_mm256_max_epu8(_mm256_max_epu8(load(r0 + x), load(r1 + x)),
                                            _mm256_max_epu8(load(r2 + x), load(r3 + x))),
                            load(r4 + x));
        const __m256i v = _mm256_subs_epu8(load(l + x), old);
        best = _mm256_max_epu8(best, v);
        store(a + x, v);
        if (!bits) continue;
        // A bit per block of 8 bytes that is not all zero.
        const unsigned empty = static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(v, zero))));
        word |= static_cast<std::uint64_t>(~empty & 0xFu) << (x / 8 % 64);
        if ((x + 32) % (8 * 64) == 0) {
            bits[x / (8 * 64)] = word;
            word = 0;
        }
    }
    int most = largest_byte(best);
    for (; x < w; ++x) {
        const std::uint8_t old =
            std::max(std::max(std::max(r0[x], r1[x]), std::max(r2[x], r3[x])), r4[x]);
        a[x] = static_cast<std::uint8_t>(std::max(l[x], old) - old);
        most = std::max<int>(most, a[x]);
        if (a[x]) word |= std::uint64_t{1} << (x / 8 % 64);
    }
    if (bits && w % (8 * 64) != 0) bits[w / (8 * 64)] = word;
    return most;
}

TINTAVO_AVX2 void underlay(const std::uint8_t* streak, const std::uint8_t* edges, int pixels,
                           std::uint8_t* out) {
    const __m256i six = _mm256_set1_epi32(6);
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i s = load(streak + x * 4);
        const __m256i faint = _mm256_cmpgt_epi32(six, _mm256_srli_epi32(s, 24));
        store(out + x * 4, _mm256_blendv_epi8(s, load(edges + x * 4), faint));
    }
    if (x < pixels) plain()->underlay(streak + x * 4, edges + x * 4, pixels - x, out + x * 4);
}

TINTAVO_AVX2_INLINE __m256i level8(__m256i p, __m256i q) {
    const __m256i d =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(p, q), _mm256_subs_epu8(q, p)),
                         _mm256_set1_epi32(0x00FFFFFF));
    const __m256i m =
        _mm256_max_epu8(_mm256_max_epu8(d, _mm256_srli_epi32(d, 8)), _mm256_srli_epi32(d, 16));
    return _mm256_and_si256(m, _mm256_set1_epi32(0xFF));
}

TINTAVO_AVX2 void edges(const std::uint8_t* s, const std::uint8_t* b, int pixels, int cap, int gain,
                        std::uint8_t* out) {
    const __m256i color = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i gains = _mm256_set1_epi16(static_cast<short>(gain));
    const __m256i caps = _mm256_set1_epi16(static_cast<short>(cap));
    const __m256i six = _mm256_set1_epi16(6);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const __m256i p0 = load(s + x * 4), p1 = load(s + x * 4 + 32);
        // Packing and unpacking within 128-bit lanes hands each pixel its own alpha back.
        const __m256i level =
            _mm256_packs_epi32(level8(p0, load(b + x * 4)), level8(p1, load(b + x * 4 + 32)));
        const __m256i alpha = _mm256_min_epi16(_mm256_mullo_epi16(level, gains), caps);
        const __m256i shown = _mm256_cmpgt_epi16(alpha, six);
        const __m256i a = _mm256_and_si256(alpha, shown);
        store(
            out + x * 4,
            _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(p0, color),
                                             _mm256_slli_epi32(_mm256_unpacklo_epi16(a, zero), 24)),
                             _mm256_unpacklo_epi16(shown, shown)));
        store(
            out + x * 4 + 32,
            _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(p1, color),
                                             _mm256_slli_epi32(_mm256_unpackhi_epi16(a, zero), 24)),
                             _mm256_unpackhi_epi16(shown, shown)));
    }
    if (x < pixels) plain()->edges(s + x * 4, b + x * 4, pixels - x, cap, gain, out + x * 4);
}

// c * a / 255 rounded, as premultiplied() does, for 16-bit values c, a <= 255:
// (t + (t >> 8)) >> 8 of t = c * a + 128 is (t * 257) >> 16 for every t below 2^16.
TINTAVO_AVX2_INLINE __m256i premultiply16(__m256i c, __m256i a) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c, a), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// One output channel of the colour transform for 8 pixels in floats, rounded; `off` gets, per
// lane, the larger of what it had and the sum's distance to its rounded value. Saturation is
// left to the packs that follow (the weights' bound keeps every sum inside int32).
TINTAVO_AVX2_INLINE __m256i transform_float(const __m256* t, __m256 b, __m256 g, __m256 r,
                                            __m256& off) {
    __m256 v = _mm256_add_ps(_mm256_mul_ps(t[0], b), _mm256_mul_ps(t[1], g));
    v = _mm256_add_ps(_mm256_add_ps(v, _mm256_mul_ps(t[2], r)), t[3]);
    const __m256i rounded = _mm256_cvtps_epi32(v);
    off = _mm256_max_ps(off, _mm256_andnot_ps(_mm256_set1_ps(-0.0f),
                                              _mm256_sub_ps(v, _mm256_cvtepi32_ps(rounded))));
    return rounded;
}

// One output channel of the colour transform for 8 pixels in doubles, by the very operations
// the plain form does, so exactly its value; saturated to 0..255 and rounded as it is.
TINTAVO_AVX2_INLINE __m256i transform_double(const __m256d* t, const __m256d* b, const __m256d* g,
                                             const __m256d* r) {
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
        __m256d v = _mm256_add_pd(_mm256_mul_pd(t[0], b[h]), _mm256_mul_pd(t[1], g[h]));
        v = _mm256_add_pd(_mm256_add_pd(v, _mm256_mul_pd(t[2], r[h])), t[3]);
        // The second operand of max is what a NaN gives: 0, as in the plain form.
        v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
        half[h] = _mm256_cvtpd_epi32(v);
    }
    return _mm256_inserti128_si256(_mm256_castsi128_si256(half[0]), half[1], 1);
}

TINTAVO_AVX2_INLINE void halves_as_double(__m256i v, __m256d* out) {
    out[0] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
    out[1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}

// The colour transform's weights as floats and as doubles, and how far from a rounding tie a
// float sum must stay to round as the exact one does. A float sum of the four terms is within
// 5 * 2^-24 * (the sum of their magnitudes) of the exact one (the weights' rounding to floats,
// the products' and the three additions'), so where no value is closer than that to a tie it
// rounds as the exact sum does; the others are summed in doubles.
struct FinishWeights {
    __m256 weights[3][4];
    __m256 limit;
    __m256d exact[3][4];
    bool float_sums;  // false: the weights are too large, or not finite, for float sums
};

TINTAVO_AVX2_INLINE FinishWeights finish_weights(const double (*t)[4]) {
    FinishWeights f;
    double most = 0.0;
    if (t) {
        for (int c = 0; c < 3; ++c) {
            double magnitude = 0.0;
            for (int i = 0; i < 4; ++i) {
                f.weights[c][i] = _mm256_set1_ps(static_cast<float>(t[c][i]));
                f.exact[c][i] = _mm256_set1_pd(t[c][i]);
                magnitude += std::abs(t[c][i]) * (i < 3 ? 255.0 : 1.0);
            }
            most = std::max(most, magnitude);
        }
    }
    // With a margin over the bound above, and rounded down as a float; where it leaves nothing,
    // every sum is in doubles. Otherwise every float sum is far inside int32.
    const double limit = 0.5 - 6.0 * most / 16777216.0;
    float low = static_cast<float>(limit);
    if (low > limit) low = std::nextafter(low, 0.0f);
    f.limit = _mm256_set1_ps(low);
    f.float_sums = limit > 0.0;
    return f;
}

// 8 pixels of alpha a, their colour b, g, r (int32 lanes, any value) clamped to 0..255 and
// premultiplied, as BGRA.
TINTAVO_AVX2_INLINE __m256i finished8(__m256i b, __m256i g, __m256i r, __m256i a) {
    const __m256i most = _mm256_set1_epi16(255);
    // Within each 128-bit lane: [b0..b3 g0..g3], [r0..r3 a0..a3] and [a0..a3 a0..a3].
    const __m256i bg = _mm256_min_epu16(_mm256_packus_epi32(b, g), most);
    const __m256i ra = _mm256_min_epu16(_mm256_packus_epi32(r, a), most);
    const __m256i aa = _mm256_packus_epi32(a, a);
    const __m256i pra = _mm256_blend_epi16(premultiply16(ra, aa), ra, 0xF0);
    const __m256i bytes = _mm256_packus_epi16(premultiply16(bg, aa), pra);
    return _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12,
                                1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// 8 BGRA pixels v of alpha a finished. A pixel of alpha 0 comes out all zero without a case of
// its own: its colour premultiplies to 0, and its sums' ties do not count.
TINTAVO_AVX2_INLINE __m256i finish8(const double (*t)[4], const FinishWeights& f, __m256i v,
                                    __m256i a, __m256i shown) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i b = _mm256_and_si256(v, byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), byte);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(v, 16), byte);
    if (!t) return finished8(b, g, r, a);
    if (f.float_sums) {
        const __m256 fb = _mm256_cvtepi32_ps(b), fg = _mm256_cvtepi32_ps(g),
                     fr = _mm256_cvtepi32_ps(r);
        __m256 off = _mm256_setzero_ps();
        const __m256i tb = transform_float(f.weights[0], fb, fg, fr, off);
        const __m256i tg = transform_float(f.weights[1], fb, fg, fr, off);
        const __m256i tr = transform_float(f.weights[2], fb, fg, fr, off);
        const __m256 near =
            _mm256_and_ps(_mm256_cmp_ps(off, f.limit, _CMP_GE_OQ), _mm256_castsi256_ps(shown));
        if (_mm256_testz_ps(near, near)) return finished8(tb, tg, tr, a);
    }
    __m256d db[2], dg[2], dr[2];
    halves_as_double(b, db);
    halves_as_double(g, dg);
    halves_as_double(r, dr);
    return finished8(transform_double(f.exact[0], db, dg, dr),
                     transform_double(f.exact[1], db, dg, dr),
                     transform_double(f.exact[2], db, dg, dr), a);
}

// The 8 pixels of `src` at column `at` finished into `out`, their chunks flagged; returns
// whether one was shown.
TINTAVO_AVX2_INLINE bool finish_step(const std::uint8_t* src, const double (*t)[4],
                                     const FinishWeights& f, std::uint8_t* out,
                                     std::uint8_t* chunks, int at) {
    const __m256i v = load(src);
    const __m256i a = _mm256_srli_epi32(v, 24);
    const __m256i shown = _mm256_cmpgt_epi32(a, _mm256_setzero_si256());
    const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(shown));
    if (!mask) {
        store(out, _mm256_setzero_si256());
        return false;
    }
    // The pixels of the first chunk the step touches are the low bits of the mask.
    const int split = 8 - at % 8;
    if (mask & ((1 << split) - 1)) chunks[at / 8] = 1;
    if (mask >> split) chunks[at / 8 + 1] = 1;
    store(out, finish8(t, f, v, a, shown));
    return true;
}

TINTAVO_AVX2_INLINE bool finish_with(const std::uint8_t* src, int pixels, const double (*t)[4],
                                     const FinishWeights& f, std::uint8_t* out,
                                     std::uint8_t* chunks, int base) {
    if (pixels < 8) return sse2_row_kernels()->finish(src, pixels, t, out, chunks, base);
    bool any = false;
    int x = 0;
    // Two steps at a time share the test for nothing shown and the flags.
    for (; x + 16 <= pixels; x += 16) {
        const __m256i v0 = load(src + x * 4), v1 = load(src + x * 4 + 32);
        const __m256i a0 = _mm256_srli_epi32(v0, 24), a1 = _mm256_srli_epi32(v1, 24);
        const __m256i s0 = _mm256_cmpgt_epi32(a0, _mm256_setzero_si256());
        const __m256i s1 = _mm256_cmpgt_epi32(a1, _mm256_setzero_si256());
        const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(s0)) |
                         (_mm256_movemask_ps(_mm256_castsi256_ps(s1)) << 8);
        if (!mask) {
            store(out + x * 4, _mm256_setzero_si256());
            store(out + x * 4 + 32, _mm256_setzero_si256());
            continue;
        }
        const int at = base + x;
        const int split = 8 - at % 8;
        if (mask & ((1 << split) - 1)) chunks[at / 8] = 1;
        if ((mask >> split) & 0xFF) chunks[at / 8 + 1] = 1;
        if (mask >> (split + 8)) chunks[at / 8 + 2] = 1;
        any = true;
        store(out + x * 4, finish8(t, f, v0, a0, s0));
        store(out + x * 4 + 32, finish8(t, f, v1, a1, s1));
    }
    if (x + 8 <= pixels) {
        any = finish_step(src + x * 4, t, f, out + x * 4, chunks, base + x) || any;
        x += 8;
    }
    // Each pixel depends on its own input alone, so the last step may overlap the one before.
    if (x < pixels) {
        x = pixels - 8;
        any = finish_step(src + x * 4, t, f, out + x * 4, chunks, base + x) || any;
    }
    return any;
}

TINTAVO_AVX2 bool finish(const std::uint8_t* src, int pixels, const double (*t)[4],
                         std::uint8_t* out, std::uint8_t* chunks, int base) {
    return finish_with(src, pixels, t, finish_weights(t), out, chunks, base);
}

TINTAVO_AVX2 bool finish_runs(const std::uint8_t* src, const RowSpan* runs, int count,
                              const double (*t)[4], std::uint8_t* out, std::uint8_t* chunks) {
    const FinishWeights f = finish_weights(t);
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const int x = runs[i].begin;
        any = finish_with(src + x * 4, runs[i].end - x, t, f, out + x * 4, chunks, x) || any;
    }
    return any;
}

// The pixel pair at `a` in the low lane and the one at `b` in the high lane, as 16-bit values
// channel by channel: [p0 q0 p1 q1 p2 q2 p3 q3]. The broadcasts are loads alone and the blend
// takes no shuffle unit, so the byte shuffle is that unit's only work here.
TINTAVO_AVX2_INLINE __m256i pairs_at(const std::uint8_t* a, const std::uint8_t* b) {
    const __m256i order = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                           0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i both = _mm256_blend_epi32(
        _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
        _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))), 0xF0);
    return _mm256_shuffle_epi8(both, order);
}

TINTAVO_AVX2 void spread_columns(const std::uint8_t* src, const int* offset,
                                 const std::int32_t* weights, int n, std::int16_t* out) {
    // Widened before the scaling, so that the address takes it.
    auto at = [&](int k) { return src + static_cast<std::ptrdiff_t>(offset[k]) * 4; };
    // Each weight repeated over the four channels of its pixel's lane. Loads, not shuffles, are
    // what the loop runs short of, so the four weights come in one load and two permutes.
    const __m256i even_weights = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i odd_weights = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256i w =
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k)));
        // Pixels k and k + 2 in one register, k + 1 and k + 3 in the other: packing the two
        // lane by lane gives k, k + 1 | k + 2, k + 3, the order of the output.
        const __m256i even =
            _mm256_srai_epi32(_mm256_madd_epi16(pairs_at(at(k), at(k + 2)),
                                                _mm256_permutevar8x32_epi32(w, even_weights)),
                              4);
        const __m256i odd =
            _mm256_srai_epi32(_mm256_madd_epi16(pairs_at(at(k + 1), at(k + 3)),
                                                _mm256_permutevar8x32_epi32(w, odd_weights)),
                              4);
        store(out + k * 4, _mm256_packs_epi32(even, odd));
    }
    if (k < n) sse2_row_kernels()->spread_columns(src, offset + k, weights + k, n - k, out + k * 4);
}

TINTAVO_AVX2 void streak(const std::uint8_t* color, const std::uint8_t* cover, int pixels, int cap,
                         std::uint8_t* out) {
    const __m256i caps = _mm256_set1_epi32(cap);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i c = _mm256_min_epi32(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover + x))),
            caps);
        const __m256i shown = _mm256_cmpgt_epi32(c, four);
        store(out + x * 4,
              _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(load(color + x * 4), rgb),
                                               _mm256_slli_epi32(c, 24)),
                               shown));
    }
    if (x < pixels)
        sse2_row_kernels()->streak(color + x * 4, cover + x, pixels - x, cap, out + x * 4);
}

TINTAVO_AVX2 void drop_alpha(const std::uint8_t* bgra, int pixels, std::uint8_t* bgr) {
    // Each lane's four pixels to 12 bytes at its start, then the two lanes' 12 bytes side by side.
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i order = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i v =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(load(bgra + x * 4), pick), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + x * 3), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bgr + x * 3 + 16),
                         _mm256_extracti128_si256(v, 1));
    }
    if (x < pixels) plain()->drop_alpha(bgra + x * 4, pixels - x, bgr + x * 3);
}

// Eight pixels of three bytes as BGR0, one pixel a 32-bit lane; reads those 24 bytes alone.
TINTAVO_AVX2_INLINE __m256i widen_bgr(const std::uint8_t* b) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)), 1);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4,
                                            5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    return _mm256_shuffle_epi8(v, spread);
}

TINTAVO_AVX2 void color_edges(const std::uint8_t* s, const std::uint8_t* b,
                              const std::uint8_t* streak, int pixels, int cap, int gain,
                              std::uint8_t* out) {
    const __m256i color = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i gains = _mm256_set1_epi16(static_cast<short>(gain));
    const __m256i caps = _mm256_set1_epi16(static_cast<short>(cap));
    const __m256i six = _mm256_set1_epi16(6);
    const __m256i six32 = _mm256_set1_epi32(6);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const __m256i p0 = load(s + x * 4), p1 = load(s + x * 4 + 32);
        const __m256i level = _mm256_packs_epi32(level8(p0, widen_bgr(b + x * 3)),
                                                 level8(p1, widen_bgr(b + x * 3 + 24)));
        const __m256i alpha = _mm256_min_epi16(_mm256_mullo_epi16(level, gains), caps);
        const __m256i shown = _mm256_cmpgt_epi16(alpha, six);
        const __m256i a = _mm256_and_si256(alpha, shown);
        __m256i e0 =
            _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(p0, color),
                                             _mm256_slli_epi32(_mm256_unpacklo_epi16(a, zero), 24)),
                             _mm256_unpacklo_epi16(shown, shown));
        __m256i e1 =
            _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(p1, color),
                                             _mm256_slli_epi32(_mm256_unpackhi_epi16(a, zero), 24)),
                             _mm256_unpackhi_epi16(shown, shown));
        if (streak) {
            const __m256i s0 = load(streak + x * 4), s1 = load(streak + x * 4 + 32);
            e0 = _mm256_blendv_epi8(s0, e0, _mm256_cmpgt_epi32(six32, _mm256_srli_epi32(s0, 24)));
            e1 = _mm256_blendv_epi8(s1, e1, _mm256_cmpgt_epi32(six32, _mm256_srli_epi32(s1, 24)));
        }
        store(out + x * 4, e0);
        store(out + x * 4 + 32, e1);
    }
    if (x < pixels)
        plain()->color_edges(s + x * 4, b + x * 3, streak ? streak + x * 4 : nullptr, pixels - x,
                             cap, gain, out + x * 4);
}

// 32 values of the two passes blended for each of Rows rows, the values loaded once.
template <int Rows>
TINTAVO_AVX2_INLINE void blend32(const std::int16_t* h0, const std::int16_t* h1, const __m256i* w,
                                 std::uint8_t* const* out, int k) {
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i a0 = load(h0 + k), a1 = load(h0 + k + 16);
    const __m256i c0 = load(h1 + k), c1 = load(h1 + k + 16);
    for (int r = 0; r < Rows; ++r) {
        const __m256i lo = _mm256_add_epi16(_mm256_mulhi_epi16(a0, w[2 * r]),
                                            _mm256_mulhi_epi16(c0, w[2 * r + 1]));
        const __m256i hi = _mm256_add_epi16(_mm256_mulhi_epi16(a1, w[2 * r]),
                                            _mm256_mulhi_epi16(c1, w[2 * r + 1]));
        const __m256i bytes = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(lo, two), 2),
                                                  _mm256_srai_epi16(_mm256_add_epi16(hi, two), 2));
        store(out[r] + k, _mm256_permute4x64_epi64(bytes, 0xD8));
    }
}

template <int Rows>
TINTAVO_AVX2_INLINE void blend_runs_of(const std::int16_t* h0, const std::int16_t* h1,
                                       const RowSpan* runs, int count, const std::int16_t (*b)[2],
                                       std::uint8_t* const* out) {
    __m256i w[2 * Rows];
    for (int r = 0; r < Rows; ++r) {
        w[2 * r] = _mm256_set1_epi16(b[r][0]);
        w[2 * r + 1] = _mm256_set1_epi16(b[r][1]);
    }
    for (int i = 0; i < count; ++i) {
        const int begin = runs[i].begin;
        const int end = runs[i].end;
        if (end - begin < 16) {
            for (int r = 0; r < Rows; ++r)
                plain()->blend_rows(h0 + begin, h1 + begin, b[r][0], b[r][1], end - begin,
                                    out[r] + begin);
            continue;
        }
        int k = begin;
        for (; k + 32 <= end; k += 32) blend32<Rows>(h0, h1, w, out, k);
        if (k < end) {
            // Each value depends on its own inputs alone, so a last step may overlap the one
            // before.
            if (end - begin >= 32) {
                blend32<Rows>(h0, h1, w, out, end - 32);
            } else {
                for (int r = 0; r < Rows; ++r) {
                    blend16(h0 + begin, h1 + begin, w[2 * r], w[2 * r + 1], out[r] + begin);
                    blend16(h0 + end - 16, h1 + end - 16, w[2 * r], w[2 * r + 1],
                            out[r] + end - 16);
                }
            }
        }
    }
}

TINTAVO_AVX2 void blend_runs(const std::int16_t* h0, const std::int16_t* h1, const RowSpan* runs,
                             int count, const std::int16_t (*w)[2], int rows,
                             std::uint8_t* const* out) {
    // Three rows at a time fit the registers with their weights.
    for (; rows >= 3; rows -= 3, w += 3, out += 3) blend_runs_of<3>(h0, h1, runs, count, w, out);
    if (rows == 2) blend_runs_of<2>(h0, h1, runs, count, w, out);
    if (rows == 1) blend_runs_of<1>(h0, h1, runs, count, w, out);
}

RowKernels make_avx2() {
    RowKernels k = *sse2_row_kernels();
    k.name = "avx2";
    k.spread_row = spread_row;
    k.blend_rows = blend_rows;
    k.smooth_row = smooth_row;
    k.smooth_column = smooth_column;
    k.correlate = correlate;
    k.change = change;
    k.edges = edges;
    k.underlay = underlay;
    k.finish = finish;
    k.spread_columns = spread_columns;
    k.streak = streak;
    k.drop_alpha = drop_alpha;
    k.color_edges = color_edges;
    k.correlate_runs = correlate_runs;
    k.blend_runs = blend_runs;
    k.finish_runs = finish_runs;
    k.change_level = change_level;
    k.widest5 = widest5;
    k.kept = kept;
    k.arrived5 = arrived5;
    k.smooth_column_pair = smooth_column_pair;
    return k;
}

}  // namespace

const RowKernels* avx2_row_kernels() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    static const RowKernels kernels = make_avx2();
    return supported ? &kernels : nullptr;
}

}  // namespace tintavo::compose::detail

#else

namespace tintavo::compose::detail {
const RowKernels* avx2_row_kernels() { return nullptr; }
}  // namespace tintavo::compose::detail

#endif
