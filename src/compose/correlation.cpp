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
    tap_rows_.reserve(17 * 17);
    gathered_.resize(static_cast<std::size_t>(MOST_ROWS) * (EDGE + MOST_ROWS - 1) * 4);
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
    // The exact sum does not depend on the order of the groups; the row kernels have their
    // fastest loops for a single tap (the centre) and a line.
    int count[2] = {0, 0};
    for (const Tap& tap : taps_) ++count[tap.group];
    if (count[0] > 1 && count[1] == 1) {
        std::swap(weights_[0], weights_[1]);
        std::swap(count[0], count[1]);
        for (Tap& tap : taps_) tap.group = 1 - tap.group;
    }
    // In place: the order within a group changes no sum, and a stable partition allocates.
    std::partition(taps_.begin(), taps_.end(), [](const Tap& tap) { return tap.group == 0; });
    group0_ = count[0];
    prepared_ =
        prepare_weights(weights_.empty() ? 0.0f : static_cast<float>(weights_[0]), count[0],
                        weights_.size() > 1 ? static_cast<float>(weights_[1]) : 0.0f, count[1]);
    min_dx_ = 0;
    max_dx_ = 0;
    min_dy_ = 0;
    max_dy_ = 0;
    tap_rows_.clear();
    for (Tap& tap : taps_) {
        min_dx_ = std::min(min_dx_, tap.dx);
        max_dx_ = std::max(max_dx_, tap.dx);
        min_dy_ = std::min(min_dy_, tap.dy);
        max_dy_ = std::max(max_dy_, tap.dy);
        const auto row = std::find(tap_rows_.begin(), tap_rows_.end(), tap.dy);
        tap.row = static_cast<int>(row - tap_rows_.begin());
        if (row == tap_rows_.end()) tap_rows_.push_back(tap.dy);
    }
    // Made large enough for every smear kernel; only another kernel can need more.
    const std::size_t gathered =
        tap_rows_.size() * static_cast<std::size_t>(EDGE + max_dx_ - min_dx_) * 4;
    if (gathered_.size() < gathered) gathered_.resize(gathered);
}

bool Correlation::start(const cv::Mat& src, const cv::Mat& dst) {
    CV_Assert((src.type() == CV_8UC4 || src.type() == CV_8UC1) && dst.type() == src.type() &&
              dst.size() == src.size() && src.data != dst.data);
    if (weights_.empty()) return false;
    inside0_ = std::clamp(-min_dx_, 0, src.cols);
    inside1_ = std::clamp(src.cols - max_dx_, inside0_, src.cols);
    return true;
}

void Correlation::apply(const cv::Mat& src, cv::Mat& dst, Box box) {
    if (!start(src, dst) || box.empty()) return;
    for (int y = box.y0; y < box.y1; ++y) {
        std::uint8_t* out = dst.ptr<std::uint8_t>(y);
        runs_.clear();
        add_span(src, out, y, box.x0, box.x1);
        apply_runs(src, out, y);
    }
}

void Correlation::apply_blocks(const cv::Mat& src, cv::Mat& dst, const RowBlocks& blocks,
                               int margin) {
    if (!start(src, dst)) return;
    CV_Assert(blocks.rows() == src.rows);
    // A row has at most one span for every other block; sized once for the picture.
    runs_.reserve(static_cast<std::size_t>(src.cols / RowBlocks::BLOCK + 1));
    for (int y = 0; y < src.rows; ++y) {
        if (!blocks.any(y)) continue;
        std::uint8_t* out = dst.ptr<std::uint8_t>(y);
        runs_.clear();
        blocks.for_each_span(y, margin, [&](int x0, int x1) { add_span(src, out, y, x0, x1); });
        apply_runs(src, out, y);
    }
}

void Correlation::add_span(const cv::Mat& src, std::uint8_t* out, int y, int x0, int x1) {
    const int cn = src.channels();
    apply_edge(src, out, y, x0, std::min(x1, inside0_));
    const int from = std::max(x0, inside0_);
    const int to = std::min(x1, inside1_);
    if (from < to) runs_.push_back({(from - inside0_) * cn, (to - inside0_) * cn});
    apply_edge(src, out, y, std::max(x0, inside1_), x1);
}

void Correlation::apply_edge(const cv::Mat& src, std::uint8_t* out, int y, int from, int to) {
    if (from >= to) return;
    const int cn = src.channels();
    const int w = src.cols;
    const int h = src.rows;
    const int reach = max_dx_ - min_dx_;
    const std::size_t stride = static_cast<std::size_t>(EDGE + reach) * 4;
    const std::uint8_t* taps[MAX_TAPS];
    for (std::size_t t = 0; t < taps_.size(); ++t)
        taps[t] = gathered_.data() + static_cast<std::size_t>(taps_[t].row) * stride +
                  (taps_[t].dx - min_dx_) * cn;
    const int na = group0_;
    const int nb = static_cast<int>(taps_.size()) - group0_;
    // Each row the taps read, over the columns they read, its edge pixel standing in past the
    // picture, goes through the same row kernel: a line along the row is one such row.
    for (int x = from; x < to; x += EDGE) {
        const int count = std::min(EDGE, to - x);
        const int first = x + min_dx_;
        const int columns = count + reach;
        const int left = std::clamp(-first, 0, columns);
        const int right = std::clamp(w - first, left, columns);
        for (std::size_t r = 0; r < tap_rows_.size(); ++r) {
            const std::uint8_t* p = src.ptr<std::uint8_t>(std::clamp(y + tap_rows_[r], 0, h - 1));
            std::uint8_t* g = gathered_.data() + r * stride;
            for (int i = 0; i < left; ++i) std::memcpy(g + i * cn, p, static_cast<std::size_t>(cn));
            if (right > left)
                std::memcpy(g + left * cn, p + (first + left) * cn,
                            static_cast<std::size_t>(right - left) * cn);
            for (int i = right; i < columns; ++i)
                std::memcpy(g + i * cn, p + (w - 1) * cn, static_cast<std::size_t>(cn));
        }
        const RowSpan run{0, count * cn};
        row_kernels().correlate_runs(taps, na, taps + na, nb, prepared_, &run, 1, out + x * cn);
    }
}

void Correlation::apply_runs(const cv::Mat& src, std::uint8_t* out, int y) {
    if (runs_.empty()) return;
    const int cn = src.channels();
    const int h = src.rows;
    // Every tap's pixel for column inside0_, which its reads there stay right of.
    const std::uint8_t* taps[MAX_TAPS];
    for (std::size_t t = 0; t < taps_.size(); ++t)
        taps[t] = src.ptr<std::uint8_t>(std::clamp(y + taps_[t].dy, 0, h - 1)) +
                  (inside0_ + taps_[t].dx) * cn;
    row_kernels().correlate_runs(taps, group0_, taps + group0_,
                                 static_cast<int>(taps_.size()) - group0_, prepared_, runs_.data(),
                                 static_cast<int>(runs_.size()), out + inside0_ * cn);
}

}  // namespace tintavo::compose::detail
