// A sparse 2-D correlation: the smear kernel is a line of equal weights plus a heavier centre, so
// each output is a few integer sums times a few weights. Summing those products in doubles is
// exact, which also makes the result the same on every machine.
#include <algorithm>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"

namespace tintavo::compose::detail {

Correlation::Correlation() {
    taps_.reserve(17 * 17);
    weights_.reserve(17 * 17);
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
    CV_Assert(weights_.size() <= 2 && taps_.size() <= 257);
}

void Correlation::apply(const cv::Mat& src, cv::Mat& dst, Box box) {
    CV_Assert(src.type() == CV_8UC4 && dst.type() == CV_8UC4 && dst.size() == src.size() &&
              src.data != dst.data);
    if (box.empty() || weights_.empty()) return;
    const int w = src.cols;
    const int h = src.rows;
    const int width = (box.x1 - box.x0) * 4;
    const int groups = static_cast<int>(weights_.size());
    sums_.resize(static_cast<std::size_t>(groups) * width);
    const RowKernels& kernels = row_kernels();

    for (int y = box.y0; y < box.y1; ++y) {
        std::fill(sums_.begin(), sums_.end(), 0);
        for (const Tap& tap : taps_) {
            const std::uint8_t* s = src.ptr<std::uint8_t>(std::clamp(y + tap.dy, 0, h - 1));
            std::uint16_t* sum = sums_.data() + static_cast<std::size_t>(tap.group) * width;
            // Columns that read inside the picture, then those replicated from an edge.
            const int inside0 = std::clamp(-tap.dx, box.x0, box.x1);
            const int inside1 = std::clamp(w - tap.dx, inside0, box.x1);
            auto replicated = [&](int from, int to, int column) {
                const std::uint8_t* p = s + column * 4;
                for (int x = from; x < to; ++x)
                    for (int c = 0; c < 4; ++c)
                        sum[(x - box.x0) * 4 + c] =
                            static_cast<std::uint16_t>(sum[(x - box.x0) * 4 + c] + p[c]);
            };
            replicated(box.x0, inside0, 0);
            kernels.accumulate(sum + (inside0 - box.x0) * 4, s + (inside0 + tap.dx) * 4,
                               (inside1 - inside0) * 4);
            replicated(inside1, box.x1, w - 1);
        }
        kernels.weigh(sums_.data(), weights_[0], groups > 1 ? sums_.data() + width : nullptr,
                      groups > 1 ? weights_[1] : 0.0, width, dst.ptr<std::uint8_t>(y) + box.x0 * 4);
    }
}

}  // namespace tintavo::compose::detail
