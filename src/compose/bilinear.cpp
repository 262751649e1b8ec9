// OpenCV's bilinear resize of 8-bit pictures is fixed point: per output column two weights out
// of 2048 applied to two source pixels (kept as value >> 4 in 16 bits), then per output row two
// weights out of 2048 applied with a high-half multiply and a final (sum + 2) >> 2. The tables
// below repeat its coordinate arithmetic, so every output byte is the same as cv::resize gives.
#include <algorithm>
#include <bit>
#include <cstring>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"

namespace tintavo::compose::detail {
namespace {

constexpr float WEIGHT_SCALE = 2048.0f;

bool zero_pixel(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v == 0;
}

std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The high bit of each byte of v that is not zero (no carry crosses a byte).
std::uint64_t nonzero_bytes(std::uint64_t v) {
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7F;
    return (((v & LOW7) + LOW7) | v) & ~LOW7;
}

// The index of the first zero byte from p, read a word at a time up to the word holding it.
int first_zero_byte(const std::uint8_t* p) {
    for (int at = 0;; at += 8) {
        const std::uint64_t zero = ~nonzero_bytes(word_at(p + at)) & 0x8080808080808080;
        if (zero) return at + std::countr_zero(zero) / 8;
    }
}

// Bit k set for each non-zero pixel k of the CHUNK pixels from p, without a branch.
unsigned nonzero_pixels(const std::uint8_t* p) {
    unsigned bits = 0;
    for (int k = 0; k < CHUNK; ++k) bits |= static_cast<unsigned>(!zero_pixel(p + k * 4)) << k;
    return bits;
}

// The first non-zero pixel of [from, to), or to: a chunk's worth at a time, then two pixels a
// word.
int first_nonzero_pixel(const std::uint8_t* s, int from, int to) {
    for (; from + CHUNK <= to; from += CHUNK)
        if (const unsigned bits = nonzero_pixels(s + from * 4))
            return from + std::countr_zero(bits);
    for (; from + 2 <= to; from += 2)
        if (word_at(s + from * 4)) return zero_pixel(s + from * 4) ? from + 1 : from;
    return from < to && zero_pixel(s + from * 4) ? to : from;
}

// One past the last non-zero pixel of [from, to), or from.
int end_of_nonzero(const std::uint8_t* s, int from, int to) {
    for (; to - CHUNK >= from; to -= CHUNK)
        if (const unsigned bits = nonzero_pixels(s + (to - CHUNK) * 4))
            return to - CHUNK + std::bit_width(bits);
    for (; to - 2 >= from; to -= 2)
        if (word_at(s + (to - 2) * 4)) return zero_pixel(s + (to - 1) * 4) ? to - 1 : to;
    return to > from && zero_pixel(s + from * 4) ? from : to;
}

// n / scale for the whole-number scales a resize takes as periods (2 to 8), each a constant
// division (a multiply) instead of a division by a variable.
int over_scale(int n, int scale) {
    switch (scale) {
        case 2:
            return n / 2;
        case 3:
            return n / 3;
        case 4:
            return n / 4;
        case 5:
            return n / 5;
        case 6:
            return n / 6;
        case 7:
            return n / 7;
        case 8:
            return n / 8;
        default:
            return n / scale;
    }
}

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
        x_weight_[dx * 2] = cv::saturate_cast<std::int16_t>((1.0f - fx) * WEIGHT_SCALE);
        x_weight_[dx * 2 + 1] = cv::saturate_cast<std::int16_t>(fx * WEIGHT_SCALE);
    }
    // The weights packed as the row kernels take them, and the first column whose right-hand
    // source pixel would lie past the row (its weight is 0 there, but it must not be read).
    x_packed_.resize(dst.width);
    fast_end_ = dst.width;
    for (int dx = 0; dx < dst.width; ++dx) {
        x_packed_[dx] = static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(x_weight_[dx * 2 + 1])) << 16) |
            static_cast<std::uint16_t>(x_weight_[dx * 2]));
        if (x_offset_[dx] + 1 >= src.width) fast_end_ = std::min(fast_end_, dx);
    }
    y_offset_.resize(dst.height);
    y_weight_.resize(static_cast<std::size_t>(dst.height) * 2);
    for (int dy = 0; dy < dst.height; ++dy) {
        // Rows keep their weights at the edges; only the rows read are clamped.
        float fy = static_cast<float>((dy + 0.5) * scale_y - 0.5);
        const int sy = cvFloor(fy);
        fy -= static_cast<float>(sy);
        y_offset_[dy] = sy;
        y_weight_[dy * 2] = cv::saturate_cast<std::int16_t>((1.0f - fy) * WEIGHT_SCALE);
        y_weight_[dy * 2 + 1] = cv::saturate_cast<std::int16_t>(fy * WEIGHT_SCALE);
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
    const std::size_t most_runs = static_cast<std::size_t>(src.width) / CHUNK + 2;
    // Past the chunks, a word of zeros for the scan that reads them a word at a time.
    flags_.assign(most_runs + 8, 0);
    for (auto* list : {&held_[0], &held_[1], &output_, &before_, &merged_}) {
        list->clear();
        list->reserve(most_runs);
    }
    runs_.clear();
    runs_.reserve(most_runs * 2);
}

