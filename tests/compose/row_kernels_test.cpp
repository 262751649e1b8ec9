// Every SIMD form of the row kernels gives the plain form's bytes, tails included.
#include "compose/row_kernels.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "compose/pixel_kernels.hpp"

namespace tintavo::compose::detail {
namespace {

// Runs each test once per instruction set and compares that form with the plain one. The plain
// form is a parameter too, which holds it to the checks that do not rest on its own output.
class RowKernelForms : public ::testing::TestWithParam<Isa> {
  protected:
    void SetUp() override {
        fast_ = row_kernels(GetParam());
        // A null table means the form cannot run here. Skipping in SetUp keeps the test body from
        // running, so the bodies can use fast_ without checking it.
        if (!fast_) GTEST_SKIP() << "this processor or build lacks that form";
    }
    // Dereferenced without a check, so the plain form has to be present in every build and on
    // every processor.
    const RowKernels& plain() const { return *row_kernels(Isa::Plain); }
    const RowKernels* fast_ = nullptr;
    // GoogleTest makes a new fixture object for each test, so each starts from this same seed. A
    // failure repeats with the same data, whichever tests run before it.
    cv::RNG rng_{0x5eed};

    // The upper bound is excluded, as in cv::RNG::uniform: bytes are drawn with (0, 256), and a
    // bound of 255 would leave the largest byte untested.
    template <typename T>
    std::vector<T> random(int n, int lo, int hi) {
        std::vector<T> v(n);
        for (T& x : v) x = static_cast<T>(rng_.uniform(lo, hi));
        return v;
    }
};

// Lengths below, at and just past multiples of 16 and 32, so that whole steps, a lone tail and
// steps followed by a tail all occur. 2560 divides evenly and has no tail.
const int LENGTHS[] = {1, 7, 15, 16, 17, 31, 33, 64, 100, 2560};

// The largest input drawn is 32640, which is 255 * 128 and still fits 16 bits. Each pair of
// weights sums to 2048, including the two pairs that take one row alone.
TEST_P(RowKernelForms, BlendRows) {
    for (int n : LENGTHS) {
        const auto h0 = random<std::int16_t>(n, 0, 32641), h1 = random<std::int16_t>(n, 0, 32641);
        for (const auto& [b0, b1] :
             {std::pair{683, 1365}, std::pair{2048, 0}, std::pair{0, 2048}, std::pair{1536, 512}}) {
            std::vector<std::uint8_t> a(n), b(n);
            plain().blend_rows(h0.data(), h1.data(), b0, b1, n, a.data());
            fast_->blend_rows(h0.data(), h1.data(), b0, b1, n, b.data());
            // The assertions stop at the first length that differs and print it, which tells a
            // fault in the tail from one in the whole steps.
            ASSERT_EQ(a, b) << n;
        }
    }
}

// Each source pixel becomes scale output pixels of four 16-bit values. The weight pairs are the
// positions between two neighbours in parts of 2048: 1365 and 683 are two thirds and one third,
// 1536 and 512 three quarters and one quarter.
TEST_P(RowKernelForms, SpreadRow) {
    const std::int16_t three[3][2] = {{2048, 0}, {1365, 683}, {683, 1365}};
    const std::int16_t two[2][2] = {{1536, 512}, {512, 1536}};
    for (int count : {1, 2, 3, 5, 640}) {
        // One pixel more than count, so that the last pixel has a right-hand neighbour to be mixed
        // with.
        const auto src = random<std::uint8_t>((count + 1) * 4, 0, 256);
        for (int scale : {2, 3}) {
            const auto* w = scale == 3 ? three : two;
            std::vector<std::int16_t> a(count * scale * 4), b(a.size());
            plain().spread_row(src.data(), count, w, scale, a.data());
            fast_->spread_row(src.data(), count, w, scale, b.data());
            ASSERT_EQ(a, b) << count << " x" << scale;
        }
    }
}

TEST_P(RowKernelForms, SpreadColumns) {
    for (int n : LENGTHS) {
        // At least two pixels even for n = 1, because an output mixes the pixel at its offset with
        // the next one.
        const int source = n / 3 + 2;
        const auto src = random<std::uint8_t>(source * 4, 0, 256);
        // Offsets that only grow, as a resize's do, and weights out of 2048 at their extremes.
        std::vector<int> offset(n);
        std::vector<std::int32_t> weights(n);
        for (int k = 0; k < n; ++k) {
            // The cap at source - 2 keeps offset + 1 inside the source. For n = 7 the source has 4
            // pixels, so no offset passes 2.
            offset[k] = std::min(source - 2, k / 3 + rng_.uniform(0, 2));
            const int w1 = k % 7 == 0 ? 0 : k % 7 == 1 ? 2048 : rng_.uniform(0, 2049);
            // Both weights share one 32-bit value, the right-hand one in the upper half: w1 = 512
            // gives 0x02000600, with 1536 below it. The shift is done unsigned, and 2048 still
            // fits a signed 16-bit half.
            weights[k] = static_cast<std::int32_t>((static_cast<std::uint32_t>(w1) << 16) |
                                                   static_cast<std::uint32_t>(2048 - w1));
        }
        std::vector<std::int16_t> a(n * 4), b(a.size());
        plain().spread_columns(src.data(), offset.data(), weights.data(), n, a.data());
        fast_->spread_columns(src.data(), offset.data(), weights.data(), n, b.data());
        ASSERT_EQ(a, b) << n;
    }
}

TEST_P(RowKernelForms, Streak) {
    for (int n : LENGTHS) {
        const auto color = random<std::uint8_t>(n * 4, 0, 256);
        // Covers around the cut (4 and 5) and the caps, and everything else.
        std::vector<std::uint8_t> cover = random<std::uint8_t>(n, 0, 256);
        // Every third cover is set to a value from 3 to 7: x = 0, 3, 6, 9, 12 give 3, 6, 4, 7, 5.
        // Random bytes alone would seldom fall on the cut.
        for (int x = 0; x < n; x += 3) cover[x] = static_cast<std::uint8_t>(3 + x % 5);
        // The caps motion_frame computes for amounts 0 and 1: 58 and 58 + 32.
        for (const int cap : {58, 90}) {
            // The outputs start out different, so a byte that either form leaves unwritten, such
            // as a transparent pixel it skips, shows up as a mismatch.
            std::vector<std::uint8_t> a(n * 4, 1), b(n * 4, 2);
            plain().streak(color.data(), cover.data(), n, cap, a.data());
            fast_->streak(color.data(), cover.data(), n, cap, b.data());
            ASSERT_EQ(a, b) << n << " cap " << cap;
        }
    }
}

TEST_P(RowKernelForms, SmoothRowAndColumn) {
    // The two blurs' taps, outer taps at the largest a paired multiply-add takes (64) and past
    // it, and a radius of 1.
    const std::vector<std::vector<int>> row_taps = {{98, 61, 16, 2}, {136, 56, 4}, {128, 64},
                                                    {2, 64, 63},     {56, 100},    {40, 70, 38}};
    for (int n : LENGTHS) {
        // Row taps are given as half a kernel, centre first: {98, 61, 16, 2} stands for 2, 16, 61,
        // 98, 61, 16, 2. Each set sums to 256 when mirrored, so a sum is at most 255 * 256 =
        // 65280.
        for (const std::vector<int>& taps : row_taps) {
            const int radius = static_cast<int>(taps.size()) - 1;
            // The stride is the distance between neighbouring pixels' bytes of one channel: 3 for
            // BGR and 4 for BGRA.
            for (const int stride : {3, 4}) {
                // n counts bytes, and each side needs radius pixels more. At radius 3 and stride 4
                // the row starts 12 bytes into the buffer, so the outermost taps of the first and
                // last byte read inside it.
                const auto row = random<std::uint8_t>(n + 2 * radius * stride, 0, 256);
                std::vector<std::int16_t> a(n), b(n);
                plain().smooth_row(row.data() + radius * stride, stride, n, taps.data(), radius,
                                   a.data());
                fast_->smooth_row(row.data() + radius * stride, stride, n, taps.data(), radius,
                                  b.data());
                ASSERT_EQ(a, b) << n << " radius " << radius << " stride " << stride;
            }
        }
        // Column taps are written out in full, unlike the row taps, with one for each row pointer.
        const int column[] = {2, 16, 61, 98, 61, 16, 2};
        std::vector<std::vector<std::int16_t>> rows;
        const std::int16_t* pointers[7];
        // Subtracting 32768 fits sums of 0 to 65280 into a signed 16-bit value. The largest
        // becomes 32512, so the excluded upper bound is 32513.
        for (int j = 0; j < 7; ++j) {
            // Horizontal sums (at most 65280) stored minus 32768.
            rows.push_back(random<std::int16_t>(n, -32768, 32513));
            pointers[j] = rows.back().data();
        }
        const int column5[] = {4, 56, 136, 56, 4};
        // Five taps use only the first five pointers; the rows need not be drawn again.
        for (int count : {5, 7}) {
            const int* taps = count == 7 ? column : column5;
            std::vector<std::uint8_t> a(n), b(n);
            plain().smooth_column(pointers, taps, count, n, a.data());
            fast_->smooth_column(pointers, taps, count, n, b.data());
            ASSERT_EQ(a, b) << n << " rows " << count;
        }
        // Odd and even counts of rows (the sides of a picture one or a few rows high), taps
        // summing to 256.
        const std::vector<std::vector<int>> column_taps = {
            {256},           {128, 128}, {64, 128, 64}, {30, 98, 98, 30}, {1, 2, 250, 2, 1},
            {40, 88, 88, 40}};
        // Even counts have no middle row, so a form that pairs rows around a centre has to treat
        // them differently; a single tap of 256 has no pair at all.
        for (const std::vector<int>& taps : column_taps) {
            const int count = static_cast<int>(taps.size());
            std::vector<std::uint8_t> a(n), b(n);
            plain().smooth_column(pointers, taps.data(), count, n, a.data());
            fast_->smooth_column(pointers, taps.data(), count, n, b.data());
            ASSERT_EQ(a, b) << n << " rows " << count;
        }
    }
}

// A pair call makes two output rows from one set of pointers, the second starting one row further
// down. Both must equal separate calls of the plain smooth_column.
TEST_P(RowKernelForms, SmoothColumnPairIsTwoColumns) {
    // The edge blur's taps, odd and even counts, the most rows the fast forms take (9) and more.
    const std::vector<std::vector<int>> column_taps = {{2, 16, 61, 98, 61, 16, 2},
                                                       {4, 56, 136, 56, 4},
                                                       {256},
                                                       {128, 128},
                                                       {30, 98, 98, 30},
                                                       {1, 2, 250, 2, 1},
                                                       {2, 8, 20, 34, 128, 34, 20, 8, 2},
                                                       {1, 4, 16, 34, 50, 46, 50, 34, 16, 4, 1}};
    for (int n : LENGTHS) {
        std::vector<std::vector<std::int16_t>> rows;
        // The longest tap set has 11 entries and the second column starts one row lower, which
        // takes 11 + 1 = 12 rows.
        const std::int16_t* pointers[12];
        for (int j = 0; j < 12; ++j) {
            // Horizontal sums (at most 65280) stored minus 32768.
            rows.push_back(random<std::int16_t>(n, -32768, 32513));
            pointers[j] = rows.back().data();
        }
        for (const std::vector<int>& taps : column_taps) {
            const int count = static_cast<int>(taps.size());
            // The outputs of the pair call start at 0xEE, so bytes left unwritten differ from
            // nearly any expected value.
            std::vector<std::uint8_t> first(n), second(n), a(n, 0xEE), b(n, 0xEE);
            plain().smooth_column(pointers, taps.data(), count, n, first.data());
            plain().smooth_column(pointers + 1, taps.data(), count, n, second.data());
            fast_->smooth_column_pair(pointers, taps.data(), count, n, a.data(), b.data());
            ASSERT_EQ(first, a) << n << " rows " << count;
            ASSERT_EQ(second, b) << n << " rows " << count;
        }
    }
}

TEST_P(RowKernelForms, CorrelateRoundsTheExactSum) {
    // The smear's weights (a line of n pixels and a centre of 2.4), and weights that make exact
    // ties, which must round half to even in every form.
    const std::pair<float, float> weights[] = {{2.4f / 7.4f, 1.0f / 7.4f},
                                               {2.4f / 10.4f, 1.0f / 10.4f},
                                               {0.5f, 0.25f},
                                               {0.375f, 0.125f},
                                               // Too far apart in size for one 26-bit scale.
                                               {0.3f, 3e-7f}};
    for (int n : LENGTHS) {
        // The first group is one row, the smear's centre; the second has nb rows, which stand for
        // the rest of its line.
        for (int nb : {1, 3, 8}) {
            std::vector<std::vector<std::uint8_t>> rows;
            const std::uint8_t* a[1];
            const std::uint8_t* b[8];
            for (int i = 0; i <= nb; ++i) rows.push_back(random<std::uint8_t>(n, 0, 256));
            a[0] = rows[0].data();
            for (int i = 0; i < nb; ++i) b[i] = rows[i + 1].data();
            for (const auto& [w0, w1] : weights) {
                std::vector<std::uint8_t> x(n), y(n, 0xEE);
                plain().correlate(a, 1, w0, b, nb, w1, n, x.data());
                fast_->correlate(a, 1, w0, b, nb, w1, n, y.data());
                ASSERT_EQ(x, y) << n << " taps " << nb << " weight " << w0;
                // The same sums with the line as the first group.
                std::fill(y.begin(), y.end(), 0xEE);
                // Swapping the groups leaves the exact sum unchanged, so the bytes must be the
                // same. The fill above keeps the previous call's output from passing for this one.
                fast_->correlate(b, nb, w1, a, 1, w0, n, y.data());
                ASSERT_EQ(x, y) << n << " taps " << nb << " weight " << w0 << " line first";
                for (int k = 0; k < n; ++k) {
                    // Checks the plain form against the definition itself, not just the forms
                    // against each other. With weights 0.5 and 0.25, a centre of 3 and a line of
                    // zeros sum to 1.5, which must give 2. Weights and pixels are not negative, so
                    // only the upper end is clamped.
                    long double sum = static_cast<long double>(w0) * a[0][k];
                    for (int i = 0; i < nb; ++i) sum += static_cast<long double>(w1) * b[i][k];
                    ASSERT_EQ(x[k], static_cast<std::uint8_t>(
                                        std::min<long double>(255, std::nearbyint(sum))));
                }
            }
        }
    }
}

// The centre weight, the line weight and the line's tap count of every smear kernel.
std::set<std::tuple<float, float, int>> smear_weights() {
    // A set, because many directions and lengths lead to the same three values; the tests below
    // then run once for each distinct combination.
    std::set<std::tuple<float, float, int>> found;
    cv::Mat storage, kernel;
    for (int dy = -12; dy <= 12; ++dy) {
        for (int dx = -12; dx <= 12; ++dx) {
            if (dx == 0 && dy == 0) continue;
            for (int length = 3; length <= 8; ++length) {
                // The length is asked for through the reach, as length over distance: (3, 4) with
                // length 6 passes 6 / 5 = 1.2. The returned l is used as the row and column of the
                // centre.
                const int l = smear_kernel(dx, dy, length / std::hypot(dx, dy), storage, kernel);
                const float centre = kernel.at<float>(l, l);
                float line = 0.0f;
                int taps = 0;
                // Counts the non-zero entries beside the centre and keeps the last weight seen,
                // which relies on the line having one weight throughout.
                for (int r = 0; r < kernel.rows; ++r)
                    for (int c = 0; c < kernel.cols; ++c)
                        if ((r != l || c != l) && kernel.at<float>(r, c) != 0.0f) {
                            line = kernel.at<float>(r, c);
                            ++taps;
                        }
                found.insert({centre, line, taps});
            }
        }
    }
    return found;
}

TEST(FixedWeights, AreTheFloatWeightsExactly) {
    // The fixed form stands for a weight as an integer divided by 2 to the power of shift, with
    // one shift for both weights. It has to reproduce each float exactly, since a near value could
    // move a sum across a rounding tie.
    const auto smear = smear_weights();
    // Lengths 3 to 8 in every direction give lines of 3 to 9 pixels.
    ASSERT_GE(smear.size(), 7u);
    for (const auto& [centre, line, taps] : smear) {
        const auto f = fixed_weights(centre, line);
        ASSERT_TRUE(f) << centre << " " << line;
        EXPECT_EQ(std::ldexp(static_cast<long double>(f->a), -f->shift), centre);
        EXPECT_EQ(std::ldexp(static_cast<long double>(f->b), -f->shift), line);
        // Bounds the integers to 26 bits and the shift to at least 14 for every smear kernel, so a
        // change to the kernels that leaves this range fails here first.
        EXPECT_LT(std::max(f->a, f->b), 1 << 26);
        EXPECT_GE(f->shift, 14);
    }
    // Pairs with the answer expected of them: fits is false where no fixed form may be returned.
    struct Case {
        float w0, w1;
        bool fits;
    };
    // 0.375 and 0.15625 are 12 / 32 and 5 / 32, so a shared scale is easy to find, and zero
    // weights fit as well. A negative weight or a NaN has to be refused, not converted.
    const Case cases[] = {{0.375f, 0.15625f, true}, {1.0f, 0.0f, true},  {0.0f, 0.0f, true},
                          {3.0f, 1.0f, true},       {1e-6f, 0.0f, true}, {0.3f, 3e-7f, false},
                          {1e-12f, 0.0f, false},    {1e6f, 1.0f, false}, {-0.5f, 0.5f, false},
                          {NAN, 0.5f, false}};
    for (const Case& c : cases) {
        const auto f = fixed_weights(c.w0, c.w1);
        ASSERT_EQ(f.has_value(), c.fits) << c.w0 << " " << c.w1;
        // A refused pair has no value to read, so the exactness checks apply only to those that
        // fit.
        if (!f) continue;
        EXPECT_EQ(std::ldexp(static_cast<long double>(f->a), -f->shift), c.w0);
        EXPECT_EQ(std::ldexp(static_cast<long double>(f->b), -f->shift), c.w1);
    }
}

// Checks the ties flag against a search through every pair of group sums. The flag must be exact
// in both directions: true if some pixels can give a sum ending in .5, false if none can.
TEST(PreparedWeights, FindEveryReachableTie) {
    struct Case {
        float w0;
        int na;
        float w1;
        int nb;
    };
    // With 0x3p-9f the first sum s0 would need 3 * s0 to be 256 or 768: the first is no multiple
    // of 3 and the second takes s0 = 256, one past a byte. The tiny second weight cannot make up
    // the difference, so no tie is reachable. A count of 0 leaves a group out.
    std::vector<Case> cases = {
        {0.5f, 1, 0.25f, 8},
        {0.375f, 1, 0.125f, 3},
        // A tie at a line sum of 256: out of reach of one tap, in reach of two; either group.
        {1.0f, 1, 0x1p-9f, 1},
        {1.0f, 1, 0x1p-9f, 2},
        {0x1p-9f, 2, 1.0f, 1},
        {0x1p-9f, 1, 1.0f, 1},
        {0x3p-9f, 1, 0x1p-20f, 2},
        {0.3f, 1, 0.7f, 1},
        {0.0f, 0, 0x1p-9f, 2},
        {0x1p-9f, 1, 0.0f, 0},
        {1.0f, 1, 0.0f, 0}};
    // Real smear kernels join the hand-made cases, each with a single centre pixel and its line.
    for (const auto& [centre, line, taps] : smear_weights())
        cases.push_back({centre, 1, line, taps});
    int with_ties = 0;
    for (const Case& c : cases) {
        const CorrelateWeights w = prepare_weights(c.w0, c.na, c.w1, c.nb);
        ASSERT_TRUE(w.fixed) << c.w0 << " " << c.w1;
        bool tie = false;
        // A group of na bytes under one weight can reach every whole sum from 0 to 255 * na, so
        // looping over sums covers all pixel values without trying each combination. Both loops
        // stop at the first tie.
        for (int s0 = 0; s0 <= 255 * c.na && !tie; ++s0) {
            for (int s1 = 0; s1 <= 255 * c.nb && !tie; ++s1) {
                const long double v =
                    static_cast<long double>(c.w0) * s0 + static_cast<long double>(c.w1) * s1;
                tie = v - std::floor(v) == 0.5L;
            }
        }
        EXPECT_EQ(w.ties, tie) << c.w0 << " x " << c.na << " + " << c.w1 << " x " << c.nb;
        with_ties += tie;
    }
    // The table holds both kinds.
    EXPECT_GE(with_ties, 4);
    // With at least four cases on each side, the comparison above cannot be met by a flag that has
    // the same value throughout.
    EXPECT_LE(with_ties, static_cast<int>(cases.size()) - 4);
}

TEST_P(RowKernelForms, CorrelateMatchesThePlainFormForEverySmearKernelAndSum) {
    // Every pair of a centre value and a line sum, the line's sum spread over its taps: with
    // lines of 3 to 9 pixels a good share of these lie on or next to a rounding tie.
    for (const auto& [centre, line, taps] : smear_weights()) {
        // One output pixel for each pair: a line of 3 taps has 766 sums, and with 256 centre
        // values that makes 196096 pixels.
        const int n = 256 * (255 * taps + 1);
        std::vector<std::vector<std::uint8_t>> rows(taps + 1, std::vector<std::uint8_t>(n));
        int k = 0;
        for (int s1 = 0; s1 <= 255 * taps; ++s1) {
            for (int s0 = 0; s0 < 256; ++s0, ++k) {
                rows[0][k] = static_cast<std::uint8_t>(s0);
                // Fills the taps in turn up to 255: a sum of 600 over three taps becomes 255, 255,
                // 90. The step advances i before it subtracts, so rows[i] is the row just written.
                for (int i = 0, left = s1; i < taps; ++i, left -= rows[i][k])
                    rows[i + 1][k] = static_cast<std::uint8_t>(std::min(left, 255));
            }
        }
        const std::uint8_t* a[1] = {rows[0].data()};
        std::vector<const std::uint8_t*> b;
        for (int i = 0; i < taps; ++i) b.push_back(rows[i + 1].data());
        std::vector<std::uint8_t> x(n), y(n, 0xEE), z(n, 0xEE);
        plain().correlate(a, 1, centre, b.data(), taps, line, n, x.data());
        fast_->correlate(a, 1, centre, b.data(), taps, line, n, y.data());
        // The same sums with the groups swapped, so that the line's weight is also tried in the
        // first position.
        fast_->correlate(b.data(), taps, line, a, 1, centre, n, z.data());
        for (int i = 0; i < n; ++i) {
            // The exact sum is worked out again for each pixel, so an error shared by the plain
            // and the fast form would still be found.
            long double exact = static_cast<long double>(centre) * rows[0][i];
            for (int t = 1; t <= taps; ++t) exact += static_cast<long double>(line) * rows[t][i];
            ASSERT_EQ(x[i],
                      static_cast<std::uint8_t>(std::min<long double>(255, std::nearbyint(exact))));
            ASSERT_EQ(x[i], y[i]) << "taps " << taps << " centre " << rows[0][i] << " at " << i;
            ASSERT_EQ(x[i], z[i]) << "taps " << taps << " line first, at " << i;
        }
        // Every offset and tail of a short stretch of it.
        for (int len : {1, 15, 16, 17, 31, 33, 47}) {
            // Starts that are not multiples of 16 give unaligned reads. The rows are much longer
            // than 1001 + 47, so each stretch lies inside them.
            for (int from : {0, 3, 16, 1001}) {
                // Moves a copy of the pointers; b must keep pointing at the row starts for the
                // next offset.
                std::vector<const std::uint8_t*> bs(b);
                for (const std::uint8_t*& p : bs) p += from;
                const std::uint8_t* as[1] = {a[0] + from};
                std::vector<std::uint8_t> w(len, 0xEE);
                fast_->correlate(as, 1, centre, bs.data(), taps, line, len, w.data());
                ASSERT_TRUE(std::equal(w.begin(), w.end(), x.begin() + from))
                    << "taps " << taps << " length " << len << " from " << from;
            }
        }
    }
}

TEST_P(RowKernelForms, CorrelateRunsAreTheCorrelationOnEachRunAlone) {
    // Runs too short for any step, for a step of 8, of 16 and of 32, runs side by side and apart.
    const std::vector<RowSpan> run_sets[] = {{{0, 1}},
                                             {{3, 10}, {10, 25}},
                                             {{0, 16}, {40, 47}, {50, 83}, {90, 200}},
                                             {{5, 37}, {38, 39}, {60, 76}, {180, 300}},
                                             {{0, 300}}};
    const std::pair<float, float> weights[] = {{2.4f / 7.4f, 1.0f / 7.4f},
                                               {2.4f / 10.4f, 1.0f / 10.4f},
                                               {0.5f, 0.25f},
                                               // Too far apart in size for the fixed form.
                                               {0.3f, 3e-7f}};
    constexpr int N = 300;
    // Line lengths on both sides of 8, the longest line in the fixed-size test above.
    for (int nb : {1, 2, 5, 8, 9}) {
        std::vector<std::vector<std::uint8_t>> rows;
        for (int i = 0; i <= nb; ++i) rows.push_back(random<std::uint8_t>(N, 0, 256));
        const std::uint8_t* a[1] = {rows[0].data()};
        std::vector<const std::uint8_t*> b;
        for (int i = 0; i < nb; ++i) b.push_back(rows[i + 1].data());
        for (const auto& [w0, w1] : weights) {
            std::vector<std::uint8_t> whole(N);
            // The whole row is the source of the expected bytes: a run's result depends only on
            // the pixels of its own columns.
            plain().correlate(a, 1, w0, b.data(), nb, w1, N, whole.data());
            const CorrelateWeights w = prepare_weights(w0, 1, w1, nb);
            // Only the last pair, with a weight of 3e-7, lacks a fixed form, so the correlation is
            // tested both with and without it.
            ASSERT_EQ(w.fixed.has_value(), w1 > 1e-6f) << w0;
            for (const auto& runs : run_sets) {
                // Columns outside the runs are expected to keep 0xEE, so a wide store that spills
                // past the end of a run is caught. A span includes its begin and excludes its end.
                std::vector<std::uint8_t> want(N, 0xEE);
                for (const RowSpan& run : runs)
                    std::copy(whole.begin() + run.begin, whole.begin() + run.end,
                              want.begin() + run.begin);
                // The plain form's run version is checked as well, because the expected bytes come
                // from its whole-row version.
                for (const RowKernels* k : {&plain(), fast_}) {
                    std::vector<std::uint8_t> got(N, 0xEE);
                    k->correlate_runs(a, 1, b.data(), nb, w, runs.data(),
                                      static_cast<int>(runs.size()), got.data());
                    ASSERT_EQ(want, got)
                        << k->name << " taps " << nb << " weight " << w0 << " runs " << runs.size();
                }
            }
        }
    }
}

TEST_P(RowKernelForms, Change) {
    for (int pixels : {1, 15, 16, 33, 100, 640}) {
        const auto a = random<std::uint8_t>(pixels * 4, 0, 256),
                   b = random<std::uint8_t>(pixels * 4, 0, 256);
        std::vector<std::uint8_t> x(pixels), y(pixels);
        // The calls inside the comparison also fill x and y, which the next line compares; the
        // returned values are the rows' summaries.
        EXPECT_EQ(plain().change(a.data(), b.data(), pixels, x.data()),
                  fast_->change(a.data(), b.data(), pixels, y.data()));
        ASSERT_EQ(x, y) << pixels;
        // The alpha channel never counts.
        std::vector<std::uint8_t> c = a;
        // Flipping all eight bits changes every alpha while the colours stay equal, so a result of
        // 0 shows that alpha is ignored.
        for (int i = 3; i < pixels * 4; i += 4) c[i] = static_cast<std::uint8_t>(c[i] ^ 0xFF);
        EXPECT_EQ(fast_->change(a.data(), c.data(), pixels, y.data()), 0);
    }
}

// The change map's kernels: its level, the dilation's horizontal pass, kept and arrived with
// the arrived blocks, at lengths about the SIMD steps, the clipped ends and a word of blocks.
TEST_P(RowKernelForms, ChangeMapKernels) {
    // 512 pixels are 64 blocks of 8, one bit each in a 64-bit word, which is why 511, 512 and 513
    // are among the lengths.
    for (int n : {1, 5, 35, 36, 37, 100, 511, 512, 513, 640, 1030}) {
        const auto a = random<std::uint8_t>(n * 4, 0, 256), b = random<std::uint8_t>(n * 4, 0, 256);
        std::vector<std::uint8_t> delta(n), level(n), want_delta(n);
        // The plain change supplies both the expected differences and the expected largest one;
        // change_level has to give the same and the level in a single pass.
        const int most = plain().change(a.data(), b.data(), n, want_delta.data());
        EXPECT_EQ(fast_->change_level(a.data(), b.data(), n, delta.data(), level.data()), most);
        ASSERT_EQ(delta, want_delta) << n;
        // The levels are checked pixel by pixel against the single-value function of the same
        // name.
        for (int x = 0; x < n; ++x) ASSERT_EQ(level[x], change_level(delta[x])) << n << " " << x;

        const auto s = random<std::uint8_t>(n, 0, 256);
        std::vector<std::uint8_t> widest(n), want_widest(n);
        // The largest of the five values from x - 2 to x + 2, cut off at the row's ends: at x = 0
        // only columns 0 to 2 count, and a row of one pixel yields itself.
        for (int x = 0; x < n; ++x)
            want_widest[x] =
                *std::max_element(s.begin() + std::max(0, x - 2), s.begin() + std::min(n, x + 3));
        fast_->widest5(s.data(), n, widest.data());
        ASSERT_EQ(widest, want_widest) << n;

        const auto l = random<std::uint8_t>(n, 0, 256), m = random<std::uint8_t>(n, 0, 256);
        std::vector<std::uint8_t> k(n), want_k(n);
        EXPECT_EQ(fast_->kept(l.data(), m.data(), n, k.data()),
                  plain().kept(l.data(), m.data(), n, want_k.data()));
        ASSERT_EQ(k, want_k) << n;

        // Mostly covered by the rows before, so that whole blocks of the arrived change are zero.
        std::vector<std::vector<std::uint8_t>> five(5, std::vector<std::uint8_t>(n, 0));
        // uniform(0, 8) is zero one time in eight, so about seven of eight pixels in a row hold
        // 255, which no level can exceed.
        for (auto& r : five)
            for (int x = 0; x < n; ++x) r[x] = rng_.uniform(0, 8) ? 255 : rng_.uniform(0, 256);
        const std::uint8_t* const rows[5] = {five[0].data(), five[1].data(), five[2].data(),
                                             five[3].data(), five[4].data()};
        const int words = (n + 511) / 512;
        std::vector<std::uint8_t> got(n), want(n);
        // One word more than the row needs, and all bits set at first. The kernel must clear the
        // stale bits in its own words and leave the extra one alone.
        std::vector<std::uint64_t> bits(words + 1, ~std::uint64_t{0});
        const int largest = fast_->arrived5(rows, l.data(), n, got.data(), bits.data());
        int want_largest = 0;
        std::vector<std::uint64_t> want_bits(words + 1, ~std::uint64_t{0});
        std::fill(want_bits.begin(), want_bits.begin() + words, 0);
        for (int x = 0; x < n; ++x) {
            int old = 0;
            for (const auto& r : five) old = std::max<int>(old, r[x]);
            // What remains of the level above the largest of the five rows, never below 0: a level
            // of 90 over an old value of 70 gives 20.
            want[x] = static_cast<std::uint8_t>(std::max(0, l[x] - old));
            want_largest = std::max<int>(want_largest, want[x]);
            // A bit stands for 8 pixels and a word for 512: pixel 520 belongs to block 65, which
            // is bit 1 of word 1.
            if (want[x]) want_bits[x / 512] |= std::uint64_t{1} << (x / 8 % 64);
        }
        EXPECT_EQ(largest, want_largest) << n;
        ASSERT_EQ(got, want) << n;
        EXPECT_EQ(bits, want_bits) << n << ": the row's words alone, each bit its block";
        // The block bits are optional: with a null pointer the differences and the largest value
        // must come out the same.
        EXPECT_EQ(fast_->arrived5(rows, l.data(), n, got.data(), nullptr), want_largest);
        ASSERT_EQ(got, want) << n;
    }
}

TEST_P(RowKernelForms, Edges) {
    for (int pixels : {1, 7, 8, 16, 17, 100, 640}) {
        const auto s = random<std::uint8_t>(pixels * 4, 0, 256);
        auto b = s;
        // Keeps the blur within 6 of the source, where the cut lies: at gain 3 a difference of 2
        // gives 6 and is dropped by edge_overlay's rule, while 3 gives 9 and is shown. Independent
        // random rows would nearly always be far above it.
        for (auto& v : b)
            v = static_cast<std::uint8_t>(std::clamp(v + rng_.uniform(-6, 7), 0, 255));
        // Caps and gains belong together as edge_overlay derives them: amount 1 gives 84 and 8,
        // amount 0.5 gives 60 and 5.
        for (const auto& [cap, gain] : {std::pair{37, 3}, std::pair{84, 8}, std::pair{60, 5}}) {
            std::vector<std::uint8_t> x(pixels * 4), y(pixels * 4, 0xEE);
            plain().edges(s.data(), b.data(), pixels, cap, gain, x.data());
            fast_->edges(s.data(), b.data(), pixels, cap, gain, y.data());
            ASSERT_EQ(x, y) << pixels << " cap " << cap;
        }
    }
}

TEST_P(RowKernelForms, Underlay) {
    for (int pixels : {1, 3, 4, 8, 9, 100}) {
        auto streak = random<std::uint8_t>(pixels * 4, 0, 256);
        for (int i = 0; i < pixels; i += 2)
            streak[i * 4 + 3] = static_cast<std::uint8_t>(i % 8);  // 0..7
        const auto edges = random<std::uint8_t>(pixels * 4, 0, 256);
        std::vector<std::uint8_t> x(pixels * 4), y(pixels * 4, 0xEE);
        plain().underlay(streak.data(), edges.data(), pixels, x.data());
        fast_->underlay(streak.data(), edges.data(), pixels, y.data());
        ASSERT_EQ(x, y) << pixels;
        for (int i = 0; i < pixels; ++i) {
            // The rule trail_frame applies: a streak pixel with alpha below 6 gives way to the
            // edge pixel, all four bytes at once, while one of exactly 6 stays. Colour and alpha
            // are not mixed between the two.
            const bool faint = streak[i * 4 + 3] < 6;
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(x[i * 4 + c], faint ? edges[i * 4 + c] : streak[i * 4 + c]) << i;
        }
    }
}

TEST_P(RowKernelForms, Finish) {
    // Each row makes one output channel from blue, green, red and an offset, the layout
    // match_filter builds. 63.75 is a quarter of 255.
    const double brighter[3][4] = {{1, 0, 0, 63.75}, {0, 1, 0, 63.75}, {0, 0, 1, 63.75}};
    const double mixed[3][4] = {
        {1.1f, 0.05f, -0.02f, 10.5f}, {0.01f, 0.93f, 0.1f, -5.25f}, {-0.1f, 0.2f, 1.2f, 300.0f}};
    // 0.5 and 1.5 are ties: they round to 0 and 2.
    const double halves[3][4] = {{0.25, 0, 0, 0}, {0.5, 0, 0, 0.5}, {-1, 0, 0, 0}};
    // Large weights (the float sums' error grows with them) and a contrast-like matrix whose
    // sums land on many ties.
    const double large[3][4] = {{37.5f, -12.25f, 3.0f, -4000.0f},
                                {0.001f, 1e-7f, 2.0f, -127.5f},
                                {-9.0f, 9.0f, 0.5f, 127.5f}};
    // A green of 5 gives 11 - 152.5 = -141.5 in the second row; the third row meets a tie whenever
    // blue and green add up to an even number.
    const double contrast[3][4] = {
        {2.2f, 0, 0, -153.0f}, {0, 2.2f, 0, -152.5f}, {0.5f, 0.5f, 0, 0.5f}};
    // Sums a hair above and below ties, closer than a float sum can tell apart.
    const double hairs[3][4] = {{0.5f + 0x1p-22f, 0, 0, 0},
                                {0.5f - 0x1p-23f, 0.25f, 0, 0.25f + 0x1p-20f},
                                {0, 0.5f, 0.5f + 0x1p-21f, -0.5f - 0x1p-18f}};
    // Weights too large for float sums at all, and ones that are not finite (NaN sums give 0).
    const double huge[3][4] = {
        {1e6f, -1e6f, 0.5f, 0.5f}, {0, INFINITY, 0, 0}, {-INFINITY, 0, 1, 300.0f}};
    // The lengths go down to one pixel; only those of 40 and more also get the clear stretch at
    // the start.
    for (int pixels : {1, 3, 4, 8, 9, 17, 100, 640}) {
        auto src = random<std::uint8_t>(pixels * 4, 0, 256);
        for (int i = 0; i < pixels; i += 3) src[i * 4 + 3] = 0;  // some transparent pixels
        if (pixels >= 40) {
            std::fill(src.begin(), src.begin() + 32 * 4, 0);  // clear chunks
            // A step whose first pixels, but not its last, are transparent.
            for (int i = 32; i < 37; ++i) src[i * 4 + 3] = 0;
        }
        // The null pointer stands for no colour matrix. In the last matrix, infinity times a
        // channel of 0 is NaN, so that case arises from ordinary black pixels.
        for (const double(*t)[4] : {static_cast<const double(*)[4]>(nullptr), brighter, mixed,
                                    halves, large, contrast, hairs, huge})
            for (int base : {0, 3}) {
                std::vector<std::uint8_t> x(pixels * 4), y(pixels * 4, 0xEE);
                // Room for each chunk touched: base 3 and 17 pixels end at column 19, and 20 / 8 +
                // 1 = 3 flags. When the end falls on a multiple of 8, the spare flag has to stay
                // 0.
                std::vector<std::uint8_t> fx((base + pixels) / 8 + 1), fy(fx.size());
                const bool ax = plain().finish(src.data(), pixels, t, x.data(), fx.data(), base);
                const bool ay = fast_->finish(src.data(), pixels, t, y.data(), fy.data(), base);
                ASSERT_EQ(x, y) << pixels << " base " << base;
                EXPECT_EQ(ax, ay);
                // A chunk is flagged exactly when it holds a pixel of non-zero alpha.
                for (std::size_t c = 0; c < fy.size(); ++c) {
                    bool shown = false;
                    for (int p = std::max(0, static_cast<int>(c) * 8 - base);
                         p < std::min(pixels, static_cast<int>(c) * 8 + 8 - base); ++p)
                        shown = shown || src[p * 4 + 3] != 0;
                    // Only zero or non-zero counts here, so a form may store any non-zero value as
                    // its flag.
                    EXPECT_EQ(fy[c] != 0, shown) << pixels << " base " << base << " chunk " << c;
                }
            }
    }
    // A wholly clear row must report false and raise no flag, but it still has to write its
    // pixels: the output starts as ones and must become zeros.
    std::vector<std::uint8_t> none(64 * 4, 0), out(64 * 4, 1), flags(9, 0);
    EXPECT_FALSE(fast_->finish(none.data(), 64, nullptr, out.data(), flags.data(), 0));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 64 * 4);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 0), 9);
}

