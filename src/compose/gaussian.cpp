// OpenCV blurs 8-bit pictures in fixed point: taps of 8 fractional bits (summing to 256), a
// horizontal pass kept exact in 16 bits, then a vertical pass rounded from 16 fractional bits.
// Repeating that arithmetic gives its result bit for bit, over any part of the picture.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"

namespace tintavo::compose::detail {
namespace {

// BORDER_REFLECT_101 (gfedcb|abcdefgh|gfedcba), also for pictures smaller than the kernel.
int reflect101(int p, int len) {
    if (len == 1) return 0;
    while (p < 0 || p >= len) p = p < 0 ? -p : 2 * len - 2 - p;
    return p;
}

// The horizontal sums of `count` rows from y - ry down (reflected at the picture's edges) into
// `sums`, from a ring of `slots` rows: rows not yet held are summed into their slot first (a
// row's slot is its index modulo the ring's size).
template <class Horizontal>
void ring_sums(int y, int count, int rows, int ry, int slots, int width,
               std::vector<std::int16_t>& ring, int* held, Horizontal&& horizontal,
               const std::int16_t** sums) {
    for (int j = 0; j < count; ++j) {
        const int source = reflect101(y + j - ry, rows);
        const int slot = source % slots;
        std::int16_t* buffer = ring.data() + static_cast<std::size_t>(slot) * width;
        if (held[slot] != source) {
            horizontal(source, buffer);
            held[slot] = source;
        }
        sums[j] = buffer;
    }
}

// One blurred row from the ring of horizontal sums around it.
template <class Horizontal>
const std::uint8_t* ring_row(int y, int rows, int ry, int slots, int width,
                             std::vector<std::int16_t>& ring, int* held, const int* ty,
                             std::uint8_t* out, Horizontal&& horizontal) {
    const std::int16_t* sums[32];
    ring_sums(y, slots, rows, ry, slots, width, ring, held, horizontal, sums);
    row_kernels().smooth_column(sums, ty, slots, width, out);
    return out;
}

// Outer taps of weight 0 read pixels without effect; dropping them narrows the window.
std::vector<int> trimmed(std::vector<int> taps) {
    while (taps.size() > 1 && taps.front() == 0 && taps.back() == 0) {
        taps.erase(taps.begin());
        taps.pop_back();
    }
    return taps;
}

}  // namespace

std::vector<int> gaussian_taps(double sigma) {
    // The kernel size OpenCV derives from sigma for 8-bit pictures, then its bit-exact kernel
    // turned into 8 fractional bits with error diffusion (the centre takes what is left).
    const int n = cvRound(sigma * 3 * 2 + 1) | 1;
    const cv::Mat exact = cv::getGaussianKernel(n, sigma, CV_64F);
    std::vector<int> taps(n);
    const int half = n / 2;
    double error = 0.0;
    int sum = 0;
    for (int i = 0; i < half; ++i) {
        const double adjusted = exact.at<double>(i) * 256.0 + error;
        const int v = cvRound(adjusted);
        error = adjusted - v;
        taps[i] = taps[n - 1 - i] = v;
        sum += v;
    }
    taps[half] = 256 - 2 * sum;
    return taps;
}

GaussianBlur8::GaussianBlur8(double sigma) : taps_(trimmed(gaussian_taps(sigma))) {}

void GaussianBlur8::apply(const cv::Mat& src, cv::Mat& dst, Box box) {
    CV_Assert(dst.type() == src.type() && dst.size() == src.size() && src.data != dst.data);
    const std::size_t pixel = src.elemSize();
    for_each_row(src, box, [&](int y, const std::uint8_t* row) {
        std::memcpy(dst.ptr<std::uint8_t>(y) + box.x0 * pixel, row, (box.x1 - box.x0) * pixel);
    });
}

void GaussianBlur8::setup(const cv::Mat& src) {
    CV_Assert(src.depth() == CV_8U &&
              (src.channels() == 1 || src.channels() == 3 || src.channels() == 4));
    src_ = &src;
    cn_ = src.channels();
    // A picture one pixel wide (or high) is not blurred across that direction.
    static const std::vector<int> single{256};
    const std::vector<int>& tx = src.cols == 1 ? single : taps_;
    ty_ = src.rows == 1 ? &single : &taps_;
    rx_ = static_cast<int>(tx.size()) / 2;
    ry_ = static_cast<int>(ty_->size()) / 2;
    slots_ = 2 * ry_ + 1;
    CV_Assert(slots_ <= 32);
    // Symmetric taps as the row kernels take them: the centre, then one per distance.
    CV_Assert(rx_ < 16);  // and the padded edge row below holds 16 pixels each side
    for (int t = 0; t <= rx_; ++t) half_x_[t] = tx[rx_ + t];
    std::fill(held_, held_ + slots_, -1);
    next_y_ = -1;
}

void GaussianBlur8::start(const cv::Mat& src, int x0, int x1) {
    setup(src);
    x0_ = x0;
    x1_ = std::max(x0, x1);
    const int width = (x1_ - x0_) * cn_;
    ring_.resize(static_cast<std::size_t>(slots_) * width);
    row_.resize(width);
}

void GaussianBlur8::start_blocks(const cv::Mat& src, const RowBlocks& wanted,
                                 const RowBlocks& passes) {
    CV_Assert(wanted.rows() == src.rows && passes.rows() == src.rows &&
              wanted.words() == passes.words());
    setup(src);
    x0_ = 0;
    x1_ = src.cols;
    wanted_ = &wanted;
    passes_ = &passes;
    // The ring holds one row more than a blurred row reads: two neighbouring rows' worth.
    CV_Assert(slots_ < 32);
    std::fill(held_, held_ + slots_ + 1, -1);
    const int width = src.cols * cn_;
    ring_.resize(static_cast<std::size_t>(slots_ + 1) * width);
    row_.resize(width);
    next_.resize(width);
    both_.resize(static_cast<std::size_t>(wanted.words()));
    alone_.resize(static_cast<std::size_t>(wanted.words()));
}

void GaussianBlur8::horizontal(int row, std::int16_t* out) { horizontal_span(row, x0_, x1_, out); }

void GaussianBlur8::horizontal_span(int row, int x0, int x1, std::int16_t* out) {
    const RowKernels& kernels = row_kernels();
    const int w = src_->cols;
    const int cn = cn_;
    const int rx = rx_;
    const std::uint8_t* s = src_->ptr<std::uint8_t>(row);
    // The columns whose whole window lies inside the picture take the plain loop.
    const int inner0 = std::clamp(rx, x0, x1);
    const int inner1 = std::clamp(w - rx, inner0, x1);
    // Columns near an edge read their reflection; copied into a short row, the same kernel
    // then does them.
    auto edge = [&](int from, int to) {
        if (from >= to) return;
        std::uint8_t padded[(64 + 2 * 16) * 4];
        for (int x = from; x < to; x += 64) {
            const int count = std::min(64, to - x);
            for (int i = -rx; i < count + rx; ++i)
                std::memcpy(padded + (i + rx) * cn, s + reflect101(x + i, w) * cn, cn);
            kernels.smooth_row(padded + rx * cn, cn, count * cn, half_x_, rx, out + (x - x0) * cn);
        }
    };
    edge(x0, inner0);
    kernels.smooth_row(s + inner0 * cn, cn, (inner1 - inner0) * cn, half_x_, rx,
                       out + (inner0 - x0) * cn);
    edge(inner1, x1);
}

const std::uint8_t* GaussianBlur8::row(int y) {
    const int width = (x1_ - x0_) * cn_;
    if (width == 0) return row_.data();
    return ring_row(y, src_->rows, ry_, slots_, width, ring_, held_, ty_->data(), row_.data(),
                    [this](int source, std::int16_t* out) { horizontal(source, out); });
}

const std::uint8_t* GaussianBlur8::blocks_row(int y) {
    if (y == next_y_) {
        finish_next(y, next_.data());
        return next_.data();
    }
    blocks_rows(y, row_.data());
    return row_.data();
}

void GaussianBlur8::blocks_row(int y, std::uint8_t* out) {
    if (y == next_y_) {
        const int cn = cn_;
        RowBlocks::spans(both_.data(), wanted_->words(), src_->cols, 0, [&](int x0, int x1) {
            std::memcpy(out + x0 * cn, next_.data() + x0 * cn,
                        static_cast<std::size_t>(x1 - x0) * cn);
        });
        finish_next(y, out);
        return;
    }
    blocks_rows(y, out);
}

void GaussianBlur8::block_sums(int y, int count, const std::int16_t** sums) {
    const int w = src_->cols;
    const int cn = cn_;
    const int words = wanted_->words();
    ring_sums(
        y, count, src_->rows, ry_, slots_ + 1, w * cn, ring_, held_,
        [&](int source, std::int16_t* buffer) {
            RowBlocks::spans(passes_->row(source), words, w, 0, [&](int x0, int x1) {
                horizontal_span(source, x0, x1, buffer + x0 * cn);
            });
        },
        sums);
}

void GaussianBlur8::column_spans(const std::int16_t* const* sums, const std::uint64_t* bits,
                                 std::uint8_t* out) {
    const RowKernels& kernels = row_kernels();
    const int cn = cn_;
    RowBlocks::spans(bits, wanted_->words(), src_->cols, 0, [&](int x0, int x1) {
        const std::int16_t* at[32];
        for (int j = 0; j < slots_; ++j) at[j] = sums[j] + x0 * cn;
        kernels.smooth_column(at, ty_->data(), slots_, (x1 - x0) * cn, out + x0 * cn);
    });
}

void GaussianBlur8::blocks_rows(int y, std::uint8_t* out) {
    const int words = wanted_->words();
    const std::uint64_t* mine = wanted_->row(y);
    // Row y + 1 reads the same source rows but one: where both rows want a block, one vertical
    // pass makes both, each sum loaded once.
    bool pair = false;
    if (y + 1 < src_->rows) {
        const std::uint64_t* after = wanted_->row(y + 1);
        for (int i = 0; i < words; ++i) {
            both_[i] = mine[i] & after[i];
            alone_[i] = mine[i] & ~after[i];
            pair = pair || both_[i] != 0;
        }
    }
    next_y_ = pair ? y + 1 : -1;
    const std::int16_t* sums[33];
    block_sums(y, slots_ + (pair ? 1 : 0), sums);
    if (!pair) {
        column_spans(sums, mine, out);
        return;
    }
    const RowKernels& kernels = row_kernels();
    const int cn = cn_;
    RowBlocks::spans(both_.data(), words, src_->cols, 0, [&](int x0, int x1) {
        const std::int16_t* at[33];
        for (int j = 0; j <= slots_; ++j) at[j] = sums[j] + x0 * cn;
        kernels.smooth_column_pair(at, ty_->data(), slots_, (x1 - x0) * cn, out + x0 * cn,
                                   next_.data() + x0 * cn);
    });
    column_spans(sums, alone_.data(), out);
}

void GaussianBlur8::finish_next(int y, std::uint8_t* out) {
    // The blocks row y wants that row y - 1 did not; its source rows are all held.
    const int words = wanted_->words();
    const std::uint64_t* mine = wanted_->row(y);
    bool any = false;
    for (int i = 0; i < words; ++i) {
        alone_[i] = mine[i] & ~both_[i];
        any = any || alone_[i] != 0;
    }
    next_y_ = -1;
    if (!any) return;
    const std::int16_t* sums[32];
    block_sums(y, slots_, sums);
    column_spans(sums, alone_.data(), out);
}

ColorBlur8::ColorBlur8(double sigma) : taps_(trimmed(gaussian_taps(sigma))) {}

void ColorBlur8::start(const cv::Mat& src) {
    CV_Assert(src.type() == CV_8UC4);
    src_ = &src;
    static const std::vector<int> single{256};
    const std::vector<int>& tx = src.cols == 1 ? single : taps_;
    ty_ = src.rows == 1 ? &single : &taps_;
    rx_ = static_cast<int>(tx.size()) / 2;
    ry_ = static_cast<int>(ty_->size()) / 2;
    slots_ = 2 * ry_ + 1;
    // The ring holds one row more than a blurred row reads: two neighbouring rows' worth.
    CV_Assert(slots_ < 32 && rx_ < 16);
    const int width = src.cols * 3;
    padded_.resize(static_cast<std::size_t>(src.cols + 2 * rx_) * 3);
    ring_.resize(static_cast<std::size_t>(slots_ + 1) * width);
    row_.resize(width);
    next_.resize(width);
    next_y_ = -1;
    std::fill(held_, held_ + slots_ + 1, -1);
    for (int t = 0; t <= rx_; ++t) half_x_[t] = tx[rx_ + t];
}

void ColorBlur8::horizontal(int row, std::int16_t* out) {
    const RowKernels& kernels = row_kernels();
    const int w = src_->cols;
    const int rx = rx_;
    const std::uint8_t* s = src_->ptr<std::uint8_t>(row);
    // The row packed to three bytes a pixel, with the reflected pixels beside it, so that one
    // kernel call blurs it all.
    std::uint8_t* p = padded_.data();
    kernels.drop_alpha(s, w, p + rx * 3);
    for (int i = 1; i <= rx; ++i) {
        std::memcpy(p + (rx - i) * 3, s + reflect101(-i, w) * 4, 3);
        std::memcpy(p + (rx + w - 1 + i) * 3, s + reflect101(w - 1 + i, w) * 4, 3);
    }
    kernels.smooth_row(p + rx * 3, 3, w * 3, half_x_, rx, out);
}

const std::uint8_t* ColorBlur8::row(int y) {
    if (y == next_y_) return next_.data();
    const int rows = src_->rows;
    const int width = src_->cols * 3;
    // Row y and the one after it read the same rows but one: one pass makes both.
    const bool both = y + 1 < rows;
    const int count = slots_ + (both ? 1 : 0);
    const int ring_slots = slots_ + 1;
    const std::int16_t* sums[33];
    ring_sums(
        y, count, rows, ry_, ring_slots, width, ring_, held_,
        [this](int source, std::int16_t* out) { horizontal(source, out); }, sums);
    const RowKernels& kernels = row_kernels();
    if (both) {
        kernels.smooth_column_pair(sums, ty_->data(), slots_, width, row_.data(), next_.data());
        next_y_ = y + 1;
    } else {
        kernels.smooth_column(sums, ty_->data(), slots_, width, row_.data());
        next_y_ = -1;
    }
    return row_.data();
}

}  // namespace tintavo::compose::detail
