// The buffers the trail kernels keep per picture size besides the three named ones
// (internal to compose/).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "compose/pixel_kernels.hpp"

namespace tintavo::compose {

struct ScratchWork {
    ScratchWork(int h, int w);

    // Maps of the motion steps, h x w.
    cv::Mat level, kept, old, arrived;
    // BGRA pictures, h x w: the packed streak source, its smear and blur, the edge overlay with
    // its blur, and the finished (coloured, premultiplied) small picture.
    cv::Mat packed, smeared, blurred, edges, edge_soft, picture;
    cv::Mat kernel_storage;  // 17 x 17 floats; the smear kernel views its top-left square
    cv::Mat kernel;
    std::vector<std::uint8_t> dilate_rows;
    std::vector<detail::RowSpan> spans;
    detail::PhaseCorrelation flow;
    detail::Correlation smear;
    detail::GaussianBlur8 motion_blur{0.75};
    detail::GaussianBlur8 edge_blur{1.05};
    detail::Bilinear upscale;
};

}  // namespace tintavo::compose
