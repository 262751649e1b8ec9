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
            for (int y = 0; y < streak->rows; ++y) {
                std::uint32_t* s = streak->ptr<std::uint32_t>(y);
                const std::uint32_t* e = k.edges.ptr<std::uint32_t>(y);
                const std::uint8_t* bytes = streak->ptr<std::uint8_t>(y);
                for (int x = 0; x < streak->cols; ++x)
                    if (bytes[x * 4 + 3] < 6) s[x] = e[x];
            }
        } else {
            streak = &k.edges;
        }
    } else if (amount <= 0) {
        present.setTo(0);
        return false;
    }

    if (!detail::finish_picture(*streak, matrix, k.picture, k.spans)) {
        present.setTo(0);
        return false;
    }
    k.upscale.apply(k.picture, k.spans, present);
    return true;
}

}  // namespace tintavo::compose
