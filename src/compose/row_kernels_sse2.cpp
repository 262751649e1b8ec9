// The SSE2 form of the row kernels: every x86-64 processor runs it.
#include "compose/row_kernels.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

#include <algorithm>

namespace tintavo::compose::detail {
namespace {

// Row-by-row pixel arithmetic for resizing, blurring, correlation, frame differences and colour
// finishing, done 4, 8 or 16 values at a time. Callers reach the functions through one table of
// pointers, which is null where the build has no SSE2. Two chains pass 16-bit rows along: the
// spread functions produce what blend_rows takes, and smooth_row what smooth_column takes, so the
// scaling in both halves of a chain has to change together. Leftover values, oversized arguments
// and correlation values near a rounding tie go to the plain table, and a few entries forward
// there entirely.
const RowKernels* plain() { return row_kernels(Isa::Plain); }

// Each product keeps its high 16 bits and the sum then drops 2 more with rounding. Together with
// the 4 bits the spread functions drop, that undoes two weight pairs that each sum to 2048: 16000
// in both rows under weights 1024 and 1024 gives 250 + 250, and (500 + 2) >> 2 = 125. n counts
// channel values, not pixels.
void blend_rows(const std::int16_t* h0, const std::int16_t* h1, int b0, int b1, int n,
                std::uint8_t* out) {
    const __m128i w0 = _mm_set1_epi16(static_cast<short>(b0));
    const __m128i w1 = _mm_set1_epi16(static_cast<short>(b1));
    const __m128i two = _mm_set1_epi16(2);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        // The two products are truncated separately before the addition; adding them at full width
        // first would round some values differently.
        const __m128i lo = _mm_add_epi16(
            _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + k)), w0),
            _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + k)), w1));
        const __m128i hi = _mm_add_epi16(
            _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + k + 8)), w0),
            _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + k + 8)), w1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, two), 2),
                                          _mm_srai_epi16(_mm_add_epi16(hi, two), 2)));
    }
    if (k < n) plain()->blend_rows(h0 + k, h1 + k, b0, b1, n - k, out + k);
}

// Enlarges a row sideways by a whole factor: source pixel i yields scale output pixels, the j-th
// mixing pixels i and i + 1 by w[j]. The pixel after the last is read too, so src must hold count
// + 1 pixels.
void spread_row(const std::uint8_t* src, int count, const std::int16_t (*w)[2], int scale,
                std::int16_t* out) {
    // Each entry holds the weight of pixel i in its low half and that of pixel i + 1 in its high
    // half, the order the samples have in v, so one multiply-add mixes a channel.
    __m128i weights[8];
    // The j < 8 bound keeps this fill inside the array when scale is larger; the check after it
    // then hands such a call to the plain form.
    for (int j = 0; j < scale && j < 8; ++j)
        weights[j] = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(w[j][1]) << 16) |
                                                     static_cast<std::uint16_t>(w[j][0])));
    if (scale > 8) return plain()->spread_row(src, count, w, scale, out);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; ++i, src += 4) {
        // [p0 q0 p1 q1 p2 q2 p3 q3] as 16-bit values: pixel i and i + 1, channel by channel.
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
        v = _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, _mm_srli_si128(v, 4)), zero);
        int j = 0;
        for (; j + 2 <= scale; j += 2, out += 8) {
            // Dropping 4 bits makes the sum fit a signed 16-bit value: with weights summing to
            // 2048, 255 becomes 522240, and the shift leaves 32640.
            const __m128i a = _mm_srai_epi32(_mm_madd_epi16(v, weights[j]), 4);
            const __m128i b = _mm_srai_epi32(_mm_madd_epi16(v, weights[j + 1]), 4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(a, b));
        }
        // An odd scale leaves one output pixel; storing just 8 bytes keeps the last one from
        // running past the end of the row.
        if (j < scale) {
            const __m128i a = _mm_srai_epi32(_mm_madd_epi16(v, weights[j]), 4);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(a, a));
            out += 4;
        }
    }
}

