// A sparse 2-D correlation: the smear kernel is a line of equal weights plus a heavier centre, so
// each output is a few integer sums times a few weights. Summing those products in doubles is
// exact, which also makes the result the same on every machine.
#include <algorithm>
#include <cstring>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"

namespace tintavo::compose::detail {

Correlation::Correlation() {
    taps_.reserve(17 * 17);
    weights_.reserve(17 * 17);
    gathered_.resize(static_cast<std::size_t>(MAX_TAPS) * EDGE * 4);
}

void Correlation::set_kernel(const cv::Mat& kernel) {
    CV_Assert(kernel.type() == CV_32FC1 && kernel.rows % 2 == 1 && kernel.cols % 2 == 1);
    taps_.clear();
    weights_.clear();
    const int ax = kernel.cols / 2;
    const int ay = kernel.rows / 2;
    for (int r = 0; r < kernel.rows; ++r) {
        for (int c = 0; c < kernel.cols; ++c) {
            const float value = kernel.at<float>(r, c);
            if (value == 0.0f) continue;
            auto same = std::find(weights_.begin(), weights_.end(), static_cast<double>(value));
            const int group = static_cast<int>(same - weights_.begin());
            if (same == weights_.end()) weights_.push_back(value);
            taps_.push_back({c - ax, r - ay, group});
        }
    }
    // Sums stay within 16 bits for up to 257 taps a group; the line kernels have two groups.
    CV_Assert(weights_.size() <= 2 && taps_.size() <= MAX_TAPS);
    for (const double weight : weights_) CV_Assert(weight > 0);
    min_dx_ = 0;
    max_dx_ = 0;
    min_dy_ = 0;
    max_dy_ = 0;
    for (const Tap& tap : taps_) {
        min_dx_ = std::min(min_dx_, tap.dx);
        max_dx_ = std::max(max_dx_, tap.dx);
        min_dy_ = std::min(min_dy_, tap.dy);
        max_dy_ = std::max(max_dy_, tap.dy);
    }
}

void Correlation::apply(const cv::Mat& src, cv::Mat& dst, Box box) {
    CV_Assert((src.type() == CV_8UC4 || src.type() == CV_8UC1) && dst.type() == src.type() &&
              dst.size() == src.size() && src.data != dst.data);
    const int cn = src.channels();
    if (box.empty() || weights_.empty()) return;
    const int w = src.cols;
    const int h = src.rows;
    const RowKernels& kernels = row_kernels();
    const float w0 = static_cast<float>(weights_[0]);
    const float w1 = weights_.size() > 1 ? static_cast<float>(weights_[1]) : 0.0f;
    // Columns whose every tap reads inside the picture; the others replicate an edge.
    const int inside0 = std::clamp(-min_dx_, box.x0, box.x1);
    const int inside1 = std::clamp(w - max_dx_, inside0, box.x1);
    const std::uint8_t* a[MAX_TAPS];
    const std::uint8_t* b[MAX_TAPS];
    for (int y = box.y0; y < box.y1; ++y) {
        std::uint8_t* d = dst.ptr<std::uint8_t>(y);
        // The few columns by an edge read the replicated edge: their taps' pixels, gathered
        // side by side, go through the same row kernel.
        auto edge = [&](int from, int to) {
            for (int x = from; x < to; x += EDGE) {
                const int count = std::min(EDGE, to - x);
                int na = 0;
                int nb = 0;
                std::uint8_t* g = gathered_.data();
                for (const Tap& tap : taps_) {
                    const std::uint8_t* p = src.ptr<std::uint8_t>(std::clamp(y + tap.dy, 0, h - 1));
                    for (int i = 0; i < count; ++i)
                        std::memcpy(g + i * cn, p + std::clamp(x + i + tap.dx, 0, w - 1) * cn,
                                    static_cast<std::size_t>(cn));
                    (tap.group == 0 ? a[na++] : b[nb++]) = g;
                    g += EDGE * cn;
                }
                kernels.correlate(a, na, w0, b, nb, w1, count * cn, d + x * cn);
            }
        };
        edge(box.x0, inside0);
        if (inside1 > inside0) {
            int na = 0;
            int nb = 0;
            for (const Tap& tap : taps_) {
                const std::uint8_t* p = src.ptr<std::uint8_t>(std::clamp(y + tap.dy, 0, h - 1)) +
                                        (inside0 + tap.dx) * cn;
                (tap.group == 0 ? a[na++] : b[nb++]) = p;
            }
            kernels.correlate(a, na, w0, b, nb, w1, (inside1 - inside0) * cn, d + inside0 * cn);
        }
        edge(inside1, box.x1);
    }
}

}  // namespace tintavo::compose::detail
