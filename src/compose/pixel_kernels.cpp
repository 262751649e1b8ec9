#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tintavo::compose::detail {

void clear(cv::Mat& image) {
    if (image.empty()) return;
    if (image.isContinuous()) {
        std::memset(image.data, 0, image.total() * image.elemSize());
        return;
    }
    const std::size_t row = static_cast<std::size_t>(image.cols) * image.elemSize();
    for (int y = 0; y < image.rows; ++y) std::memset(image.ptr(y), 0, row);
}

void RowBlocks::reset(int rows, int cols) {
    rows_ = rows;
    width_ = cols;
    words_ = ((cols + BLOCK - 1) / BLOCK + 63) / 64;
    bits_.assign(static_cast<std::size_t>(rows_) * words_, 0);
}

bool RowBlocks::any() const {
    return std::any_of(bits_.begin(), bits_.end(), [](std::uint64_t v) { return v != 0; });
}

bool RowBlocks::any(int y) const {
    const std::uint64_t* bits = row(y);
    std::uint64_t v = 0;
    for (int i = 0; i < words_; ++i) v |= bits[i];
    return v != 0;
}

void RowBlocks::mark_nonzero(const cv::Mat& map) {
    CV_Assert(map.type() == CV_8UC1 && map.rows == rows_ && map.cols == width_);
    for (int y = 0; y < rows_; ++y) mark_nonzero(y, map.ptr<std::uint8_t>(y));
}

void RowBlocks::mark_nonzero(int y, const std::uint8_t* m) {
    static_assert(BLOCK == sizeof(std::uint64_t));
    std::uint64_t* bits = row(y);
    std::fill(bits, bits + words_, 0);
    const int whole = width_ / BLOCK;  // the blocks of a full 8 bytes, read as one word
    for (int i = 0; i * 64 < whole; ++i) {
        // A word's bits gathered in a register, not read back from memory for each block.
        std::uint64_t word = 0;
        const int end = std::min(whole - i * 64, 64);
        const std::uint8_t* p = m + static_cast<std::size_t>(i) * 64 * BLOCK;
        for (int b = 0; b < end; ++b) {
            std::uint64_t v;
            std::memcpy(&v, p + b * BLOCK, sizeof v);
            word |= std::uint64_t{v != 0} << b;
        }
        bits[i] = word;
    }
    std::uint8_t rest = 0;
    for (int x = whole * BLOCK; x < width_; ++x) rest |= m[x];
    if (rest) bits[whole / 64] |= std::uint64_t{1} << (whole % 64);
}

void RowBlocks::gather_rows(const RowBlocks& from, int lo, int hi) {
    CV_Assert(from.rows_ == rows_ && from.words_ == words_ && &from != this);
    std::fill(bits_.begin(), bits_.end(), 0);
    for (int s = 0; s < rows_; ++s) {
        if (!from.any(s)) continue;
        const std::uint64_t* source = from.row(s);
        for (int y = std::max(0, s - hi); y <= std::min(rows_ - 1, s - lo); ++y) {
            std::uint64_t* bits = row(y);
            for (int i = 0; i < words_; ++i) bits[i] |= source[i];
        }
    }
}

void RowBlocks::gather_columns(const RowBlocks& from, int lo, int hi) {
    CV_Assert(from.rows_ == rows_ && from.words_ == words_ && &from != this && lo > -64 && hi < 64);
    std::fill(bits_.begin(), bits_.end(), 0);
    for (int y = 0; y < rows_; ++y) {
        if (!from.any(y)) continue;
        const std::uint64_t* source = from.row(y);
        std::uint64_t* bits = row(y);
        // Block b takes block b + d: the row moved towards lower blocks by d.
        for (int d = lo; d <= hi; ++d)
            for (int i = 0; i < words_; ++i) {
                std::uint64_t v = source[i];
                if (d > 0) {
                    v >>= d;
                    if (i + 1 < words_) v |= source[i + 1] << (64 - d);
                } else if (d < 0) {
                    v <<= -d;
                    if (i > 0) v |= source[i - 1] >> (64 + d);
                }
                bits[i] |= v;
            }
        trim(bits);
    }
}