// The taps are one half of a symmetric filter: taps[0] weighs the centre and taps[r] both samples
// r strides away. n and stride count bytes, and the row must be readable for radius * stride bytes
// beyond either end.
void smooth_row(const std::uint8_t* s, int stride, int n, const int* taps, int radius,
                std::int16_t* out) {
    // The array below has room for the centre tap and seven more.
    if (radius > 7) return plain()->smooth_row(s, stride, n, taps, radius, out);
    __m128i t[8];
    for (int r = 0; r <= radius; ++r) t[r] = _mm_set1_epi16(static_cast<short>(taps[r]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    auto load = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i c = load(s + k);
        // The low 16 bits of the products are enough as long as the whole weighted sum stays
        // within 65535: taps that sum to 256 take 255 to 65280.
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), t[0]);
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), t[0]);
        for (int r = 1; r <= radius; ++r) {
            const __m128i a = load(s + k - r * stride);
            const __m128i b = load(s + k + r * stride);
            const __m128i sum_lo =
                _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i sum_hi =
                _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(sum_lo, t[r]));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(sum_hi, t[r]));
        }
        // Flipping the top bit subtracts 32768, so an unsigned sum fits the signed 16-bit output:
        // 65280 is stored as 32512. smooth_column takes signed factors and adds the amount back.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(lo, bias));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_xor_si128(hi, bias));
    }
    if (k < n) plain()->smooth_row(s + k, stride, n - k, taps, radius, out + k);
}

// Here taps[j] belongs to rows[j] and all count taps are listed, unlike smooth_row, which takes
// the centre and one side.
void smooth_column(const std::int16_t* const* rows, const int* taps, int count, int n,
                   std::uint8_t* out) {
    // The limit comes from the fixed arrays below: 16 pairs of taps and 32 tail pointers.
    if (count > 32) return plain()->smooth_column(rows, taps, count, n, out);
    // Pairs of rows go through one multiply-add; the rows hold value - 32768, so the bias comes
    // back as 32768 times the sum of the taps.
    __m128i pair[16];
    int total = 0;
    for (int j = 0; j < count; j += 2) {
        const int a = taps[j];
        // An odd count leaves the last row without a partner, so it is paired with a zero row of
        // weight 0 and rows[count] is not read.
        const int b = j + 1 < count ? taps[j + 1] : 0;
        pair[j / 2] = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(b) << 16) |
                                                      static_cast<std::uint16_t>(a)));
        total += a + b;
    }
    // The extra 32768 is half of the 65536 the final shift divides by. With taps summing to 256, a
    // flat 200 arrives as 51200 - 32768 = 18432; 18432 * 256 plus this bias is 13139968, and >> 16
    // gives 200.
    const __m128i bias = _mm_set1_epi32(32768 * total + 32768);
    const __m128i zero = _mm_setzero_si128();
    auto load = [](const std::int16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        __m128i lo = bias;
        __m128i hi = bias;
        for (int j = 0; j < count; j += 2) {
            const __m128i a = load(rows[j] + k);
            const __m128i b = j + 1 < count ? load(rows[j + 1] + k) : zero;
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair[j / 2]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair[j / 2]));
        }
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    if (k < n) {
        // The rows are separate buffers, so each pointer has to be advanced by k before the plain
        // form can take over the remaining values.
        const std::int16_t* tail[32];
        for (int j = 0; j < count; ++j) tail[j] = rows[j] + k;
        plain()->smooth_column(tail, taps, count, n - k, out + k);
    }
}

// Whether any of the values is within 1e-4 of a rounding tie. Below 256 a float sum of two
// non-negative products is within 5e-5 of the exact sum, so elsewhere the float rounds alike.
int near_tie(__m128 v, __m128i rounded) {
    const __m128 d = _mm_sub_ps(v, _mm_cvtepi32_ps(rounded));
    // Clearing the sign bit gives the distance to the rounded value, so ties are caught from both
    // sides: 12.49995 rounds to 12 and leaves 0.49995, which is flagged.
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), d);
    return _mm_movemask_ps(_mm_cmpge_ps(magnitude, _mm_set1_ps(0.4999f)));
}

