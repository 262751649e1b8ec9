// Single steps of the trail, each run over a whole picture through the same kernels the trail
// runs tile by tile (compose/pixel_kernels.hpp, compose/row_kernels.hpp). The trail itself never
// calls them: they let a test hold one kernel against the step as written (reference.hpp).
#pragma once

#include <opencv2/core.hpp>

#include "color_math/color_math.hpp"

namespace tintavo::compose::steps {

// Phase correlation of two pictures of one size (B, G, R in the first three channels): minus the
// displacement of the content from `previous` to `newest`, as (x, y) in whole pixels, resolved
// to steps of max(1, width / 48).
[[nodiscard]] cv::Point flow(const cv::Mat& previous, const cv::Mat& newest);

// Fills `into` (same size and type as `image`) with `image` moved by (dx, dy); what the move
// uncovers is 0, nothing wraps around.
void slide(const cv::Mat& image, int dx, int dy, cv::Mat& into);

// A streak along the motion (dx, dy): each pixel becomes a weighted mean of itself and the pixels
// up to 3..8 steps ahead of it along the motion. A motion shorter than 2 pixels returns the image
// itself. 4-channel pictures only (the alpha channel is smeared too).
[[nodiscard]] cv::Mat smear(const cv::Mat& image, int dx, int dy, double reach);

// The sharpen overlay of a picture (B, G, R in the first three channels), amount in (0, 1]: a
// new h x w x 4 picture holding the picture's own pixels where it has detail, with alpha growing
// with the detail and the amount, and all zero elsewhere.
[[nodiscard]] cv::Mat edge_overlay(const cv::Mat& rgb, double amount);

// Puts B, G, R of a BGRA picture through the colour matrix, in place; alpha is kept. No matrix
// changes nothing.
void match_filter(cv::Mat& view, const ColorMatrix* matrix);

// Multiplies B, G, R of a BGRA picture by its alpha / 255, in place, as a layered window expects.
void premultiply(cv::Mat& view);

}  // namespace tintavo::compose::steps
