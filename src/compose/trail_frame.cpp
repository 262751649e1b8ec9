#include "compose/trail_frame.hpp"

#include <array>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"
#include "compose/scratch_work.hpp"

namespace tintavo::compose {

namespace {

// The finished small picture, a row at a time as the resize asks for it: the streak with the
// edges beneath it, through the colour matrix, premultiplied.
class FinishedRows final : public detail::RowSource {
  public:
    FinishedRows(const cv::Mat& streak, const cv::Mat* edges, const ColorMatrix* matrix,
                 ScratchWork& work)
        : streak_(streak),
          edges_(edges),
          transform_(matrix ? *matrix : identity_matrix()),
          matrix_(matrix != nullptr),
          work_(work),
          kernels_(detail::row_kernels()) {}

    const std::uint8_t* row(int y, std::uint8_t* flags) override {
        const std::uint8_t* s = streak_.ptr<std::uint8_t>(y);
        const int w = streak_.cols;
        if (edges_) {
            kernels_.underlay(s, edges_->ptr<std::uint8_t>(y), w, work_.mixed_row.data());
            s = work_.mixed_row.data();
        }
        kernels_.finish(s, w, matrix_ ? transform_.rows() : nullptr, work_.finished_row.data(),
                        flags, 0);
        return work_.finished_row.data();
    }

  private:
    const cv::Mat& streak_;
    const cv::Mat* edges_;
    const detail::ColorTransform transform_;
    const bool matrix_;
    ScratchWork& work_;
    const detail::RowKernels& kernels_;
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
    const cv::Mat* edges = nullptr;
    if (sharpen > 0) {
        detail::edge_overlay(newest, sharpen, k.edge_blur, k.edges);
        edges = &k.edges;
    }
    if (!streak && !edges) {
        detail::clear(present);
        return false;
    }
    // Without motion blur the streak is the edge overlay itself. A picture with nothing
    // visible comes out all zero, as the all-clear picture is.
    FinishedRows rows(streak ? *streak : *edges, streak ? edges : nullptr, matrix, k);
    return k.upscale.apply(rows, newest.size(), present);
}

}  // namespace tintavo::compose