// Four values rounded exactly in 32-bit integers from their (s0, s1) pairs of 16-bit sums, as
// the AVX2 form's FixedRounding does (its comment has the proof): lo_weights and hi_weights
// hold the low and the high 13 bits of both weights, j = shift - 13.
__m128i fixed4(__m128i pairs, __m128i lo_weights, __m128i hi_weights, __m128i half, __m128i mask,
               __m128i j) {
    // The weights are split in two because the multiply-add takes 16-bit factors. Those are
    // signed, so each sum in pairs must not exceed 32767.
    const __m128i lo = _mm_madd_epi16(pairs, lo_weights);
    // The carry out of the low products joins the high ones, so up is the full sum >> 13 plus half
    // a result unit. The 13 bits shifted out are still in lo for the tie test.
    const __m128i up = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(pairs, hi_weights), _mm_srli_epi32(lo, 13)), half);
    const __m128i below =
        _mm_or_si128(_mm_and_si128(up, mask), _mm_and_si128(lo, _mm_set1_epi32(8191)));
    // Nothing is left below the result only when the exact value was a tie that half has pushed up
    // to the next integer. Clearing the lowest bit then picks the even neighbour: 12.5 reaches 13
    // and becomes 12, while 11.5 reaches 12 and stays.
    const __m128i tie = _mm_cmpeq_epi32(below, _mm_setzero_si128());
    return _mm_andnot_si128(_mm_and_si128(tie, _mm_set1_epi32(1)), _mm_srl_epi32(up, j));
}

// Values begin .. end - 1 of a correlation, 8 a step, the last step overlapping the one before
// (each value depends on its own inputs alone).
void correlate_between(const std::uint8_t* const* a, int na, const std::uint8_t* const* b, int nb,
                       const CorrelateWeights& w, int begin, int end, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    // Adds the 8 samples at k from every listed row in 16-bit lanes. These wrap above 65535, which
    // is why correlate_runs limits the number of rows.
    auto sum = [&](const std::uint8_t* const* taps, int count, int k) {
        __m128i s = zero;
        for (int i = 0; i < count; ++i)
            s = _mm_add_epi16(
                s, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps[i] + k)),
                                     zero));
        return s;
    };
    // For 0 to 20 the steps start at 0, 8 and 12, the last one computing 12 to 15 again. Since it
    // rereads its inputs after earlier output was written, out must not overlap the input rows. A
    // range shorter than 8 runs no step and returns begin.
    const auto whole_steps = [&](auto&& step) {
        int k = begin;
        for (; k + 8 <= end; k += 8) step(k);
        if (k < end && end - begin >= 8) {
            step(end - 8);
            k = end;
        }
        return k;
    };
    int k = begin;
    if (w.fixed) {
        constexpr std::int32_t LOW = (1 << 13) - 1;
        const FixedWeights& fixed = *w.fixed;
        // The shift has to be at least 14: half a result unit is 1 << (j_bits - 1), which needs
        // j_bits of 1 or more.
        const int j_bits = fixed.shift - 13;
        const __m128i lo_weights =
            _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(fixed.b & LOW) << 16) |
                                            static_cast<std::uint32_t>(fixed.a & LOW)));
        const __m128i hi_weights =
            _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(fixed.b >> 13) << 16) |
                                            static_cast<std::uint32_t>(fixed.a >> 13)));
        const __m128i half = _mm_set1_epi32(1 << (j_bits - 1));
        const __m128i mask = _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << j_bits) - 1));
        const __m128i j = _mm_cvtsi32_si128(j_bits);
        k = whole_steps([&](int at) {
            const __m128i s0 = sum(a, na, at);
            const __m128i s1 = sum(b, nb, at);
            // Both are below 2^31, so the signed packing saturates as an unsigned one would.
            const __m128i words = _mm_packs_epi32(
                fixed4(_mm_unpacklo_epi16(s0, s1), lo_weights, hi_weights, half, mask, j),
                fixed4(_mm_unpackhi_epi16(s0, s1), lo_weights, hi_weights, half, mask, j));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(words, words));
        });
    } else {
        const __m128 f0 = _mm_set1_ps(w.w0);
        const __m128 f1 = _mm_set1_ps(w.w1);
        k = whole_steps([&](int at) {
            const __m128i s0 = sum(a, na, at);
            const __m128i s1 = sum(b, nb, at);
            const __m128 lo =
                _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(s0, zero)), f0),
                           _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(s1, zero)), f1));
            const __m128 hi =
                _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(s0, zero)), f0),
                           _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(s1, zero)), f1));
            const __m128i r_lo = _mm_cvtps_epi32(lo);
            const __m128i r_hi = _mm_cvtps_epi32(hi);
            // One doubtful value sends all 8 to the plain form. Runs are given in positions of the
            // whole row, so the input and output pointers are passed without an offset.
            if (near_tie(lo, r_lo) | near_tie(hi, r_hi)) {
                const RowSpan run{at, at + 8};
                plain()->correlate_runs(a, na, b, nb, w, &run, 1, out);
                return;
            }
            const __m128i words = _mm_packs_epi32(r_lo, r_hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(words, words));
        });
    }
    // Values remain here only when the whole range is shorter than 8.
    if (k < end) {
        const RowSpan run{k, end};
        plain()->correlate_runs(a, na, b, nb, w, &run, 1, out);
    }
}

