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
    // BGRA pictures, h x w: the packed streak source, its smear, and the edge overlay.
    cv::Mat packed, smeared, edges;
    cv::Mat kernel_storage;  // 17 x 17 floats; the smear kernel views its top-left square
    cv::Mat kernel;
    std::vector<std::uint8_t> mixed_row, finished_row;  // one row of the finished small picture
    std::vector<std::uint8_t> dilate_rows;
    // Tiles of the motion steps: where the arrived change is, and where packing, smearing and
    // blurring ran (the packed and smeared pictures are zero outside where they last ran).
    detail::Tiles arrived_tiles, packed_tiles, smeared_tiles, blurred_tiles;
    detail::PhaseCorrelation flow;
    detail::Correlation smear;
    detail::GaussianBlur8 motion_blur{0.75};
    detail::GaussianBlur8 edge_blur{1.05};
    detail::Bilinear upscale;
};

}  // namespace tintavo::compose
