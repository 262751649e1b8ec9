#include "compose/trail_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"
#include "compose/scratch_work.hpp"

namespace tintavo::compose {

using detail::Box;

namespace {

// Whether one of the n bytes is above 4 (the streak's visibility cut), 8 bytes a step: a byte
// of at most 127 reaches the top bit when 123 is added exactly when it is above 4, and a byte
// from 128 up has it already; a carry out of such a byte changes nothing, as it is found anyway.
bool any_shown(const std::uint8_t* p, int n) {
    constexpr std::uint64_t ADD = 0x7B7B7B7B7B7B7B7BULL;
    constexpr std::uint64_t TOP = 0x8080808080808080ULL;
    if (n == 8) {  // a whole block, the common case
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return (((v + ADD) | v) & TOP) != 0;
    }
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + x, sizeof v);
        if (((v + ADD) | v) & TOP) return true;
    }
    for (; x < n; ++x)
        if (p[x] > 4) return true;
    return false;
}

// Whether B, G or R of one pixel differ by `least` or more between two BGRA pictures of one
// size; `row` holds one row of differences.
bool changes_by(const cv::Mat& a, const cv::Mat& b, int least, std::vector<std::uint8_t>& row) {
    const detail::RowKernels& kernels = detail::row_kernels();
    row.resize(static_cast<std::size_t>(b.cols));
    for (int y = 0; y < b.rows; ++y)
        if (kernels.change(a.ptr<std::uint8_t>(y), b.ptr<std::uint8_t>(y), b.cols, row.data()) >=
            least)
            return true;
    return false;
}

// Zeroes the BGRA pixels of row y of `image` in the blocks `written` turns on and `kept` (if
// given) does not.
void clear_blocks(cv::Mat& image, int y, const std::uint64_t* written, const std::uint64_t* kept,
                  int words) {
    std::uint8_t* row = image.ptr<std::uint8_t>(y);
    for (int i = 0; i < words; ++i)
        detail::RowBlocks::word_runs(
            written[i] & (kept ? ~kept[i] : ~std::uint64_t{0}), i, image.cols, [&](int x0, int x1) {
                std::memset(row + x0 * 4, 0, static_cast<std::size_t>(x1 - x0) * 4);
            });
}

}  // namespace

ScratchWork::ScratchWork(int h, int w)
    : level(cv::Mat::zeros(h, w, CV_8UC1)),
      arrived(cv::Mat::zeros(h, w, CV_8UC1)),
      smeared_cover(cv::Mat::zeros(h, w, CV_8UC1)),
      cover(cv::Mat::zeros(h, w, CV_8UC1)),
      smeared(cv::Mat::zeros(h, w, CV_8UC4)),
      kernel_storage(cv::Mat::zeros(17, 17, CV_32FC1)),
      edge_row(static_cast<std::size_t>(w) * 4),
      finished_row(static_cast<std::size_t>(w) * 4),
      change_row(static_cast<std::size_t>(w)) {
    dilate_rows.resize(static_cast<std::size_t>(w) * 6);
    // Sized once, so that copying one into another never allocates.
    for (detail::RowBlocks* blocks :
         {&arrived_blocks, &near_blocks, &cover_blocks, &cover_pass_blocks, &shown_blocks,
          &pass_blocks, &out_blocks, &last_blocks})
        blocks->reset(h, w);
    finished_blocks.resize(static_cast<std::size_t>(shown_blocks.words()));
}

ScratchSet::ScratchSet(int h, int w)
    : delta(cv::Mat::zeros(h, w, CV_8UC1)),
      mask(cv::Mat::zeros(h, w, CV_8UC1)),
      out(cv::Mat::zeros(h, w, CV_8UC4)),
      work(std::make_unique<ScratchWork>(h, w)) {}

ScratchSet::~ScratchSet() = default;

Scratch::Scratch() : present_record_(std::make_unique<detail::SpanRecord>()) {
    cv::setNumThreads(1);
}

Scratch::~Scratch() = default;

void Scratch::forget_present() { present_record_->forget(); }

ScratchSet& Scratch::set_for(int h, int w) {
    if (h <= 0 || w <= 0) throw std::invalid_argument("trail pictures need a size of at least 1x1");
    auto& set = sets_[{h, w}];
    if (!set) set = std::make_unique<ScratchSet>(h, w);
    return *set;
}