void correlate_runs(const std::uint8_t* const* a, int na, const std::uint8_t* const* b, int nb,
                    const CorrelateWeights& w, const RowSpan* runs, int count, std::uint8_t* out) {
    // 257 samples of 255 add up to 65535, the largest sum a 16-bit lane can hold; one more row
    // could wrap.
    if (na > 257 || nb > 257) return plain()->correlate_runs(a, na, b, nb, w, runs, count, out);
    for (int r = 0; r < count; ++r)
        correlate_between(a, na, b, nb, w, runs[r].begin, runs[r].end, out);
}

void correlate(const std::uint8_t* const* a, int na, float w0, const std::uint8_t* const* b, int nb,
               float w1, int n, std::uint8_t* out) {
    // The whole row is treated as a single run. The weights are prepared anew on each call,
    // whereas correlate_runs takes them ready-made and uses them for all its runs.
    const RowSpan run{0, n};
    correlate_runs(a, na, b, nb, prepare_weights(w0, na, w1, nb), &run, 1, out);
}

// Writes each pixel's largest colour difference to delta and returns the largest of the row. Alpha
// is masked out, so a pixel that differs in alpha alone counts as unchanged.
int change(const std::uint8_t* a, const std::uint8_t* b, int pixels, std::uint8_t* delta) {
    const __m128i color = _mm_set1_epi32(0x00FFFFFF);
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    __m128i best = _mm_setzero_si128();
    auto four = [&](int x) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
        // One of the two saturating subtractions is zero in every byte, so their OR is the
        // absolute difference without leaving 8 bits.
        const __m128i d =
            _mm_and_si128(_mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p)), color);
        // The shifts bring the second and third channel down onto the first: differences 3, 40 and
        // 7 leave 40 in the low byte. The bytes above it hold partial maxima, so they are masked
        // off.
        const __m128i m =
            _mm_max_epu8(_mm_max_epu8(d, _mm_srli_epi32(d, 8)), _mm_srli_epi32(d, 16));
        return _mm_and_si128(m, low_byte);
    };
    int x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const __m128i lo = _mm_packs_epi32(four(x), four(x + 4));
        const __m128i hi = _mm_packs_epi32(four(x + 8), four(x + 12));
        const __m128i bytes = _mm_packus_epi16(lo, hi);
        best = _mm_max_epu8(best, bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(delta + x), bytes);
    }
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best);
    int most = *std::max_element(lanes, lanes + 16);
    // The tail's maximum has to be merged in, or a change in the last few pixels would be missing
    // from the result.
    if (x < pixels)
        most = std::max(most, plain()->change(a + x * 4, b + x * 4, pixels - x, delta + x));
    return most;
}

// The largest channel difference of 4 BGRA pixels, one per 32-bit lane.
__m128i level4(__m128i p, __m128i q) {
    const __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p)),
                                    _mm_set1_epi32(0x00FFFFFF));
    const __m128i m = _mm_max_epu8(_mm_max_epu8(d, _mm_srli_epi32(d, 8)), _mm_srli_epi32(d, 16));
    return _mm_and_si128(m, _mm_set1_epi32(0xFF));
}

