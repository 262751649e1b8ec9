// The buffers the trail kernels keep per picture size besides the three named ones
// (internal to compose/).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "compose/pixel_kernels.hpp"

namespace tintavo::compose {

struct ScratchWork {
    ScratchWork(int h, int w);

    // Maps of the motion steps, h x w: the change levels, and the streak's cover smeared and
    // then blurred.
    cv::Mat level, arrived, smeared_cover, cover;
    cv::Mat smeared;         // h x w BGRA: the newest frame smeared
    cv::Mat kernel_storage;  // 17 x 17 floats; the smear kernel views its top-left square
    cv::Mat kernel;
    // One row of the finished small picture, and of the edges with the streak over them.
    std::vector<std::uint8_t> edge_row, finished_row;
    std::vector<std::uint64_t> finished_blocks;  // where finished_row was last written
    std::vector<std::uint8_t> dilate_rows;
    // Blocks of the motion steps: where the arrived change is, the same gathered from the rows
    // the cover reads, where the cover is blurred and where its horizontal blur runs (every
    // block blurred within the blur's radius of a row; the smear runs a radius around those).
    detail::RowBlocks arrived_blocks, near_blocks, cover_blocks, cover_pass_blocks;
    // Blocks of the colour steps: where the cover shows, and where the colours' horizontal
    // blur runs.
    detail::RowBlocks shown_blocks, pass_blocks;
    // The blocks of the motion picture this frame and the last one wrote; it is zero elsewhere.
    detail::RowBlocks out_blocks, last_blocks;
    detail::PhaseCorrelation flow;
    detail::Correlation smear;
    detail::GaussianBlur8 motion_blur{0.75};
    detail::ColorBlur8 edge_blur{1.05};
    detail::Bilinear upscale;
    std::vector<std::uint8_t> change_row;  // one row of the change, for telling a still picture
    // The runs of one finished row.
    std::vector<detail::RowSpan> finished_runs;
};

}  // namespace tintavo::compose