void RowBlocks::trim(std::uint64_t* bits) const {
    const int blocks = (width_ + BLOCK - 1) / BLOCK;
    if (blocks % 64 != 0) bits[words_ - 1] &= (std::uint64_t{1} << (blocks % 64)) - 1;
}

namespace {

// The largest of five rows of w bytes. Out of line, so that the loop is vectorised whatever
// inlines the dilation.
[[gnu::noinline]] void most_of_rows(const std::uint8_t* const* r, int w,
                                    std::uint8_t* __restrict result) {
    const std::uint8_t* __restrict r0 = r[0];
    const std::uint8_t* __restrict r1 = r[1];
    const std::uint8_t* __restrict r2 = r[2];
    const std::uint8_t* __restrict r3 = r[3];
    const std::uint8_t* __restrict r4 = r[4];
    for (int x = 0; x < w; ++x)
        result[x] = std::max(std::max(std::max(r0[x], r1[x]), std::max(r2[x], r3[x])), r4[x]);
}

// dilate with a 5 x 5 square of ones, a row at a time: source(y) hands row y of the source (asked
// for in order, once each) and done(y, rows) takes the five horizontal passes (the largest of
// each 5 bytes side by side) whose largest is row y of the result, in order. Outside the picture
// counts as the smallest value, so the window is simply clipped. `rows` holds those passes and
// two more rows for the caller (caller_row).
template <typename Source, typename Done>
void dilate_rows_5x5(int w, int h, std::vector<std::uint8_t>& rows, Source&& source, Done&& done) {
    rows.resize(static_cast<std::size_t>(w) * 7);
    const RowKernels& kernels = row_kernels();
    auto slot = [&](int y) { return rows.data() + static_cast<std::size_t>(y % 5) * w; };
    for (int y = 0; y < h + 2; ++y) {
        if (y < h) kernels.widest5(source(y), w, slot(y));
        const int out = y - 2;
        if (out < 0) continue;
        // Rows past an edge repeat the edge row, which the maximum does not notice.
        const std::uint8_t* const five[5] = {slot(std::max(0, out - 2)), slot(std::max(0, out - 1)),
                                             slot(out), slot(std::min(h - 1, out + 1)),
                                             slot(std::min(h - 1, out + 2))};
        done(out, five);
    }
}

}  // namespace

void dilate_5x5(const cv::Mat& src, cv::Mat& dst, std::vector<std::uint8_t>& row) {
    CV_Assert(src.type() == CV_8UC1 && dst.type() == CV_8UC1 && dst.size() == src.size() &&
              src.data != dst.data);
    dilate_rows_5x5(
        src.cols, src.rows, row, [&](int y) { return src.ptr<std::uint8_t>(y); },
        [&](int y, const std::uint8_t* const* five) {
            most_of_rows(five, src.cols, dst.ptr<std::uint8_t>(y));
        });
}