// Makes an overlay with the colours of s and an alpha that grows with the difference between s and
// b. Pixels whose alpha is 6 or less become zero in all four bytes, not just transparent.
void edges(const std::uint8_t* s, const std::uint8_t* b, int pixels, int cap, int gain,
           std::uint8_t* out) {
    const __m128i color = _mm_set1_epi32(0x00FFFFFF);
    const __m128i gains = _mm_set1_epi16(static_cast<short>(gain));
    const __m128i caps = _mm_set1_epi16(static_cast<short>(cap));
    const __m128i six = _mm_set1_epi16(6);
    const __m128i zero = _mm_setzero_si128();
    auto load = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m128i p0 = load(s + x * 4), p1 = load(s + x * 4 + 16);
        const __m128i level =
            _mm_packs_epi32(level4(p0, load(b + x * 4)), level4(p1, load(b + x * 4 + 16)));
        // The minimum compares signed 16-bit values, so 255 * gain must stay within 32767, and cap
        // must fit the alpha byte. With gain 3, a difference of 2 gives 6 and is dropped, while 3
        // gives 9 and is kept.
        const __m128i alpha = _mm_min_epi16(_mm_mullo_epi16(level, gains), caps);
        const __m128i shown = _mm_cmpgt_epi16(alpha, six);
        const __m128i a = _mm_and_si128(alpha, shown);
        // Interleaving the 16-bit mask with itself widens it to a full 32-bit pixel, so colour and
        // alpha are cleared together.
        const __m128i out0 = _mm_and_si128(
            _mm_or_si128(_mm_and_si128(p0, color), _mm_slli_epi32(_mm_unpacklo_epi16(a, zero), 24)),
            _mm_unpacklo_epi16(shown, shown));
        const __m128i out1 = _mm_and_si128(
            _mm_or_si128(_mm_and_si128(p1, color), _mm_slli_epi32(_mm_unpackhi_epi16(a, zero), 24)),
            _mm_unpackhi_epi16(shown, shown));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4 + 16), out1);
    }
    if (x < pixels) plain()->edges(s + x * 4, b + x * 4, pixels - x, cap, gain, out + x * 4);
}

// Chooses between whole pixels and blends nothing: where the streak's alpha is below 6 the edge
// pixel is taken, otherwise the streak pixel.
void underlay(const std::uint8_t* streak, const std::uint8_t* edges, int pixels,
              std::uint8_t* out) {
    const __m128i six = _mm_set1_epi32(6);
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(streak + x * 4));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edges + x * 4));
        const __m128i faint = _mm_cmpgt_epi32(six, _mm_srli_epi32(s, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4),
                         _mm_or_si128(_mm_and_si128(faint, e), _mm_andnot_si128(faint, s)));
    }
    if (x < pixels) plain()->underlay(streak + x * 4, edges + x * 4, pixels - x, out + x * 4);
}

// One output channel of the colour transform for 4 pixels: exact sums in doubles, rounded half
// to even, saturated to 0..255.
__m128i transform4(const double* t, __m128i b, __m128i g, __m128i r) {
    // Clamping comes before the conversion because a double beyond the int range converts to the
    // most negative int, which would turn a very bright value into 0 instead of 255.
    const __m128d low = _mm_set1_pd(-1.0);
    const __m128d high = _mm_set1_pd(256.0);
    // The conversion to double reads the two low lanes, so the upper two pixels are shifted down
    // for the second call. t[0] to t[2] weigh blue, green and red, and t[3] is a constant offset.
    auto half = [&](__m128i bb, __m128i gg, __m128i rr) {
        __m128d v = _mm_mul_pd(_mm_cvtepi32_pd(bb), _mm_set1_pd(t[0]));
        v = _mm_add_pd(v, _mm_mul_pd(_mm_cvtepi32_pd(gg), _mm_set1_pd(t[1])));
        v = _mm_add_pd(v, _mm_mul_pd(_mm_cvtepi32_pd(rr), _mm_set1_pd(t[2])));
        v = _mm_add_pd(v, _mm_set1_pd(t[3]));
        return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(v, low), high));
    };
    const __m128i lo = half(b, g, r);
    const __m128i hi = half(_mm_srli_si128(b, 8), _mm_srli_si128(g, 8), _mm_srli_si128(r, 8));
    // Below, the sign mask turns -1 into 0, and the comparison sets all bits of 256 so that the
    // final mask leaves 255.
    const __m128i v = _mm_unpacklo_epi64(lo, hi);
    // Saturate to 0..255 (the clamp left -1 and 256 possible).
    return _mm_and_si128(_mm_andnot_si128(_mm_srai_epi32(v, 31),
                                          _mm_or_si128(v, _mm_cmpgt_epi32(v, _mm_set1_epi32(255)))),
                         _mm_set1_epi32(0xFF));
}