void Bilinear::spread(const std::uint8_t* s, RowSpan columns, std::int16_t* out) const {
    const int sw = src_size_.width;
    const RowKernels& kernels = row_kernels();
    auto one_by_one = [&](int from, int to) {
        const int split = std::clamp(fast_end_, from, std::max(from, to));
        if (split > from)
            kernels.spread_columns(s, x_offset_.data() + from, x_packed_.data() + from,
                                   split - from, out + from * 4);
        for (int dx = split; dx < to; ++dx) {
            const std::uint8_t* p = s + x_offset_[dx] * 4;
            const std::uint8_t* q = s + std::min(x_offset_[dx] + 1, sw - 1) * 4;
            const int a0 = x_weight_[dx * 2];
            const int a1 = x_weight_[dx * 2 + 1];
            for (int c = 0; c < 4; ++c)
                out[dx * 4 + c] = static_cast<std::int16_t>((p[c] * a0 + q[c] * a1) >> 4);
        }
    };
    if (!scale_) return one_by_one(columns.begin, columns.end);
    // Whole periods of source columns: the outputs they add beyond the columns asked for are
    // true values too, so writing them is harmless.
    const int first = std::max(1, over_scale(columns.begin - period_start_, scale_) + 1);
    const int last =
        std::min(last_period_, over_scale(columns.end - 1 - period_start_, scale_) + 1);
    if (first > last) return one_by_one(columns.begin, columns.end);
    const int x0 = period_start_ + (first - 1) * scale_;
    const int x1 = period_start_ + last * scale_;
    kernels.spread_row(s + first * 4, last - first + 1, period_weights_, scale_, out + x0 * 4);
    one_by_one(columns.begin, std::min(x0, columns.end));
    one_by_one(std::max(x1, columns.begin), columns.end);
}

void Bilinear::horizontal(RowSource& source, int row, int slot) {
    const int sw = src_size_.width;
    const int chunks = (sw + CHUNK - 1) / CHUNK;
    std::fill(flags_.begin(), flags_.end(), std::uint8_t{0});
    const std::uint8_t* s = source.row(row, flags_.data());
    // The output columns the flagged runs reach, merged where they meet. The slot is zero
    // outside what it holds: what the row before left there goes back to zero first (what the
    // spread writes outside the runs is zero, as the row is there).
    std::vector<RowSpan>& held = held_[slot];
    std::vector<RowSpan>& before = before_;
    before.assign(held.begin(), held.end());
    held.clear();
    // The flags eight at a time, most of a sparse row being clear; the zeros past the last
    // chunk end the last run.
    const std::uint8_t* flags = flags_.data();
    for (int c = 0; c < chunks;) {
        const std::uint64_t set = nonzero_bytes(word_at(flags + c));
        if (!set) {
            c += 8;
            continue;
        }
        c += std::countr_zero(set) / 8;
        if (c >= chunks) break;
        const int end = c + first_zero_byte(flags + c);
        // The run narrowed to its first and last non-zero pixel: a flagged chunk may hold few
        // of them, or none, and each pixel left out spares the blend a few output columns.
        const int first = first_nonzero_pixel(s, c * CHUNK, std::min(end * CHUNK, sw));
        const int stop = end_of_nonzero(s, first, std::min(end * CHUNK, sw));
        if (first == stop) {
            c = end;
            continue;
        }
        const RowSpan r = reach({first, stop});
        if (!held.empty() && r.begin <= held.back().end)
            held.back().end = std::max(held.back().end, r.end);
        else
            held.push_back(r);
        c = end;
    }
    std::int16_t* out = rows_.data() + static_cast<std::size_t>(slot) * dst_size_.width * 4;
    // Only what the new runs do not cover again.
    std::size_t next = 0;
    for (const RowSpan& old : before) {
        int at = old.begin;
        while (at < old.end) {
            while (next < held.size() && held[next].end <= at) ++next;
            const int stop = next < held.size() ? std::min(old.end, held[next].begin) : old.end;
            if (stop > at)
                std::memset(out + at * 4, 0, static_cast<std::size_t>(stop - at) * 4 * 2);
            at = std::max(stop, next < held.size() ? std::min(old.end, held[next].end) : old.end);
        }
    }
    for (const RowSpan& c : held) spread(s, c, out);
    any_ = any_ || !held.empty();
    row_of_[slot] = row;
}

