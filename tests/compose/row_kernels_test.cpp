// Every SIMD form of the row kernels gives the plain form's bytes, tails included.
#include "compose/row_kernels.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

namespace tintavo::compose::detail {
namespace {

class RowKernelForms : public ::testing::TestWithParam<Isa> {
  protected:
    void SetUp() override {
        fast_ = row_kernels(GetParam());
        if (!fast_) GTEST_SKIP() << "this processor or build lacks that form";
    }
    const RowKernels& plain() const { return *row_kernels(Isa::Plain); }
    const RowKernels* fast_ = nullptr;
    cv::RNG rng_{0x5eed};

    template <typename T>
    std::vector<T> random(int n, int lo, int hi) {
        std::vector<T> v(n);
        for (T& x : v) x = static_cast<T>(rng_.uniform(lo, hi));
        return v;
    }
};

const int kLengths[] = {1, 7, 15, 16, 17, 31, 33, 64, 100, 2560};

TEST_P(RowKernelForms, BlendRows) {
    for (int n : kLengths) {
        const auto h0 = random<std::int16_t>(n, 0, 32641), h1 = random<std::int16_t>(n, 0, 32641);
        for (const auto& [b0, b1] :
             {std::pair{683, 1365}, std::pair{2048, 0}, std::pair{1536, 512}}) {
            std::vector<std::uint8_t> a(n), b(n);
            plain().blend_rows(h0.data(), h1.data(), b0, b1, n, a.data());
            fast_->blend_rows(h0.data(), h1.data(), b0, b1, n, b.data());
            ASSERT_EQ(a, b) << n;
        }
    }
}

TEST_P(RowKernelForms, SpreadRow) {
    const std::int16_t three[3][2] = {{2048, 0}, {1365, 683}, {683, 1365}};
    const std::int16_t two[2][2] = {{1536, 512}, {512, 1536}};
    for (int count : {1, 2, 5, 640}) {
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

TEST_P(RowKernelForms, SmoothRowAndColumn) {
    const int taps7[] = {98, 61, 16, 2};
    const int taps5[] = {136, 56, 4};
    for (int n : kLengths) {
        for (int radius : {2, 3}) {
            const int* taps = radius == 3 ? taps7 : taps5;
            const int stride = 4;
            const auto row = random<std::uint8_t>(n + 2 * radius * stride, 0, 256);
            std::vector<std::int16_t> a(n), b(n);
            plain().smooth_row(row.data() + radius * stride, stride, n, taps, radius, a.data());
            fast_->smooth_row(row.data() + radius * stride, stride, n, taps, radius, b.data());
            ASSERT_EQ(a, b) << n;
        }
        const int column[] = {2, 16, 61, 98, 61, 16, 2};
        std::vector<std::vector<std::int16_t>> rows;
        const std::int16_t* pointers[7];
        for (int j = 0; j < 7; ++j) {
            // Horizontal sums (at most 65280) stored minus 32768.
            rows.push_back(random<std::int16_t>(n, -32768, 32513));
            pointers[j] = rows.back().data();
        }
        for (int count : {5, 7}) {
            const int* taps = count == 7 ? column : taps5;  // 5 taps need not sum to 256
            std::vector<std::uint8_t> a(n), b(n);
            plain().smooth_column(pointers, taps, count, n, a.data());
            fast_->smooth_column(pointers, taps, count, n, b.data());
            ASSERT_EQ(a, b) << n << " rows " << count;
        }
    }
}

TEST_P(RowKernelForms, AccumulateAndWeigh) {
    for (int n : kLengths) {
        const auto src = random<std::uint8_t>(n, 0, 256);
        auto a = random<std::uint16_t>(n, 0, 2000);
        auto b = a;
        plain().accumulate(a.data(), src.data(), n);
        fast_->accumulate(b.data(), src.data(), n);
        ASSERT_EQ(a, b);
        const auto s1 = random<std::uint16_t>(n, 0, 2041);
        // A tie exactly halfway must round to even in every form.
        a[0] = 1;
        for (const auto& [w0, w1] :
             {std::pair{2.4 / 6.4, 1 / 6.4}, std::pair{0.5, 0.0}, std::pair{3.0, 1.0}}) {
            std::vector<std::uint8_t> x(n), y(n);
            plain().weigh(a.data(), w0, s1.data(), w1, n, x.data());
            fast_->weigh(a.data(), w0, s1.data(), w1, n, y.data());
            ASSERT_EQ(x, y) << n << " " << w0;
            plain().weigh(a.data(), w0, nullptr, w1, n, x.data());
            fast_->weigh(a.data(), w0, nullptr, w1, n, y.data());
            ASSERT_EQ(x, y) << n << " one group";
        }
    }
}

TEST_P(RowKernelForms, Change) {
    for (int pixels : {1, 15, 16, 33, 100, 640}) {
        const auto a = random<std::uint8_t>(pixels * 4, 0, 256),
                   b = random<std::uint8_t>(pixels * 4, 0, 256);
        std::vector<std::uint8_t> x(pixels), y(pixels);
        EXPECT_EQ(plain().change(a.data(), b.data(), pixels, x.data()),
                  fast_->change(a.data(), b.data(), pixels, y.data()));
        ASSERT_EQ(x, y) << pixels;
        // The alpha channel never counts.
        std::vector<std::uint8_t> c = a;
        for (int i = 3; i < pixels * 4; i += 4) c[i] = static_cast<std::uint8_t>(c[i] ^ 0xFF);
        EXPECT_EQ(fast_->change(a.data(), c.data(), pixels, y.data()), 0);
    }
}

TEST_P(RowKernelForms, Edges) {
    for (int pixels : {1, 7, 8, 16, 17, 100, 640}) {
        const auto s = random<std::uint8_t>(pixels * 4, 0, 256);
        auto b = s;
        for (auto& v : b)
            v = static_cast<std::uint8_t>(std::clamp(v + rng_.uniform(-6, 7), 0, 255));
        for (const auto& [cap, gain] : {std::pair{37, 3}, std::pair{84, 8}, std::pair{60, 5}}) {
            std::vector<std::uint8_t> x(pixels * 4), y(pixels * 4, 0xEE);
            plain().edges(s.data(), b.data(), pixels, cap, gain, x.data());
            fast_->edges(s.data(), b.data(), pixels, cap, gain, y.data());
            ASSERT_EQ(x, y) << pixels << " cap " << cap;
        }
    }
}

TEST_P(RowKernelForms, Finish) {
    const double brighter[3][4] = {{1, 0, 0, 63.75}, {0, 1, 0, 63.75}, {0, 0, 1, 63.75}};
    const double mixed[3][4] = {
        {1.1f, 0.05f, -0.02f, 10.5f}, {0.01f, 0.93f, 0.1f, -5.25f}, {-0.1f, 0.2f, 1.2f, 300.0f}};
    // A tie: 2 * 0.25 + 0.25 + 0 = 0.75... and 0.5 exactly, which rounds to 0.
    const double halves[3][4] = {{0.25, 0, 0, 0}, {0.5, 0, 0, 0.5}, {-1, 0, 0, 0}};
    for (int pixels : {1, 3, 4, 8, 9, 100, 640}) {
        auto src = random<std::uint8_t>(pixels * 4, 0, 256);
        for (int i = 0; i < pixels; i += 3) src[i * 4 + 3] = 0;  // some transparent pixels
        if (pixels >= 8) std::fill(src.begin(), src.begin() + 32, 0);
        for (const double(*t)[4] :
             {static_cast<const double(*)[4]>(nullptr), brighter, mixed, halves}) {
            std::vector<std::uint8_t> x(pixels * 4), y(pixels * 4, 0xEE);
            int fx = 0, lx = 0, fy = 0, ly = 0;
            plain().finish(src.data(), pixels, t, x.data(), &fx, &lx);
            fast_->finish(src.data(), pixels, t, y.data(), &fy, &ly);
            ASSERT_EQ(x, y) << pixels;
            EXPECT_EQ(fx, fy);
            EXPECT_EQ(lx, ly);
        }
    }
    std::vector<std::uint8_t> none(64 * 4, 0), out(64 * 4, 1);
    int first = 0, last = 0;
    fast_->finish(none.data(), 64, nullptr, out.data(), &first, &last);
    EXPECT_GT(first, last);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 64 * 4);
}

INSTANTIATE_TEST_SUITE_P(Forms, RowKernelForms, ::testing::Values(Isa::Plain, Isa::Sse2, Isa::Avx2),
                         [](const ::testing::TestParamInfo<Isa>& form) {
                             return std::string(form.param == Isa::Plain  ? "plain"
                                                : form.param == Isa::Sse2 ? "sse2"
                                                                          : "avx2");
                         });

}  // namespace
}  // namespace tintavo::compose::detail
