// OpenCV's bilinear resize of 8-bit pictures is fixed point: per output column two weights out
// of 2048 applied to two source pixels (kept as value >> 4 in 16 bits), then per output row two
// weights out of 2048 applied with a high-half multiply and a final (sum + 2) >> 2. The tables
// below repeat its coordinate arithmetic, so every output byte is the same as cv::resize gives.
#include <algorithm>
#include <cstring>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"

namespace tintavo::compose::detail {
namespace {

constexpr float kWeightScale = 2048.0f;

}  // namespace

void Bilinear::prepare(cv::Size src, cv::Size dst) {
    if (src == src_size_ && dst == dst_size_) return;
    src_size_ = src;
    dst_size_ = dst;
    const double scale_x = 1.0 / (static_cast<double>(dst.width) / src.width);
    const double scale_y = 1.0 / (static_cast<double>(dst.height) / src.height);

    x_offset_.resize(dst.width);
    x_weight_.resize(static_cast<std::size_t>(dst.width) * 2);
    for (int dx = 0; dx < dst.width; ++dx) {
        float fx = static_cast<float>((dx + 0.5) * scale_x - 0.5);
        int sx = cvFloor(fx);
        fx -= static_cast<float>(sx);
        // Columns before the first and past the last source column take that column alone.
        if (sx < 0) fx = 0.0f, sx = 0;
        if (sx >= src.width - 1) fx = 0.0f, sx = src.width - 1;
        x_offset_[dx] = sx;
        x_weight_[dx * 2] = cv::saturate_cast<std::int16_t>((1.0f - fx) * kWeightScale);
        x_weight_[dx * 2 + 1] = cv::saturate_cast<std::int16_t>(fx * kWeightScale);
    }
    y_offset_.resize(dst.height);
    y_weight_.resize(static_cast<std::size_t>(dst.height) * 2);
    for (int dy = 0; dy < dst.height; ++dy) {
        // Rows keep their weights at the edges; only the rows read are clamped.
        float fy = static_cast<float>((dy + 0.5) * scale_y - 0.5);
        const int sy = cvFloor(fy);
        fy -= static_cast<float>(sy);
        y_offset_[dy] = sy;
        y_weight_[dy * 2] = cv::saturate_cast<std::int16_t>((1.0f - fy) * kWeightScale);
        y_weight_[dy * 2 + 1] = cv::saturate_cast<std::int16_t>(fy * kWeightScale);
    }

    // Output column x reads source columns offset and min(offset + 1, last); both only grow with
    // x, so the output columns that read a run of source columns are themselves a run.
    first_reach_.assign(src.width, dst.width);
    last_reach_.assign(src.width, -1);
    for (int dx = 0; dx < dst.width; ++dx) {
        const int a = x_offset_[dx];
        const int b = std::min(a + 1, src.width - 1);
        first_reach_[a] = std::min(first_reach_[a], dx);
        first_reach_[b] = std::min(first_reach_[b], dx);
        last_reach_[a] = std::max(last_reach_[a], dx);
        last_reach_[b] = std::max(last_reach_[b], dx);
    }
    // A column no output reads (possible when shrinking) borrows its neighbours' reach.
    for (int c = src.width - 2; c >= 0; --c)
        first_reach_[c] = std::min(first_reach_[c], first_reach_[c + 1]);
    for (int c = 1; c < src.width; ++c)
        last_reach_[c] = std::max(last_reach_[c], last_reach_[c - 1]);

    // A whole-number scale repeats one pattern of weights per source column: the row kernels
    // then work a source pixel at a time instead of an output pixel at a time.
    scale_ = 0;
    const int s = dst.width % src.width == 0 ? dst.width / src.width : 0;
    if (s >= 2 && s <= 8 && src.width >= 3) {
        const int start =
            static_cast<int>(std::find(x_offset_.begin(), x_offset_.end(), 1) - x_offset_.begin());
        bool periodic = start + (src.width - 2) * s <= dst.width;
        for (int i = 1; periodic && i <= src.width - 2; ++i)
            for (int j = 0; j < s && periodic; ++j) {
                const int x = start + (i - 1) * s + j;
                periodic = x_offset_[x] == i && x_weight_[x * 2] == x_weight_[(start + j) * 2] &&
                           x_weight_[x * 2 + 1] == x_weight_[(start + j) * 2 + 1];
            }
        if (periodic) {
            scale_ = s;
            period_start_ = start;
            last_period_ = src.width - 2;
            for (int j = 0; j < s; ++j) {
                period_weights_[j][0] = x_weight_[(start + j) * 2];
                period_weights_[j][1] = x_weight_[(start + j) * 2 + 1];
            }
        }
    }

    rows_.assign(static_cast<std::size_t>(dst.width) * 4 * 2, 0);
    row_of_[0] = row_of_[1] = -1;
    dirty_[0] = dirty_[1] = {};
}

void Bilinear::apply(const cv::Mat& src, const std::vector<RowSpan>& spans, cv::Mat& dst) {
    CV_Assert(src.type() == CV_8UC4 && dst.type() == CV_8UC4 && !src.empty() && !dst.empty() &&
              static_cast<int>(spans.size()) == src.rows);
    prepare(src.size(), dst.size());
    const int sw = src.cols;
    const int sh = src.rows;
    const int dw = dst.cols;
    const std::size_t row_values = static_cast<std::size_t>(dw) * 4;
    const RowKernels& kernels = row_kernels();

    auto reach = [&](int row) -> RowSpan {
        const RowSpan& s = spans[row];
        if (s.end <= s.begin) return {};
        return {first_reach_[s.begin], last_reach_[s.end - 1] + 1};
    };

    // The horizontal pass of one source row into a slot, zero outside the columns it reaches.
    auto horizontal = [&](int row, int slot) {
        std::int16_t* out = rows_.data() + slot * row_values;
        RowSpan r = reach(row);
        const RowSpan old = dirty_[slot];
        const std::uint8_t* s = src.ptr<std::uint8_t>(row);
        auto columns = [&](int from, int to) {
            for (int dx = from; dx < to; ++dx) {
                const std::uint8_t* p = s + x_offset_[dx] * 4;
                const std::uint8_t* q = s + std::min(x_offset_[dx] + 1, sw - 1) * 4;
                const int a0 = x_weight_[dx * 2];
                const int a1 = x_weight_[dx * 2 + 1];
                for (int c = 0; c < 4; ++c)
                    out[dx * 4 + c] = static_cast<std::int16_t>((p[c] * a0 + q[c] * a1) >> 4);
            }
        };
        RowSpan written = r;
        if (scale_ && r.end > r.begin) {
            // Whole periods of source columns touching the span; the output columns they add
            // outside it read only zero pixels, so they come out zero as they must.
            const int first = std::max(1, (r.begin - period_start_) / scale_ + 1);
            const int last = std::min(last_period_, (r.end - 1 - period_start_) / scale_ + 1);
            if (first <= last) {
                const int x0 = period_start_ + (first - 1) * scale_;
                const int x1 = period_start_ + last * scale_;
                kernels.spread_row(s + first * 4, last - first + 1, period_weights_, scale_,
                                   out + x0 * 4);
                columns(r.begin, std::min(x0, r.end));
                columns(std::max(x1, r.begin), r.end);
                written = {std::min(r.begin, x0), std::max(r.end, x1)};
            } else {
                columns(r.begin, r.end);
            }
        } else {
            columns(r.begin, r.end);
        }
        // What the slot held outside the new columns goes back to zero.
        auto zero = [&](int from, int to) {
            if (to > from) std::memset(out + from * 4, 0, static_cast<std::size_t>(to - from) * 8);
        };
        if (written.end > written.begin) {
            zero(old.begin, std::min(old.end, written.begin));
            zero(std::max(old.begin, written.end), old.end);
        } else {
            zero(old.begin, old.end);
        }
        r = written;
        dirty_[slot] = r;
        row_of_[slot] = row;
    };
    auto slot_for = [&](int row, int keep) {
        for (int k = 0; k < 2; ++k)
            if (row_of_[k] == row) return k;
        const int slot = row_of_[0] == keep ? 1 : 0;
        horizontal(row, slot);
        return slot;
    };

    for (int dy = 0; dy < dst.rows; ++dy) {
        const int r0 = std::clamp(y_offset_[dy], 0, sh - 1);
        const int r1 = std::clamp(y_offset_[dy] + 1, 0, sh - 1);
        std::uint8_t* d = dst.ptr<std::uint8_t>(dy);
        const RowSpan a = reach(r0);
        const RowSpan b = reach(r1);
        RowSpan u{std::min(a.end > a.begin ? a.begin : dw, b.end > b.begin ? b.begin : dw),
                  std::max(a.end > a.begin ? a.end : 0, b.end > b.begin ? b.end : 0)};
        if (u.end <= u.begin) {
            std::memset(d, 0, row_values);
            continue;
        }
        const int k0 = slot_for(r0, r1);
        const int k1 = slot_for(r1, r0);
        const std::int16_t* h0 = rows_.data() + k0 * row_values;
        const std::int16_t* h1 = rows_.data() + k1 * row_values;
        const int b0 = y_weight_[dy * 2];
        const int b1 = y_weight_[dy * 2 + 1];
        std::memset(d, 0, static_cast<std::size_t>(u.begin) * 4);
        kernels.blend_rows(h0 + u.begin * 4, h1 + u.begin * 4, b0, b1, (u.end - u.begin) * 4,
                           d + u.begin * 4);
        std::memset(d + u.end * 4, 0, static_cast<std::size_t>(dw - u.end) * 4);
    }
}

}  // namespace tintavo::compose::detail
