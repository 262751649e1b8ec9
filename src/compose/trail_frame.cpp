#include "compose/trail_frame.hpp"

#include <array>

#include "compose/pixel_kernels.hpp"
#include "compose/scratch_work.hpp"

namespace tintavo::compose {

bool render_trail_frame(Scratch& scratch, const cv::Mat* previous, const cv::Mat& newest,
                        double amount, double sharpen, const ColorMatrix* matrix,
                        cv::Mat& present) {
    CV_Assert(newest.type() == CV_8UC4 && present.type() == CV_8UC4 && !present.empty());
    ScratchSet& set = scratch._scratch(newest.rows, newest.cols);
    ScratchWork& k = *set.work;

    cv::Mat* streak = &set.out;
    if (amount > 0) {
        if (previous) {
            const std::array<cv::Mat, 2> frames{*previous, newest};
            streak = &_motion_frame(scratch, frames, amount);
        } else {
            streak = &_motion_frame(scratch, std::span<const cv::Mat>(&newest, 1), amount);
        }
    }
    if (sharpen > 0) {
        detail::edge_overlay(newest, sharpen, k.edge_blur, k.edge_soft, k.edges);
        if (amount > 0) {
            // The edges show wherever the streak is all but transparent.
            const int w = streak->cols;
            for (int y = 0; y < streak->rows; ++y) {
                std::uint32_t* s = streak->ptr<std::uint32_t>(y);
                const std::uint32_t* e = k.edges.ptr<std::uint32_t>(y);
                for (int x = 0; x < w; ++x) s[x] = (s[x] >> 24) < 6 ? e[x] : s[x];
            }
        } else {
            streak = &k.edges;
        }
    } else if (amount <= 0) {
        detail::clear(present);
        return false;
    }

    if (!detail::finish_picture(*streak, matrix, k.picture, k.spans)) {
        detail::clear(present);
        return false;
    }
    k.upscale.apply(k.picture, k.spans, present);
    return true;
}

}  // namespace tintavo::compose