// c * a / 255 rounded, per 32-bit lane (c, a at most 255).
__m128i premultiply4(__m128i c, __m128i a) {
    // SSE2 has no 32-bit low multiply; as the upper half of each lane is zero, the 16-bit
    // multiply-add gives c * a. For c = 200 and a = 128: 25600 + 128 = 25728, plus 25728 >> 8 =
    // 100 makes 25828, and >> 8 gives 100.
    const __m128i t = _mm_add_epi32(_mm_madd_epi16(c, a), _mm_set1_epi32(128));
    return _mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8);
}

// Applies the optional colour transform (t may be null) and premultiplies by alpha. It returns
// whether a pixel had nonzero alpha and marks each chunk of 8 pixels holding one. Marks are set
// but not cleared here, so the caller must reset them. base is the position of src in the full
// row, which lets runs start anywhere.
bool finish(const std::uint8_t* src, int pixels, const double (*t)[4], std::uint8_t* out,
            std::uint8_t* chunks, int base) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    bool any = false;
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
        const __m128i a = _mm_srli_epi32(v, 24);
        const int shown =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a, _mm_setzero_si128())));
        __m128i* o = reinterpret_cast<__m128i*>(out + x * 4);
        if (!shown) {
            // The zeros have to be written even though nothing shows, as out may still hold an
            // earlier row.
            _mm_storeu_si128(o, _mm_setzero_si128());
            continue;
        }
        // The pixels of the first chunk the step touches are the low bits of `shown`.
        const int split = 8 - (base + x) % 8;
        // With base + x = 6, split is 2: the two low bits belong to chunk 0 and the other two to
        // chunk 1. The second mark is written only for a visible pixel, so the array needs no
        // spare entry at the row's end.
        if (shown & ((1 << split) - 1)) chunks[(base + x) / 8] = 1;
        if (shown >> split) chunks[(base + x) / 8 + 1] = 1;
        any = true;
        __m128i b = _mm_and_si128(v, byte);
        __m128i g = _mm_and_si128(_mm_srli_epi32(v, 8), byte);
        __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), byte);
        if (t) {
            // Each output channel needs all three inputs, so the new blue and green wait in
            // temporaries until red has been computed.
            const __m128i b2 = transform4(t[0], b, g, r);
            const __m128i g2 = transform4(t[1], b, g, r);
            r = transform4(t[2], b, g, r);
            b = b2;
            g = g2;
        }
        // Alpha 0 makes every colour 0, so no pixel needs masking.
        const __m128i p = _mm_or_si128(
            _mm_or_si128(premultiply4(b, a), _mm_slli_epi32(premultiply4(g, a), 8)),
            _mm_or_si128(_mm_slli_epi32(premultiply4(r, a), 16), _mm_slli_epi32(a, 24)));
        _mm_storeu_si128(o, p);
    }
    // The call stands left of the || on purpose: the other way round, an earlier visible pixel
    // would skip the tail and leave its output unwritten.
    if (x < pixels)
        any = plain()->finish(src + x * 4, pixels - x, t, out + x * 4, chunks, base + x) || any;
    return any;
}

// Source pixels p and p + 1 as 16-bit values, channel by channel: [p0 q0 p1 q1 p2 q2 p3 q3].
__m128i pair_at(const std::uint8_t* p) {
    // This reads 8 bytes, so the pixel after p must be readable even when its weight is 0.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, _mm_srli_si128(v, 4)), _mm_setzero_si128());
}