cv::Mat& motion_frame(Scratch& scratch, std::span<const cv::Mat> frames, double amount) {
    if (frames.empty()) throw std::invalid_argument("motion_frame needs at least one frame");
    const cv::Mat& newest = frames.back();
    CV_Assert(newest.type() == CV_8UC4);
    ScratchSet& set = scratch.set_for(newest.rows, newest.cols);
    ScratchWork& k = *set.work;
    const int w = newest.cols;
    const int h = newest.rows;
    // The picture is zero outside the blocks the last frame wrote: they are cleared when this
    // frame turns out to show nothing, else only those it does not write again.
    std::swap(k.last_blocks, k.out_blocks);
    k.out_blocks.reset(h, w);
    const int words = k.out_blocks.words();
    const auto nothing = [&]() -> cv::Mat& {
        for (int y = 0; y < h; ++y) clear_blocks(set.out, y, k.last_blocks.row(y), nullptr, words);
        return set.out;
    };
    if (frames.size() < 2) return nothing();
    const cv::Mat& older = frames[frames.size() - 2];
    CV_Assert(older.type() == CV_8UC4 && older.size() == newest.size());

    // A still picture is turned away after one pass over the pixels that writes no map; a
    // moving one is known within its first rows.
    if (!changes_by(older, newest, 18, k.change_row)) return nothing();

    cv::Point flow{0, 0};
    try {
        flow = k.flow.measure(older, newest);
    } catch (const cv::Exception&) {
        flow = {0, 0};  // no motion estimate: the streak is only blurred
    }
    const int dx = -flow.x;
    const int dy = -flow.y;

    // The change, its level and the change that arrived on this frame: the level where it was
    // not already, one motion step back (dilated to forgive a step of error), in one pass that
    // also marks the arrived change's blocks.
    const detail::ArrivedChange largest =
        detail::arrived_change(older, newest, dx, dy, {set.delta, k.level, set.mask, k.arrived},
                               k.arrived_blocks, k.dilate_rows);
    const bool from_arrived = largest.kept >= 12 && largest.arrived >= 12;
    const cv::Mat* arrived = from_arrived ? &k.arrived : &k.level;

    // Everything below is zero away from the arrived change: work only on the blocks within
    // reach of it, as far as the smear, then the blur, can carry it.
    constexpr int BLOCK = detail::RowBlocks::BLOCK;
    const int radius = k.motion_blur.radius();
    if (!from_arrived) k.arrived_blocks.mark_nonzero(*arrived);
    if (!k.arrived_blocks.any()) return nothing();
    const double reach = 0.26 + amount * 0.1;
    const bool smear = std::hypot(static_cast<double>(dx), static_cast<double>(dy)) >= 2.0;
    Box taps{0, 0, 1, 1};  // the offsets the smear reads around a pixel
    if (smear) {
        (void)detail::smear_kernel(dx, dy, reach, k.kernel_storage, k.kernel);
        k.smear.set_kernel(k.kernel);
        taps = k.smear.taps_box();
    }
    // The cover of a pixel reads the arrived change at most a blur's radius beyond the smear's
    // taps around it.
    const auto floor_blocks = [](int pixels) {
        return pixels >= 0 ? pixels / BLOCK : -((-pixels + BLOCK - 1) / BLOCK);
    };
    k.near_blocks.gather_rows(k.arrived_blocks, taps.y0 - radius, taps.y1 - 1 + radius);
    k.cover_blocks.gather_columns(k.near_blocks, floor_blocks(taps.x0 - radius),
                                  floor_blocks(BLOCK - 1 + taps.x1 - 1 + radius));
    k.cover_pass_blocks.gather_rows(k.cover_blocks, -radius, radius);

    // The cover (the streak's alpha) first, a byte a pixel: the arrived change smeared, then
    // blurred. The smear runs on every pixel the blur's passes read, so all the blur reads was
    // written on this frame.
    const cv::Mat* cover_source = arrived;
    if (smear) {
        k.smear.apply_blocks(*arrived, k.smeared_cover, k.cover_pass_blocks, radius);
        cover_source = &k.smeared_cover;
    }
    // Below alpha 5 nothing shows (the cap is higher): the colours are needed only in the
    // blocks of each row where the cover passes that cut.
    k.shown_blocks.reset(h, w);
    k.motion_blur.start_blocks(*cover_source, k.cover_blocks, k.cover_pass_blocks);
    for (int y = 0; y < h; ++y) {
        if (!k.cover_blocks.any(y)) continue;
        std::uint8_t* cover = k.cover.ptr<std::uint8_t>(y);
        k.motion_blur.blocks_row(y, cover);
        k.cover_blocks.for_each_span(y, 0, [&](int x0, int x1) {
            for (int b = x0; b < x1; b += BLOCK)
                if (any_shown(cover + b, std::min(BLOCK, x1 - b)))
                    k.shown_blocks.turn_on(y, b / BLOCK);
        });
    }
    if (!k.shown_blocks.any()) return nothing();

    // The colours' blur reads a radius around each shown block: its horizontal passes run on
    // every block shown within that many rows, and the smear feeds them that radius wider.
    k.pass_blocks.gather_rows(k.shown_blocks, -radius, radius);
    // Then B, G, R of the newest frame, read straight from it, smeared where those passes read
    // and blurred on the shown blocks alone.
    const cv::Mat* color_source = &newest;
    if (smear) {
        k.smear.apply_blocks(newest, k.smeared, k.pass_blocks, radius);
        color_source = &k.smeared;
    }
    // What the last frame showed and this one does not goes back to zero; the shown blocks are
    // written whole below.
    for (int y = 0; y < h; ++y)
        clear_blocks(set.out, y, k.last_blocks.row(y), k.shown_blocks.row(y), words);
    const int cap = static_cast<int>(58 + std::clamp(amount, 0.0, 1.0) * 32);
    const detail::RowKernels& kernels = detail::row_kernels();
    k.motion_blur.start_blocks(*color_source, k.shown_blocks, k.pass_blocks);
    for (int y = 0; y < h; ++y) {
        if (!k.shown_blocks.any(y)) continue;
        const std::uint8_t* row = k.motion_blur.blocks_row(y);
        const std::uint8_t* cover = k.cover.ptr<std::uint8_t>(y);
        std::uint8_t* out = set.out.ptr<std::uint8_t>(y);
        k.shown_blocks.for_each_span(y, 0, [&](int x0, int x1) {
            kernels.streak(row + x0 * 4, cover + x0, x1 - x0, cap, out + x0 * 4);
        });
    }
    std::swap(k.out_blocks, k.shown_blocks);
    return set.out;
}

}  // namespace tintavo::compose