namespace {

// Row i (0 or 1) of the two that dilate_rows_5x5 leaves to its caller in `rows`.
std::uint8_t* caller_row(std::vector<std::uint8_t>& rows, int w, int i) {
    return rows.data() + static_cast<std::size_t>(5 + i) * w;
}

// arrived_change, calling ready(y) before it reads row y of the level (and so every row above
// it); given blocks, marks them where each arrived row is non-zero. Without a kept picture,
// each kept row is made in the first caller row, where the dilation reads it at once.
template <typename Ready>
ArrivedChange arrived_rows(const cv::Mat& level, int dx, int dy, cv::Mat* kept, cv::Mat& arrived,
                           std::vector<std::uint8_t>& rows, Ready&& ready, RowBlocks* blocks) {
    CV_Assert(level.type() == CV_8UC1 && arrived.type() == CV_8UC1 &&
              arrived.size() == level.size() && arrived.data != level.data);
    CV_Assert(!kept || (kept->type() == CV_8UC1 && kept->size() == level.size() &&
                        kept->data != level.data && kept->data != arrived.data));
    const RowKernels& kernels = row_kernels();
    const int w = level.cols;
    const int h = level.rows;
    // The columns whose moved-to pixel lies inside the picture; elsewhere kept is 0.
    const int x0 = std::clamp(-dx, 0, w);
    const int x1 = std::clamp(w - dx, x0, w);
    int most_kept = 0;
    int most_arrived = 0;
    // Each kept row is made as the dilation asks for it, and each arrived row as the dilation
    // hands its rows over, so every map is passed over once.
    dilate_rows_5x5(
        w, h, rows,
        [&](int y) {
            std::uint8_t* k = kept ? kept->ptr<std::uint8_t>(y) : caller_row(rows, w, 0);
            const int from = y + dy;
            ready(std::clamp(from, y, h - 1));
            if (from < 0 || from >= h || x0 >= x1) {
                std::memset(k, 0, static_cast<std::size_t>(w));
                return static_cast<const std::uint8_t*>(k);
            }
            const std::uint8_t* l = level.ptr<std::uint8_t>(y);
            const std::uint8_t* m = level.ptr<std::uint8_t>(from) + dx;
            std::memset(k, 0, static_cast<std::size_t>(x0));
            most_kept = std::max(most_kept, kernels.kept(l + x0, m + x0, x1 - x0, k + x0));
            std::memset(k + x1, 0, static_cast<std::size_t>(w - x1));
            return static_cast<const std::uint8_t*>(k);
        },
        [&](int y, const std::uint8_t* const* old) {
            most_arrived =
                std::max(most_arrived, kernels.arrived5(old, level.ptr<std::uint8_t>(y), w,
                                                        arrived.ptr<std::uint8_t>(y),
                                                        blocks ? blocks->row(y) : nullptr));
        });
    return {most_kept, most_arrived};
}

}  // namespace

ArrivedChange arrived_change(const cv::Mat& level, int dx, int dy, cv::Mat& kept, cv::Mat& arrived,
                             std::vector<std::uint8_t>& rows) {
    CV_Assert(kept.data != nullptr);
    return arrived_rows(
        level, dx, dy, &kept, arrived, rows, [](int) {}, nullptr);
}

ArrivedChange arrived_change(const cv::Mat& older, const cv::Mat& newest, int dx, int dy,
                             ChangeMaps maps, RowBlocks& blocks, std::vector<std::uint8_t>& rows) {
    CV_Assert(older.type() == CV_8UC4 && newest.type() == CV_8UC4 &&
              older.size() == newest.size() && maps.level.size() == newest.size() &&
              blocks.rows() == newest.rows);
    CV_Assert(!maps.delta ||
              (maps.delta->type() == CV_8UC1 && maps.delta->size() == newest.size()));
    const RowKernels& kernels = row_kernels();
    const int w = newest.cols;
    int ready = 0;  // the level rows made so far
    const auto level_to = [&](int last) {
        for (; ready <= last; ++ready) {
            std::uint8_t* delta =
                maps.delta ? maps.delta->ptr<std::uint8_t>(ready) : caller_row(rows, w, 1);
            kernels.change_level(older.ptr<std::uint8_t>(ready), newest.ptr<std::uint8_t>(ready), w,
                                 delta, maps.level.ptr<std::uint8_t>(ready));
        }
    };
    const ArrivedChange largest =
        arrived_rows(maps.level, dx, dy, maps.kept, maps.arrived, rows, level_to, &blocks);
    level_to(newest.rows - 1);
    return largest;
}

ColorTransform::ColorTransform(const ColorMatrix& m) {
    // Output channel i in B, G, R order reads input column (2 - i) of the matrix; the weights and
    // the constant are 32-bit floats, the sum itself is exact in doubles.
    for (int i = 0; i < 3; ++i) {
        const int col = 2 - i;
        t_[i][0] = static_cast<float>(m[2][col]);
        t_[i][1] = static_cast<float>(m[1][col]);
        t_[i][2] = static_cast<float>(m[0][col]);
        t_[i][3] = static_cast<float>(255.0 * m[4][col]);
    }
}