// Like spread_row, but each output pixel has its own source position, counted in pixels, and its
// own packed weights, the left pixel's in the low half. Weights 1536 and 512 on samples 100 and
// 200 give 256000 >> 4 = 16000, which is 125 * 128.
void spread_columns(const std::uint8_t* src, const int* offset, const std::int32_t* weights, int n,
                    std::int16_t* out) {
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128i a = _mm_srai_epi32(
            _mm_madd_epi16(pair_at(src + offset[k] * 4), _mm_set1_epi32(weights[k])), 4);
        const __m128i b = _mm_srai_epi32(
            _mm_madd_epi16(pair_at(src + offset[k + 1] * 4), _mm_set1_epi32(weights[k + 1])), 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 4), _mm_packs_epi32(a, b));
    }
    // src stays where it is because the offsets count from the start of the row; the per-output
    // arrays move on.
    if (k < n) plain()->spread_columns(src, offset + k, weights + k, n - k, out + k * 4);
}

// Gives the pixels of color an alpha taken from the one-byte cover, limited to cap; the alpha
// already in color is discarded. Pixels left with 4 or less become zero in all four bytes.
void streak(const std::uint8_t* color, const std::uint8_t* cover, int pixels, int cap,
            std::uint8_t* out) {
    const __m128i caps = _mm_set1_epi16(static_cast<short>(cap));
    const __m128i four = _mm_set1_epi16(4);
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m128i c = _mm_min_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover + x)), zero),
            caps);
        const __m128i shown = _mm_cmpgt_epi16(c, four);
        const __m128i a = _mm_and_si128(c, shown);
        // The 8 cover values span two registers of pixels, so the low and the high half of the
        // alpha and of the mask are widened in turn.
        for (int half = 0; half < 2; ++half) {
            const __m128i p =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(color + (x + half * 4) * 4));
            const __m128i alpha = half ? _mm_unpackhi_epi16(a, zero) : _mm_unpacklo_epi16(a, zero);
            const __m128i mask =
                half ? _mm_unpackhi_epi16(shown, shown) : _mm_unpacklo_epi16(shown, shown);
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out + (x + half * 4) * 4),
                _mm_and_si128(_mm_or_si128(_mm_and_si128(p, rgb), _mm_slli_epi32(alpha, 24)),
                              mask));
        }
    }
    if (x < pixels) plain()->streak(color + x * 4, cover + x, pixels - x, cap, out + x * 4);
}

// SSE2 has no byte shuffle to move pixels between three and four bytes: the plain forms.
void drop_alpha(const std::uint8_t* bgra, int pixels, std::uint8_t* bgr) {
    plain()->drop_alpha(bgra, pixels, bgr);
}

void color_edges(const std::uint8_t* s, const std::uint8_t* b, const std::uint8_t* streak,
                 int pixels, int cap, int gain, std::uint8_t* out) {
    // streak can be null, as FinishedRows passes it when there is no motion streak, and it is
    // handed on as it is.
    plain()->color_edges(s, b, streak, pixels, cap, gain, out);
}

void widest5(const std::uint8_t* s, int w, std::uint8_t* r) { plain()->widest5(s, w, r); }

int kept(const std::uint8_t* l, const std::uint8_t* m, int n, std::uint8_t* k) {
    return plain()->kept(l, m, n, k);
}

int arrived5(const std::uint8_t* const* rows, const std::uint8_t* l, int w, std::uint8_t* a,
             std::uint64_t* bits) {
    return plain()->arrived5(rows, l, w, a, bits);
}

// The entries are matched to the members of RowKernels by position. drop_alpha and widest5 have
// the same signature, so swapping those two would still compile. The template entries are built on
// the functions above and so run their SSE2 loops.
const RowKernels SSE2{"sse2",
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

// The table has static lifetime, so the caller may keep the pointer and must not free it.
const RowKernels* sse2_row_kernels() { return &SSE2; }

}  // namespace tintavo::compose::detail

#else

namespace tintavo::compose::detail {
// Without SSE2 there is no table, so callers have to check for null before using the result.
const RowKernels* sse2_row_kernels() { return nullptr; }
}  // namespace tintavo::compose::detail

#endif
