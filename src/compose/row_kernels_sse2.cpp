// The SSE2 form of the row kernels: every x86-64 processor runs it.
#include "compose/row_kernels.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

#include <algorithm>

namespace tintavo::compose::detail {
namespace {

const RowKernels* plain() { return row_kernels(Isa::Plain); }

void blend_rows(const std::int16_t* h0, const std::int16_t* h1, int b0, int b1, int n,
                std::uint8_t* out) {
    const __m128i w0 = _mm_set1_epi16(static_cast<short>(b0));
    const __m128i w1 = _mm_set1_epi16(static_cast<short>(b1));
    const __m128i two = _mm_set1_epi16(2);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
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

void spread_row(const std::uint8_t* src, int count, const std::int16_t (*w)[2], int scale,
                std::int16_t* out) {
    __m128i weights[8];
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
            const __m128i a = _mm_srai_epi32(_mm_madd_epi16(v, weights[j]), 4);
            const __m128i b = _mm_srai_epi32(_mm_madd_epi16(v, weights[j + 1]), 4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(a, b));
        }
        if (j < scale) {
            const __m128i a = _mm_srai_epi32(_mm_madd_epi16(v, weights[j]), 4);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(a, a));
            out += 4;
        }
    }
}

void smooth_row(const std::uint8_t* s, int stride, int n, const int* taps, int radius,
                std::int16_t* out) {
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
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(lo, bias));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_xor_si128(hi, bias));
    }
    if (k < n) plain()->smooth_row(s + k, stride, n - k, taps, radius, out + k);
}

void smooth_column(const std::int16_t* const* rows, const int* taps, int count, int n,
                   std::uint8_t* out) {
    if (count > 32) return plain()->smooth_column(rows, taps, count, n, out);
    // Pairs of rows go through one multiply-add; the rows hold value - 32768, so the bias comes
    // back as 32768 times the sum of the taps.
    __m128i pair[16];
    int total = 0;
    for (int j = 0; j < count; j += 2) {
        const int a = taps[j];
        const int b = j + 1 < count ? taps[j + 1] : 0;
        pair[j / 2] = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(b) << 16) |
                                                      static_cast<std::uint16_t>(a)));
        total += a + b;
    }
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
        const std::int16_t* tail[32];
        for (int j = 0; j < count; ++j) tail[j] = rows[j] + k;
        plain()->smooth_column(tail, taps, count, n - k, out + k);
    }
}

void accumulate(std::uint16_t* sum, const std::uint8_t* src, int n) {
    const __m128i zero = _mm_setzero_si128();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        __m128i* s = reinterpret_cast<__m128i*>(sum + k);
        _mm_storeu_si128(s, _mm_add_epi16(_mm_loadu_si128(s), _mm_unpacklo_epi8(v, zero)));
        _mm_storeu_si128(s + 1, _mm_add_epi16(_mm_loadu_si128(s + 1), _mm_unpackhi_epi8(v, zero)));
    }
    if (k < n) plain()->accumulate(sum + k, src + k, n - k);
}

void weigh(const std::uint16_t* s0, double w0, const std::uint16_t* s1, double w1, int n,
           std::uint8_t* out) {
    // Products of a float weight and a 16-bit sum are exact in doubles, so is their sum; the
    // conversion rounds half to even. Clamping first keeps huge values from wrapping.
    const __m128d a = _mm_set1_pd(w0);
    const __m128d b = _mm_set1_pd(s1 ? w1 : 0.0);
    const __m128d low = _mm_set1_pd(-1.0);
    const __m128d high = _mm_set1_pd(256.0);
    const __m128i zero = _mm_setzero_si128();
    static const std::uint16_t none[8] = {};
    auto value = [&](__m128i x, __m128i y) {
        const __m128d v =
            _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(x), a), _mm_mul_pd(_mm_cvtepi32_pd(y), b));
        return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(v, low), high));
    };
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + k));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 ? s1 + k : none));
        const __m128i x_lo = _mm_unpacklo_epi16(x, zero), x_hi = _mm_unpackhi_epi16(x, zero);
        const __m128i y_lo = _mm_unpacklo_epi16(y, zero), y_hi = _mm_unpackhi_epi16(y, zero);
        const __m128i r0 = _mm_unpacklo_epi64(
            value(x_lo, y_lo), value(_mm_srli_si128(x_lo, 8), _mm_srli_si128(y_lo, 8)));
        const __m128i r1 = _mm_unpacklo_epi64(
            value(x_hi, y_hi), value(_mm_srli_si128(x_hi, 8), _mm_srli_si128(y_hi, 8)));
        const __m128i words = _mm_packs_epi32(r0, r1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    if (k < n) plain()->weigh(s0 + k, w0, s1 ? s1 + k : nullptr, w1, n - k, out + k);
}

