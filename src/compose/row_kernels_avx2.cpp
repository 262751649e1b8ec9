// The AVX2 form of the row kernels, compiled for AVX2 function by function so that the rest of
// the program still runs on any x86-64 processor; used only where the processor has AVX2.
#include "compose/row_kernels.hpp"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(_M_X64))
#include <immintrin.h>

#include <algorithm>

#define TINTAVO_AVX2 __attribute__((target("avx2")))

namespace tintavo::compose::detail {

const RowKernels* sse2_row_kernels();

namespace {

const RowKernels* plain() { return row_kernels(Isa::Plain); }

TINTAVO_AVX2 __m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
TINTAVO_AVX2 void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
TINTAVO_AVX2 __m256i widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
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
    if (k < n) plain()->blend_rows(h0 + k, h1 + k, b0, b1, n - k, out + k);
}

TINTAVO_AVX2 void smooth_row(const std::uint8_t* s, int stride, int n, const int* taps, int radius,
                             std::int16_t* out) {
    if (radius > 7) return plain()->smooth_row(s, stride, n, taps, radius, out);
    __m256i t[8];
    for (int r = 0; r <= radius; ++r) t[r] = _mm256_set1_epi16(static_cast<short>(taps[r]));
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i sum = _mm256_mullo_epi16(widen(s + k), t[0]);
        for (int r = 1; r <= radius; ++r)
            sum = _mm256_add_epi16(
                sum,
                _mm256_mullo_epi16(
                    _mm256_add_epi16(widen(s + k - r * stride), widen(s + k + r * stride)), t[r]));
        store(out + k, _mm256_xor_si256(sum, bias));
    }
    if (k < n) plain()->smooth_row(s + k, stride, n - k, taps, radius, out + k);
}

TINTAVO_AVX2 void smooth_column(const std::int16_t* const* rows, const int* taps, int count, int n,
                                std::uint8_t* out) {
    if (count > 32) return plain()->smooth_column(rows, taps, count, n, out);
    __m256i pair[16];
    int total = 0;
    for (int j = 0; j < count; j += 2) {
        const int a = taps[j];
        const int b = j + 1 < count ? taps[j + 1] : 0;
        pair[j / 2] = _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(b) << 16) |
                                                         static_cast<std::uint16_t>(a)));
        total += a + b;
    }
    const __m256i bias = _mm256_set1_epi32(32768 * total + 32768);
    const __m256i zero = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i lo = bias;
        __m256i hi = bias;
        for (int j = 0; j < count; j += 2) {
            const __m256i a = load(rows[j] + k);
            const __m256i b = j + 1 < count ? load(rows[j + 1] + k) : zero;
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair[j / 2]));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair[j / 2]));
        }
        // Unpacking and packing both work within 128-bit lanes, so the words come back in order.
        const __m256i words =
            _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, zero), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(bytes));
    }
    if (k < n) {
        const std::int16_t* tail[32];
        for (int j = 0; j < count; ++j) tail[j] = rows[j] + k;
        plain()->smooth_column(tail, taps, count, n - k, out + k);
    }
}

TINTAVO_AVX2 void accumulate(std::uint16_t* sum, const std::uint8_t* src, int n) {
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i v =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
        store(sum + k, _mm256_add_epi16(load(sum + k), v));
    }
    if (k < n) plain()->accumulate(sum + k, src + k, n - k);
}

TINTAVO_AVX2 __m128i weigh4(const std::uint16_t* x, const std::uint16_t* y, __m256d a, __m256d b,
                            __m256d low, __m256d high) {
    const __m256d vx = _mm256_cvtepi32_pd(
        _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x))));
    const __m256d vy = _mm256_cvtepi32_pd(
        _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y))));
    // Separate multiplies and an add: a fused multiply-add would round differently.
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(vx, a), _mm256_mul_pd(vy, b));
    return _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(v, low), high));
}

TINTAVO_AVX2 void weigh(const std::uint16_t* s0, double w0, const std::uint16_t* s1, double w1,
                        int n, std::uint8_t* out) {
    const __m256d a = _mm256_set1_pd(w0);
    const __m256d b = _mm256_set1_pd(s1 ? w1 : 0.0);
    const __m256d low = _mm256_set1_pd(-1.0);
    const __m256d high = _mm256_set1_pd(256.0);
    static const std::uint16_t none[8] = {};
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const std::uint16_t* y = s1 ? s1 + k : none;
        const __m128i words = _mm_packs_epi32(weigh4(s0 + k, y, a, b, low, high),
                                              weigh4(s0 + k + 4, y + 4, a, b, low, high));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    if (k < n) plain()->weigh(s0 + k, w0, s1 ? s1 + k : nullptr, w1, n - k, out + k);
}

// The largest channel difference of 8 pixels, one per 32-bit lane.
TINTAVO_AVX2 __m256i change8(const std::uint8_t* a, const std::uint8_t* b, __m256i colour,
                             __m256i low_byte) {
    const __m256i p = load(a);
    const __m256i q = load(b);
    const __m256i d =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(p, q), _mm256_subs_epu8(q, p)), colour);
    const __m256i m =
        _mm256_max_epu8(_mm256_max_epu8(d, _mm256_srli_epi32(d, 8)), _mm256_srli_epi32(d, 16));
    return _mm256_and_si256(m, low_byte);
}