// Every blue and green with a sixteenth of the reds, alphas of every value, with a matrix whose
// sums fall near ties and one whose sums do not: the fast forms agree with the plain one on all of
// them.
TEST_P(RowKernelForms, FinishAgreesOnEveryColorAndAlpha) {
    const double near_ties[3][4] = {{0.5f + 0x1p-22f, 0.25f, 0.125f, -0.5f},
                                    {0.2f, 0.7f, 0.1f, 0.5f},
                                    {1.3f, -0.15f, -0.15f, -12.75f}};
    const double plain_mix[3][4] = {{1.37f, -0.21f, 0.05f, -19.3f},
                                    {0.04f, 1.29f, -0.11f, 7.7f},
                                    {-0.08f, 0.13f, 1.31f, -2.9f}};
    // Works through the 1048576 colours in 64 batches of 16384, which keeps the buffers small.
    const int pixels = 256 * 64;
    std::vector<std::uint8_t> src(pixels * 4), x(pixels * 4), y(pixels * 4);
    std::vector<std::uint8_t> fx(pixels / 8 + 1), fy(fx.size());
    // Comparing the plain form with itself would prove nothing, and this is one of the longer
    // tests.
    if (fast_ == &plain()) GTEST_SKIP() << "the plain form is the reference";
    for (int step = 0; step < 256 * 256 * 16; step += pixels) {
        for (int i = 0; i < pixels; ++i) {
            const int color = step + i;
            src[i * 4] = static_cast<std::uint8_t>(color);
            src[i * 4 + 1] = static_cast<std::uint8_t>(color >> 8);
            // The upper bits of the colour count from 0 to 15, which gives reds of 5, 21 and so on
            // up to 245.
            src[i * 4 + 2] = static_cast<std::uint8_t>((color >> 16) * 16 + 5);
            // 7 is odd, so any 256 colours in a row take each alpha once; the green term shifts
            // that pattern, pairing a blue with different alphas.
            src[i * 4 + 3] = static_cast<std::uint8_t>(color * 7 + (color >> 8) * 3);
        }
        for (const double(*t)[4] : {near_ties, plain_mix}) {
            plain().finish(src.data(), pixels, t, x.data(), fx.data(), 0);
            fast_->finish(src.data(), pixels, t, y.data(), fy.data(), 0);
            ASSERT_EQ(x, y) << "colors from " << step;
            ASSERT_EQ(fx, fy) << "colors from " << step;
        }
    }
}