int change(const std::uint8_t* a, const std::uint8_t* b, int pixels, std::uint8_t* delta) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    __m128i best = _mm_setzero_si128();
    auto four = [&](int x) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
        const __m128i d =
            _mm_and_si128(_mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p)), colour);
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

void edges(const std::uint8_t* s, const std::uint8_t* b, int pixels, int cap, int gain,
           std::uint8_t* out) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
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
        const __m128i alpha = _mm_min_epi16(_mm_mullo_epi16(level, gains), caps);
        const __m128i shown = _mm_cmpgt_epi16(alpha, six);
        const __m128i a = _mm_and_si128(alpha, shown);
        const __m128i out0 =
            _mm_and_si128(_mm_or_si128(_mm_and_si128(p0, colour),
                                       _mm_slli_epi32(_mm_unpacklo_epi16(a, zero), 24)),
                          _mm_unpacklo_epi16(shown, shown));
        const __m128i out1 =
            _mm_and_si128(_mm_or_si128(_mm_and_si128(p1, colour),
                                       _mm_slli_epi32(_mm_unpackhi_epi16(a, zero), 24)),
                          _mm_unpackhi_epi16(shown, shown));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4 + 16), out1);
    }
    if (x < pixels) plain()->edges(s + x * 4, b + x * 4, pixels - x, cap, gain, out + x * 4);
}

// One output channel of the colour transform for 4 pixels: exact sums in doubles, rounded half
// to even, saturated to 0..255.
__m128i transform4(const double* t, __m128i b, __m128i g, __m128i r) {
    const __m128d low = _mm_set1_pd(-1.0);
    const __m128d high = _mm_set1_pd(256.0);
    auto half = [&](__m128i bb, __m128i gg, __m128i rr) {
        __m128d v = _mm_mul_pd(_mm_cvtepi32_pd(bb), _mm_set1_pd(t[0]));
        v = _mm_add_pd(v, _mm_mul_pd(_mm_cvtepi32_pd(gg), _mm_set1_pd(t[1])));
        v = _mm_add_pd(v, _mm_mul_pd(_mm_cvtepi32_pd(rr), _mm_set1_pd(t[2])));
        v = _mm_add_pd(v, _mm_set1_pd(t[3]));
        return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(v, low), high));
    };
    const __m128i lo = half(b, g, r);
    const __m128i hi = half(_mm_srli_si128(b, 8), _mm_srli_si128(g, 8), _mm_srli_si128(r, 8));
    const __m128i v = _mm_unpacklo_epi64(lo, hi);
    // Saturate to 0..255 (the clamp left -1 and 256 possible).
    return _mm_and_si128(_mm_andnot_si128(_mm_srai_epi32(v, 31),
                                          _mm_or_si128(v, _mm_cmpgt_epi32(v, _mm_set1_epi32(255)))),
                         _mm_set1_epi32(0xFF));
}

// c * a / 255 rounded, per 32-bit lane (c, a at most 255).
__m128i premultiply4(__m128i c, __m128i a) {
    const __m128i t = _mm_add_epi32(_mm_madd_epi16(c, a), _mm_set1_epi32(128));
    return _mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8);
}

void finish(const std::uint8_t* src, int pixels, const double (*t)[4], std::uint8_t* out,
            int* first, int* last) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    int lo = pixels;
    int hi = -1;
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
        const __m128i a = _mm_srli_epi32(v, 24);
        const int shown =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a, _mm_setzero_si128())));
        __m128i* o = reinterpret_cast<__m128i*>(out + x * 4);
        if (!shown) {
            _mm_storeu_si128(o, _mm_setzero_si128());
            continue;
        }
        lo = std::min(lo, x + __builtin_ctz(shown));
        hi = x + 31 - __builtin_clz(shown);
        __m128i b = _mm_and_si128(v, byte);
        __m128i g = _mm_and_si128(_mm_srli_epi32(v, 8), byte);
        __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), byte);
        if (t) {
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
    if (x < pixels) {
        int tail_first = 0, tail_last = -1;
        plain()->finish(src + x * 4, pixels - x, t, out + x * 4, &tail_first, &tail_last);
        if (tail_last >= tail_first) {
            lo = std::min(lo, x + tail_first);
            hi = x + tail_last;
        }
    }
    *first = lo;
    *last = hi;
}

const RowKernels kSse2{"sse2",     blend_rows, spread_row, smooth_row, smooth_column,
                       accumulate, weigh,      change,     edges,      finish};

}  // namespace

const RowKernels* sse2_row_kernels() { return &kSse2; }

}  // namespace tintavo::compose::detail

#else

namespace tintavo::compose::detail {
const RowKernels* sse2_row_kernels() { return nullptr; }
}  // namespace tintavo::compose::detail

#endif