TINTAVO_AVX2 int change(const std::uint8_t* a, const std::uint8_t* b, int pixels,
                        std::uint8_t* delta) {
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i best = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= pixels; x += 32) {
        const __m256i lo =
            _mm256_packs_epi32(change8(a + x * 4, b + x * 4, colour, low_byte),
                               change8(a + x * 4 + 32, b + x * 4 + 32, colour, low_byte));
        const __m256i hi =
            _mm256_packs_epi32(change8(a + x * 4 + 64, b + x * 4 + 64, colour, low_byte),
                               change8(a + x * 4 + 96, b + x * 4 + 96, colour, low_byte));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        best = _mm256_max_epu8(best, bytes);
        store(delta + x, bytes);
    }
    alignas(32) std::uint8_t lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), best);
    int most = *std::max_element(lanes, lanes + 32);
    if (x < pixels)
        most = std::max(most, plain()->change(a + x * 4, b + x * 4, pixels - x, delta + x));
    return most;
}

TINTAVO_AVX2 __m256i level8(__m256i p, __m256i q) {
    const __m256i d =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(p, q), _mm256_subs_epu8(q, p)),
                         _mm256_set1_epi32(0x00FFFFFF));
    const __m256i m =
        _mm256_max_epu8(_mm256_max_epu8(d, _mm256_srli_epi32(d, 8)), _mm256_srli_epi32(d, 16));
    return _mm256_and_si256(m, _mm256_set1_epi32(0xFF));
}

TINTAVO_AVX2 void edges(const std::uint8_t* s, const std::uint8_t* b, int pixels, int cap, int gain,
                        std::uint8_t* out) {
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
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
            _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(p0, colour),
                                             _mm256_slli_epi32(_mm256_unpacklo_epi16(a, zero), 24)),
                             _mm256_unpacklo_epi16(shown, shown)));
        store(
            out + x * 4 + 32,
            _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(p1, colour),
                                             _mm256_slli_epi32(_mm256_unpackhi_epi16(a, zero), 24)),
                             _mm256_unpackhi_epi16(shown, shown)));
    }
    if (x < pixels) plain()->edges(s + x * 4, b + x * 4, pixels - x, cap, gain, out + x * 4);
}

// One output channel of the colour transform for 8 pixels: exact sums in doubles, rounded half
// to even, saturated to 0..255.
TINTAVO_AVX2 __m128i transform_half(const double* t, __m128i b, __m128i g, __m128i r) {
    __m256d v = _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(t[0]));
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtepi32_pd(g), _mm256_set1_pd(t[1])));
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtepi32_pd(r), _mm256_set1_pd(t[2])));
    v = _mm256_add_pd(v, _mm256_set1_pd(t[3]));
    return _mm256_cvtpd_epi32(
        _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-1.0)), _mm256_set1_pd(256.0)));
}

TINTAVO_AVX2 __m256i transform8(const double* t, __m256i b, __m256i g, __m256i r) {
    const __m128i lo = transform_half(t, _mm256_castsi256_si128(b), _mm256_castsi256_si128(g),
                                      _mm256_castsi256_si128(r));
    const __m128i hi =
        transform_half(t, _mm256_extracti128_si256(b, 1), _mm256_extracti128_si256(g, 1),
                       _mm256_extracti128_si256(r, 1));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

TINTAVO_AVX2 __m256i premultiply8(__m256i c, __m256i a) {
    const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(c, a), _mm256_set1_epi32(128));
    return _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
}

TINTAVO_AVX2 void finish(const std::uint8_t* src, int pixels, const double (*t)[4],
                         std::uint8_t* out, int* first, int* last) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    int lo = pixels;
    int hi = -1;
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i v = load(src + x * 4);
        const __m256i a = _mm256_srli_epi32(v, 24);
        const int shown =
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(a, _mm256_setzero_si256())));
        if (!shown) {
            store(out + x * 4, _mm256_setzero_si256());
            continue;
        }
        lo = std::min(lo, x + __builtin_ctz(shown));
        hi = x + 31 - __builtin_clz(shown);
        __m256i b = _mm256_and_si256(v, byte);
        __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), byte);
        __m256i r = _mm256_and_si256(_mm256_srli_epi32(v, 16), byte);
        if (t) {
            const __m256i b2 = transform8(t[0], b, g, r);
            const __m256i g2 = transform8(t[1], b, g, r);
            r = transform8(t[2], b, g, r);
            b = b2;
            g = g2;
        }
        const __m256i p = _mm256_or_si256(
            _mm256_or_si256(premultiply8(b, a), _mm256_slli_epi32(premultiply8(g, a), 8)),
            _mm256_or_si256(_mm256_slli_epi32(premultiply8(r, a), 16), _mm256_slli_epi32(a, 24)));
        store(out + x * 4, p);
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

RowKernels make_avx2() {
    RowKernels k = *sse2_row_kernels();  // the horizontal resize step gains nothing from AVX2
    k.name = "avx2";
    k.blend_rows = blend_rows;
    k.smooth_row = smooth_row;
    k.smooth_column = smooth_column;
    k.accumulate = accumulate;
    k.weigh = weigh;
    k.change = change;
    k.edges = edges;
    k.finish = finish;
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
