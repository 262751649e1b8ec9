#include "compose/trail_frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"
#include "compose/scratch_work.hpp"

namespace tintavo::compose {

namespace {

void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// The finished small picture, a row at a time as the resize asks for it: the streak with the
// edge overlay beneath it (its rows made here from the newest frame and its blur), through the
// colour matrix, premultiplied. Given blocks, the row is zero outside them and only they are
// finished.
class FinishedRows final : public detail::RowSource {
  public:
    FinishedRows(const cv::Mat* streak, const cv::Mat& newest, double sharpen,
                 const detail::RowBlocks* blocks, const ColorMatrix* matrix, ScratchWork& work)
        : streak_(streak),
          newest_(newest),
          sharpen_(sharpen > 0),
          strength_(sharpen),
          blocks_(blocks),
          transform_(matrix ? *matrix : identity_matrix()),
          matrix_(matrix != nullptr),
          work_(work),
          kernels_(detail::row_kernels()) {
        if (sharpen_) work_.edge_blur.start(newest_);
        // A row has at most one run for every other block; this allocates once per size.
        runs_.reserve(static_cast<std::size_t>(
            (newest_.cols + detail::RowBlocks::BLOCK - 1) / detail::RowBlocks::BLOCK + 2));
    }

    const std::uint8_t* row(int y, std::uint8_t* flags) override {
        const int w = newest_.cols;
        std::uint8_t* out = work_.finished_row.data();
        const double(*t)[4] = matrix_ ? transform_.rows() : nullptr;
        if (blocks_) {
            // The row is zero outside its blocks; what the last row's blocks left in it goes
            // back to zero first.
            const int words = static_cast<int>(last_.size());
            const std::uint64_t* now = y < blocks_->rows() ? blocks_->row(y) : nullptr;
            for (int i = 0; i < words; ++i) {
                const std::uint64_t keep = now ? now[i] : 0;
                detail::RowBlocks::word_runs(last_[i] & ~keep, i, w, [&](int x0, int x1) {
                    std::memset(out + x0 * 4, 0, static_cast<std::size_t>(x1 - x0) * 4);
                });
                last_[i] = keep;
            }
            if (!now) return out;
            runs_.clear();
            blocks_->for_each_span(y, 0, [&](int x0, int x1) { runs_.push_back({x0, x1}); });
            kernels_.finish_runs(streak_->ptr<std::uint8_t>(y), runs_.data(),
                                 static_cast<int>(runs_.size()), t, out, flags);
            // The resize asks for the rows in order and blends this one into several output
            // rows first: time enough for the next row's streak to arrive from memory.
            if (y + 1 < blocks_->rows()) {
                const std::uint8_t* next = streak_->ptr<std::uint8_t>(y + 1);
                blocks_->for_each_span(y + 1, 0, [&](int x0, int x1) {
                    for (int at = x0 * 4; at < std::min(x1 * 4, x0 * 4 + 128); at += 64)
                        prefetch(next + at);
                });
            }
            return out;
        }
        // The whole row is written here; a later row with blocks clears all of it.
        std::fill(last_.begin(), last_.end(), ~std::uint64_t{0});
        // Only the edges show here, or the edges beneath the streak.
        std::uint8_t* edges = work_.edge_row.data();
        kernels_.color_edges(newest_.ptr<std::uint8_t>(y), work_.edge_blur.row(y),
                             streak_ ? streak_->ptr<std::uint8_t>(y) : nullptr, w, strength_.cap,
                             strength_.gain, edges);
        kernels_.finish(edges, w, t, out, flags, 0);
        return out;
    }

  private:
    const cv::Mat* streak_;
    const cv::Mat& newest_;
    const bool sharpen_;
    const detail::EdgeStrength strength_;
    const detail::RowBlocks* blocks_;
    const detail::ColorTransform transform_;
    const bool matrix_;
    ScratchWork& work_;
    const detail::RowKernels& kernels_;
    std::vector<std::uint64_t>& last_ = work_.finished_blocks;
    std::vector<detail::RowSpan>& runs_ = work_.finished_runs;
};

}  // namespace

bool render_trail_frame(Scratch& scratch, const cv::Mat* previous, const cv::Mat& newest,
                        double amount, double sharpen, const ColorMatrix* matrix,
                        cv::Mat& present) {
    CV_Assert(newest.type() == CV_8UC4 && present.type() == CV_8UC4 && !present.empty());
    ScratchSet& set = scratch.set_for(newest.rows, newest.cols);
    ScratchWork& k = *set.work;

    const cv::Mat* streak = nullptr;
    if (amount > 0) {
        if (previous) {
            const std::array<cv::Mat, 2> frames{*previous, newest};
            streak = &motion_frame(scratch, frames, amount);
        } else {
            streak = &motion_frame(scratch, std::span<const cv::Mat>(&newest, 1), amount);
        }
    }
    // Without the edges, the streak is zero outside the blocks it wrote; with neither, all of
    // it is. Without motion blur the streak is the edge overlay itself. A picture with nothing
    // visible comes out all zero, as the all-clear picture is.
    static const detail::RowBlocks none;
    const detail::RowBlocks* blocks = sharpen > 0 ? nullptr : streak ? &k.out_blocks : &none;
    // A still frame, the common case while a player stands: only what the last frame wrote
    // needs zeros, and there is no row to fetch or blend.
    if (blocks && !blocks->any()) {
        scratch.present_record().clear(present);
        return false;
    }
    FinishedRows rows(streak, newest, sharpen, blocks, matrix, k);
    return k.upscale.apply(rows, newest.size(), present, &scratch.present_record());
}

}  // namespace tintavo::compose