void SpanRecord::bind(const cv::Mat& image) {
    if (data_ == image.data && size_ == image.size() && step_ == image.step[0]) return;
    data_ = image.data;
    size_ = image.size();
    step_ = image.step[0];
    words_ = (image.cols + BLOCK * 64 - 1) / (BLOCK * 64);
    bits_.assign(static_cast<std::size_t>(image.rows) * words_, ~std::uint64_t{0});
}

void SpanRecord::clear(cv::Mat& image) {
    bind(image);
    for (int y = 0; y < image.rows; ++y) {
        std::uint64_t* bits = row(y);
        std::uint8_t* d = image.ptr<std::uint8_t>(y);
        for (int i = 0; i < words_; ++i) {
            block_runs<BLOCK>(bits[i], i, image.cols, [&](int x0, int x1) {
                std::memset(d + x0 * 4, 0, static_cast<std::size_t>(x1 - x0) * 4);
            });
            bits[i] = 0;
        }
    }
}

namespace {

void prefetch_for_write(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

void set_bits(std::uint64_t* bits, int first, int last) {
    const int w0 = first / 64;
    const int w1 = last / 64;
    const std::uint64_t from = ~std::uint64_t{0} << (first % 64);
    const std::uint64_t to = ~std::uint64_t{0} >> (63 - last % 64);
    if (w0 == w1) {
        bits[w0] |= from & to;
        return;
    }
    bits[w0] |= from;
    for (int w = w0 + 1; w < w1; ++w) bits[w] = ~std::uint64_t{0};
    bits[w1] |= to;
}

}  // namespace

bool Bilinear::apply(RowSource& source, cv::Size src, cv::Mat& dst, SpanRecord* record) {
    CV_Assert(dst.type() == CV_8UC4 && !dst.empty() && src.width > 0 && src.height > 0);
    prepare(src, dst.size());
    row_of_[0] = row_of_[1] = -1;  // a new picture
    any_ = false;
    const int sh = src.height;
    const int dw = dst.cols;
    const std::size_t row_values = static_cast<std::size_t>(dw) * 4;
    const RowKernels& kernels = row_kernels();
    std::vector<RowSpan>& wanted = output_;
    if (record) record->bind(dst);
    const int words = record ? record->words() : 0;
    now_.assign(static_cast<std::size_t>(words), 0);
    constexpr int BLOCK = SpanRecord::BLOCK;
    static_assert(std::has_single_bit(static_cast<unsigned>(BLOCK)));

    auto slot_for = [&](int row, int keep) {
        for (int k = 0; k < 2; ++k)
            if (row_of_[k] == row) return k;
        const int slot = row_of_[0] == keep ? 1 : 0;
        horizontal(source, row, slot);
        return slot;
    };
    // Zeros into the blocks of a row the last picture wrote and this one does not: one pass
    // over the row's record, which then holds this picture's blocks.
    auto settle = [&](std::uint8_t* d, std::uint64_t* last) {
        for (int i = 0; i < words; ++i) {
            const std::uint64_t stale = last[i] & ~now_[i];
            last[i] = now_[i];
            block_runs<BLOCK>(stale, i, dw, [&](int x0, int x1) {
                std::memset(d + x0 * 4, 0, static_cast<std::size_t>(x1 - x0) * 4);
            });
        }
    };
    // The record bits of the last group's runs, kept while the runs stay the same.
    bool now_current = false;

    // Without a record, runs of all-zero rows of a continuous picture are cleared with one
    // large fill.
    std::uint8_t* zero_from = nullptr;
    std::uint8_t* zero_to = nullptr;
    auto flush = [&] {
        if (zero_from) std::memset(zero_from, 0, static_cast<std::size_t>(zero_to - zero_from));
        zero_from = zero_to = nullptr;
    };
    constexpr int MOST_ROWS = 8;
    std::int16_t weights[MOST_ROWS][2];
    std::uint8_t* rows[MOST_ROWS];
    for (int dy = 0; dy < dst.rows;) {
        const int r0 = std::clamp(y_offset_[dy], 0, sh - 1);
        const int r1 = std::clamp(y_offset_[dy] + 1, 0, sh - 1);
        // The output rows that read the same two source rows are made together.
        int group = 1;
        while (group < MOST_ROWS && dy + group < dst.rows &&
               std::clamp(y_offset_[dy + group], 0, sh - 1) == r0 &&
               std::clamp(y_offset_[dy + group] + 1, 0, sh - 1) == r1)
            ++group;
        const int k0 = slot_for(r0, r1);
        const int k1 = slot_for(r1, r0);
        if (held_[k0].empty() && held_[k1].empty()) {
            for (int g = 0; g < group; ++g) {
                std::uint8_t* d = dst.ptr<std::uint8_t>(dy + g);
                if (record) {
                    // Every block the last picture wrote in the row is stale.
                    std::uint64_t* last = record->row(dy + g);
                    for (int i = 0; i < words; ++i) {
                        const std::uint64_t stale = last[i];
                        if (!stale) continue;
                        last[i] = 0;
                        block_runs<BLOCK>(stale, i, dw, [&](int x0, int x1) {
                            std::memset(d + x0 * 4, 0, static_cast<std::size_t>(x1 - x0) * 4);
                        });
                    }
                    continue;
                }
                if (zero_to != d) flush();
                if (!zero_from) zero_from = d;
                zero_to = d + row_values;
            }
            dy += group;
            continue;
        }
        flush();
        // Both rows' columns, merged; neighbouring groups often want the same.
        std::vector<RowSpan>& merged = merged_;
        merged.clear();
        std::size_t i0 = 0;
        std::size_t i1 = 0;
        const std::vector<RowSpan>& c0 = held_[k0];
        const std::vector<RowSpan>& c1 = held_[k1];
        while (i0 < c0.size() || i1 < c1.size()) {
            const bool take0 = i1 >= c1.size() || (i0 < c0.size() && c0[i0].begin <= c1[i1].begin);
            RowSpan r = take0 ? c0[i0++] : c1[i1++];
            // Runs widened to whole blocks: the blend of the zeros beside them is zero, and a
            // block written whole leaves nothing of it to zero again on the next picture.
            if (record) {
                r.begin &= ~(BLOCK - 1);
                r.end = std::min(dw, (r.end + BLOCK - 1) & ~(BLOCK - 1));
            }
            if (!merged.empty() && r.begin <= merged.back().end)
                merged.back().end = std::max(merged.back().end, r.end);
            else
                merged.push_back(r);
        }
        const bool same = merged.size() == wanted.size() &&
                          std::equal(merged.begin(), merged.end(), wanted.begin(),
                                     [](const RowSpan& a, const RowSpan& b) {
                                         return a.begin == b.begin && a.end == b.end;
                                     });
        if (!same) {
            wanted.swap(merged);
            runs_.clear();
            for (const RowSpan& c : wanted) runs_.push_back({c.begin * 4, c.end * 4});
            now_current = false;
        }
        for (int g = 0; g < group; ++g) {
            weights[g][0] = y_weight_[(dy + g) * 2];
            weights[g][1] = y_weight_[(dy + g) * 2 + 1];
            rows[g] = dst.ptr<std::uint8_t>(dy + g);
        }
        // Both passes are zero outside what they hold, so each run is blended whole.
        kernels.blend_runs(rows_.data() + k0 * row_values, rows_.data() + k1 * row_values,
                           runs_.data(), static_cast<int>(wanted.size()), weights, group, rows);
        if (record) {
            if (!now_current) {
                std::fill(now_.begin(), now_.end(), std::uint64_t{0});
                for (const RowSpan& c : wanted)
                    set_bits(now_.data(), c.begin / BLOCK, (c.end - 1) / BLOCK);
                now_current = true;
            }
            for (int g = 0; g < group; ++g) settle(rows[g], record->row(dy + g));
        } else {
            for (int g = 0; g < group; ++g) {
                int done = 0;
                for (const RowSpan& c : wanted) {
                    std::memset(rows[g] + done * 4, 0,
                                static_cast<std::size_t>(c.begin - done) * 4);
                    done = c.end;
                }
                std::memset(rows[g] + done * 4, 0, static_cast<std::size_t>(dw - done) * 4);
            }
        }
        // The next rows' runs are mostly these: the first lines of each are asked for now, to
        // arrive while the next source row is fetched and spread (the processor's own
        // prefetch follows a run once it has started).
        for (int g = dy + group; g < std::min(dst.rows, dy + 2 * group); ++g) {
            const std::uint8_t* d = dst.ptr<std::uint8_t>(g);
            for (const RowSpan& c : wanted)
                for (int at = c.begin * 4; at < std::min(c.end * 4, c.begin * 4 + 128); at += 64)
                    prefetch_for_write(d + at);
        }
        dy += group;
    }
    flush();
    return any_;
}

void Bilinear::apply(const cv::Mat& src, cv::Mat& dst) {
    CV_Assert(src.type() == CV_8UC4);
    struct Rows final : RowSource {
        explicit Rows(const cv::Mat& s) : src(s) {}
        const std::uint8_t* row(int y, std::uint8_t* flags) override {
            const std::uint8_t* p = src.ptr<std::uint8_t>(y);
            const int bytes = src.cols * 4;
            for (int at = 0; at < bytes; ++at)
                if (p[at]) flags[at / (CHUNK * 4)] = 1;
            return p;
        }
        const cv::Mat& src;
    } rows(src);
    (void)apply(rows, src.size(), dst);
}

}  // namespace tintavo::compose::detail