void ColorTransform::apply(std::uint8_t* bgr) const {
    const double b = bgr[0];
    const double g = bgr[1];
    const double r = bgr[2];
    for (int i = 0; i < 3; ++i) {
        const double v = t_[i][0] * b + t_[i][1] * g + t_[i][2] * r + t_[i][3];
        // Saturate before rounding so that huge sums cannot overflow the integer; NaN gives 0.
        bgr[i] = v >= 255.0 ? 255 : v > 0.0 ? static_cast<std::uint8_t>(cvRound(v)) : 0;
    }
}

}  // namespace tintavo::compose::detail

namespace tintavo::compose::detail {

int smear_kernel(int dx, int dy, double reach, cv::Mat& storage, cv::Mat& kernel) {
    const double dist = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    const int length = static_cast<int>(std::clamp(std::nearbyint(dist * reach), 3.0, 8.0));
    if (storage.rows < 17 || storage.cols < 17 || storage.type() != CV_32FC1)
        storage.create(17, 17, CV_32FC1);
    kernel = storage(cv::Rect(0, 0, 2 * length + 1, 2 * length + 1));
    clear(kernel);
    const double ux = dx / dist;
    const double uy = dy / dist;
    const cv::Point end(static_cast<int>(std::nearbyint(length + ux * length)),
                        static_cast<int>(std::nearbyint(length + uy * length)));
    cv::line(kernel, {length, length}, end, cv::Scalar(1.0), 1, cv::LINE_8);
    kernel.at<float>(length, length) += 1.4f;
    kernel *= 1.0 / cv::sum(kernel)[0];
    return length;
}

void slide(const cv::Mat& image, int dx, int dy, cv::Mat& into) {
    CV_Assert(into.type() == image.type() && into.size() == image.size() &&
              into.data != image.data);
    clear(into);
    const int w = image.cols;
    const int h = image.rows;
    const long long src_x = std::max(0, -dx);
    const long long src_y = std::max(0, -dy);
    const long long dst_x = std::max(0, dx);
    const long long dst_y = std::max(0, dy);
    const long long copy_w = std::min(w - src_x, w - dst_x);
    const long long copy_h = std::min(h - src_y, h - dst_y);
    if (copy_w <= 0 || copy_h <= 0) return;
    const std::size_t pixel = image.elemSize();
    for (long long y = 0; y < copy_h; ++y)
        std::memcpy(into.ptr<std::uint8_t>(static_cast<int>(dst_y + y)) + dst_x * pixel,
                    image.ptr<std::uint8_t>(static_cast<int>(src_y + y)) + src_x * pixel,
                    static_cast<std::size_t>(copy_w) * pixel);
}

EdgeStrength::EdgeStrength(double amount) {
    amount = std::clamp(amount, 0.0, 1.0);
    cap = static_cast<int>(36 + amount * 48);
    gain = static_cast<int>(3 + amount * 5);
}

void edge_row(const std::uint8_t* s, const std::uint8_t* soft, int w, int cn, EdgeStrength strength,
              std::uint8_t* out) {
    if (cn == 4) return row_kernels().edges(s, soft, w, strength.cap, strength.gain, out);
    for (int x = 0; x < w; ++x, s += cn, soft += cn, out += 4) {
        int level = 0;
        for (int c = 0; c < 3; ++c) level = std::max(level, std::abs(s[c] - soft[c]));
        const int alpha = std::min(strength.cap, level * strength.gain);
        if (alpha > 6) {
            out[0] = s[0];
            out[1] = s[1];
            out[2] = s[2];
            out[3] = static_cast<std::uint8_t>(alpha);
        } else {
            std::memset(out, 0, 4);
        }
    }
}

void edge_overlay(const cv::Mat& rgb, double amount, GaussianBlur8& blur, cv::Mat& out) {
    CV_Assert(rgb.depth() == CV_8U && (rgb.channels() == 3 || rgb.channels() == 4) &&
              out.type() == CV_8UC4 && out.size() == rgb.size());
    const EdgeStrength strength(amount);
    // Each blurred row is compared with its picture row at once, so no blurred picture is kept.
    blur.for_each_row(rgb, Box::whole(rgb), [&](int y, const std::uint8_t* soft) {
        edge_row(rgb.ptr<std::uint8_t>(y), soft, rgb.cols, rgb.channels(), strength,
                 out.ptr<std::uint8_t>(y));
    });
}

}  // namespace tintavo::compose::detail