TEST_P(RowKernelForms, DropAlphaWritesThreeBytesAPixelAndNothingPast) {
    for (int pixels : LENGTHS) {
        const auto bgra = random<std::uint8_t>(pixels * 4, 0, 256);
        // Eight spare bytes catch a form that stores a whole vector at the end of the row.
        std::vector<std::uint8_t> bgr(pixels * 3 + 8, 0xEE);
        fast_->drop_alpha(bgra.data(), pixels, bgr.data());
        for (int i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(bgr[i * 3 + c], bgra[i * 4 + c]) << pixels;
        for (int i = pixels * 3; i < pixels * 3 + 8; ++i) ASSERT_EQ(bgr[i], 0xEE) << pixels;
    }
}

// The edges of a three-byte blur, with and without a streak over them, are those of the same
// blur with any alpha, under that streak.
TEST_P(RowKernelForms, ColorEdgesAreTheEdgesUnderTheStreak) {
    for (int pixels : LENGTHS) {
        const auto s = random<std::uint8_t>(pixels * 4, 0, 256);
        std::vector<std::uint8_t> b3(pixels * 3), b4(pixels * 4);
        for (int i = 0; i < pixels; ++i) {
            // Both blurs get the same colours, and only the four-byte one has an alpha. That alpha
            // is random, because the edges must not depend on it.
            for (int c = 0; c < 3; ++c)
                b4[i * 4 + c] = b3[i * 3 + c] = static_cast<std::uint8_t>(
                    std::clamp(s[i * 4 + c] + rng_.uniform(-6, 7), 0, 255));
            b4[i * 4 + 3] = static_cast<std::uint8_t>(rng_.uniform(0, 256));
        }
        auto streak = random<std::uint8_t>(pixels * 4, 0, 256);
        // Stepping by 2 modulo 9 runs through 0, 2, 4, 6, 8, 1, 3, 5, 7, so both sides of the cut
        // occur.
        for (int i = 0; i < pixels; i += 2)
            streak[i * 4 + 3] = static_cast<std::uint8_t>(i % 9);  // around the cut at 6
        for (const auto& [cap, gain] : {std::pair{37, 3}, std::pair{84, 8}, std::pair{60, 5}}) {
            std::vector<std::uint8_t> edges(pixels * 4), under(pixels * 4);
            // The expected bytes come from two plain steps, edges and then underlay, which
            // color_edges joins into one. Without a streak the first step alone is the answer.
            plain().edges(s.data(), b4.data(), pixels, cap, gain, edges.data());
            plain().underlay(streak.data(), edges.data(), pixels, under.data());
            for (const bool with_streak : {false, true}) {
                std::vector<std::uint8_t> got(pixels * 4, 0xEE);
                fast_->color_edges(s.data(), b3.data(), with_streak ? streak.data() : nullptr,
                                   pixels, cap, gain, got.data());
                ASSERT_EQ(got, with_streak ? under : edges) << pixels << " cap " << cap;
            }
        }
    }
}

TEST_P(RowKernelForms, FinishRunsIsFinishOfEachRunAndTouchesNothingElse) {
    const double mixed[3][4] = {
        {1.1f, 0.05f, -0.02f, 10.5f}, {0.01f, 0.93f, 0.1f, -5.25f}, {-0.1f, 0.2f, 1.2f, 300.0f}};
    const int pixels = 200;
    auto src = random<std::uint8_t>(pixels * 4, 0, 256);
    for (int i = 0; i < pixels; i += 3) src[i * 4 + 3] = 0;
    // Clears columns 40 to 79, which contain the whole run from 41 to 79 in one of the cases
    // below.
    std::fill(src.begin() + 40 * 4, src.begin() + 80 * 4, 0);  // a run of nothing shown
    // Runs at unaligned columns, with and without 8-pixel steps, one of them all transparent.
    const std::vector<std::vector<RowSpan>> cases = {{},         {{0, 1}},
                                                     {{5, 13}},  {{3, 30}, {41, 79}, {90, 200}},
                                                     {{0, 200}}, {{7, 8}, {9, 17}, {190, 199}}};
    // The empty list of runs is a case of its own: the answer must be false, with pixels and flags
    // untouched.
    for (const double(*t)[4] : {static_cast<const double(*)[4]>(nullptr), mixed})
        for (const auto& runs : cases) {
            const int count = static_cast<int>(runs.size());
            std::vector<std::uint8_t> x(pixels * 4, 0xEE), y(x), expected(x);
            std::vector<std::uint8_t> fx(pixels / 8 + 1), fy(fx), fe(fx);
            const bool ax =
                plain().finish_runs(src.data(), runs.data(), count, t, x.data(), fx.data());
            const bool ay =
                fast_->finish_runs(src.data(), runs.data(), count, t, y.data(), fy.data());
            bool ae = false;
            for (int i = 0; i < count; ++i) {
                const int x0 = runs[i].begin;
                // finish stands on the left of the or, so it runs for each run even after one has
                // shown something; the other way round, later runs would be skipped. Passing x0 as
                // base puts the flags at the row's own chunks.
                ae = plain().finish(src.data() + x0 * 4, runs[i].end - x0, t,
                                    expected.data() + x0 * 4, fe.data(), x0) ||
                     ae;
            }
            ASSERT_EQ(y, expected) << count << " runs";
            EXPECT_EQ(x, expected);
            EXPECT_EQ(fy, fe);
            EXPECT_EQ(fx, fe);
            EXPECT_EQ(ay, ae);
            EXPECT_EQ(ax, ae);
        }
}

TEST_P(RowKernelForms, BlendRunsIsBlendRowsOfEachRowAndRunAndTouchesNothingElse) {
    const int n = 400;
    const auto h0 = random<std::int16_t>(n, 0, 32641), h1 = random<std::int16_t>(n, 0, 32641);
    // One pair of weights for each output row, each summing to 2048. A call with fewer rows uses
    // the pairs from the start.
    const std::int16_t w[8][2] = {{2048, 0},   {1365, 683},  {683, 1365}, {1536, 512},
                                  {512, 1536}, {1024, 1024}, {0, 2048},   {1900, 148}};
    // Runs short and long, with tails of every kind, and ones that meet.
    const std::vector<std::vector<RowSpan>> cases = {
        {{0, 4}},   {{0, 16}},  {{4, 20}},
        {{8, 40}},  {{0, 32}},  {{12, 76}},
        {{0, 400}}, {{3, 398}}, {{0, 17}, {17, 49}, {60, 64}, {100, 131}, {200, 264}, {300, 396}}};
    for (int rows = 1; rows <= 8; ++rows)
        for (const auto& runs : cases) {
            const int count = static_cast<int>(runs.size());
            // 0xAB marks bytes no run may touch; comparing the whole rows then checks the gaps
            // between runs as well as the runs.
            std::vector<std::vector<std::uint8_t>> a(rows, std::vector<std::uint8_t>(n, 0xAB));
            auto b = a;
            std::vector<std::uint8_t*> pa, pb;
            for (int r = 0; r < rows; ++r) {
                // blend_runs takes one pointer per output row: the same two source rows are
                // blended into up to eight rows in one call.
                pa.push_back(a[r].data());
                pb.push_back(b[r].data());
            }
            plain().blend_runs(h0.data(), h1.data(), runs.data(), count, w, rows, pa.data());
            fast_->blend_runs(h0.data(), h1.data(), runs.data(), count, w, rows, pb.data());
            ASSERT_EQ(a, b) << rows << " rows, " << count << " runs from " << runs[0].begin;
            for (int r = 0; r < rows; ++r) {
                // Built from blend_rows one run at a time, so the result is held to the simpler
                // kernel and not just to the plain form of blend_runs.
                std::vector<std::uint8_t> expected(n, 0xAB);
                for (int i = 0; i < count; ++i)
                    plain().blend_rows(h0.data() + runs[i].begin, h1.data() + runs[i].begin,
                                       w[r][0], w[r][1], runs[i].end - runs[i].begin,
                                       expected.data() + runs[i].begin);
                ASSERT_EQ(b[r], expected) << "row " << r << " of " << rows;
            }
        }
}

// A form the processor lacks is listed as skipped, not left out, so a run shows which forms were
// really compared.
INSTANTIATE_TEST_SUITE_P(Forms, RowKernelForms, ::testing::Values(Isa::Plain, Isa::Sse2, Isa::Avx2),
                         [](const ::testing::TestParamInfo<Isa>& form) {
                             // Names the tests by form, as in Forms/RowKernelForms.Edges/avx2,
                             // instead of by number; GoogleTest accepts only letters, digits and
                             // underscores here.
                             return std::string(form.param == Isa::Plain  ? "plain"
                                                : form.param == Isa::Sse2 ? "sse2"
                                                                          : "avx2");
                         });

}  // namespace
}  // namespace tintavo::compose::detail
