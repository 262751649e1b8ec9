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

ScratchWork::ScratchWork(int h, int w)
    : level(cv::Mat::zeros(h, w, CV_8UC1)),
      kept(cv::Mat::zeros(h, w, CV_8UC1)),
      old(cv::Mat::zeros(h, w, CV_8UC1)),
      arrived(cv::Mat::zeros(h, w, CV_8UC1)),
      smeared_cover(cv::Mat::zeros(h, w, CV_8UC1)),
      cover(cv::Mat::zeros(h, w, CV_8UC1)),
      smeared(cv::Mat::zeros(h, w, CV_8UC4)),
      kernel_storage(cv::Mat::zeros(17, 17, CV_32FC1)),
      edge_row(static_cast<std::size_t>(w) * 4),
      finished_row(static_cast<std::size_t>(w) * 4) {
    dilate_rows.resize(static_cast<std::size_t>(h) * w);
    finished_runs.reserve(static_cast<std::size_t>(w) / detail::Tiles::TILE_SIZE + 2);
    // Sized once, so that copying one into another never allocates.
    for (detail::Tiles* tiles :
         {&arrived_tiles, &blurred_tiles, &shown_tiles, &out_tiles, &last_tiles})
        tiles->reset(h, w);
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
    // The picture is zero outside the tiles the last frame wrote: they are cleared when this
    // frame turns out to show nothing, else only those it does not write again.
    k.last_tiles = k.out_tiles;
    k.out_tiles.reset(h, w);
    const auto nothing = [&]() -> cv::Mat& {
        detail::clear(set.out, k.last_tiles);
        return set.out;
    };
    if (frames.size() < 2) return nothing();
    const cv::Mat& older = frames[frames.size() - 2];
    CV_Assert(older.type() == CV_8UC4 && older.size() == newest.size());

    // A still picture is turned away after one pass over the pixels.
    if (detail::change_map(older, newest, set.delta) < 18) return nothing();

    cv::Point flow{0, 0};
    try {
        flow = k.flow.measure(older, newest);
    } catch (const cv::Exception&) {
        flow = {0, 0};  // no motion estimate: the streak is only blurred
    }
    const int dx = -flow.x;
    const int dy = -flow.y;

    // The change that arrived on this frame: the level where it was not already, one motion
    // step back (dilated to forgive a step of error).
    detail::change_level(set.delta, k.level);
    detail::slide(k.level, -dx, -dy, set.mask);
    cv::min(k.level, set.mask, k.kept);
    const cv::Mat* arrived = &k.level;
    if (detail::largest(k.kept) >= 12) {
        detail::dilate_5x5(k.kept, k.old, k.dilate_rows);
        cv::subtract(k.level, k.old, k.arrived);
        if (detail::largest(k.arrived) >= 12) arrived = &k.arrived;
    }

    // Everything below is zero away from the arrived change: work only on the tiles within
    // reach of it, as far as the smear, then the blur, can carry it (3 is the blur's radius).
    const double reach = 0.26 + amount * 0.1;
    const bool smear = std::hypot(static_cast<double>(dx), static_cast<double>(dy)) >= 2.0;
    const int length = smear ? detail::smear_kernel(dx, dy, reach, k.kernel_storage, k.kernel) : 0;
    auto tiles_for = [](int pixels) {
        return (pixels + detail::Tiles::TILE_SIZE - 1) / detail::Tiles::TILE_SIZE;
    };
    k.arrived_tiles.reset(h, w);
    k.arrived_tiles.mark_nonzero(*arrived);
    if (!k.arrived_tiles.any()) return nothing();
    k.blurred_tiles.grow(k.arrived_tiles, tiles_for(length + 3));
    if (smear) k.smear.set_kernel(k.kernel);

    // The cover (the streak's alpha) first, a byte a pixel: the arrived change smeared, then
    // blurred. The smear runs on every pixel within the blur's reach of its tiles, so all the
    // blur reads was written on this frame.
    const cv::Mat* cover_source = arrived;
    if (smear) {
        k.blurred_tiles.for_each_row_span(
            k.motion_blur.radius(), k.merged_tiles, [&](int y, int x0, int x1) {
                k.smear.apply(*arrived, k.smeared_cover, Box{x0, y, x1, y + 1});
            });
        cover_source = &k.smeared_cover;
    }
    // Below alpha 5 nothing shows (the cap is higher): the colours are needed only on the
    // tiles where the cover passes that cut.
    k.shown_tiles.reset(h, w);
    k.blurred_tiles.for_each_tall_box([&](Box box) {
        k.motion_blur.for_each_row(*cover_source, box, [&](int y, const std::uint8_t* row) {
            std::memcpy(k.cover.ptr<std::uint8_t>(y) + box.x0, row,
                        static_cast<std::size_t>(box.x1 - box.x0));
            const int tile_row = y / detail::Tiles::TILE_SIZE;
            for (int x0 = box.x0; x0 < box.x1; x0 += detail::Tiles::TILE_SIZE) {
                const int tile = x0 / detail::Tiles::TILE_SIZE;
                if (k.shown_tiles.on(tile_row, tile)) continue;
                const int x1 = std::min(box.x1, x0 + detail::Tiles::TILE_SIZE);
                std::uint8_t most = 0;
                for (int x = x0; x < x1; ++x) most = std::max(most, row[x - box.x0]);
                if (most > 4) k.shown_tiles.turn_on(tile_row, tile);
            }
        });
    });
    if (!k.shown_tiles.any()) return nothing();

    // Then B, G, R of the newest frame, read straight from it, smeared within the blur's reach
    // of the shown tiles and blurred on those tiles alone.
    const cv::Mat* color_source = &newest;
    if (smear) {
        k.shown_tiles.for_each_row_span(k.motion_blur.radius(), k.merged_tiles,
                                        [&](int y, int x0, int x1) {
                                            k.smear.apply(newest, k.smeared, Box{x0, y, x1, y + 1});
                                        });
        color_source = &k.smeared;
    }
    // What the last frame showed and this one does not goes back to zero; the shown tiles are
    // written whole below.
    k.last_tiles.for_each_box([&](Box box) {
        for (int y = box.y0; y < box.y1; ++y)
            for (int tx = box.x0; tx < box.x1; tx += detail::Tiles::TILE_SIZE)
                if (!k.shown_tiles.on(y / detail::Tiles::TILE_SIZE, tx / detail::Tiles::TILE_SIZE))
                    std::memset(set.out.ptr<std::uint8_t>(y) + tx * 4, 0,
                                static_cast<std::size_t>(
                                    std::min(box.x1, tx + detail::Tiles::TILE_SIZE) - tx) *
                                    4);
    });
    const int cap = static_cast<int>(58 + std::clamp(amount, 0.0, 1.0) * 32);
    const detail::RowKernels& kernels = detail::row_kernels();
    k.shown_tiles.for_each_tall_box([&](Box box) {
        k.motion_blur.for_each_row(*color_source, box, [&](int y, const std::uint8_t* row) {
            kernels.streak(row, k.cover.ptr<std::uint8_t>(y) + box.x0, box.x1 - box.x0, cap,
                           set.out.ptr<std::uint8_t>(y) + box.x0 * 4);
        });
    });
    k.out_tiles = k.shown_tiles;
    return set.out;
}

}  // namespace tintavo::compose
