// One picture of the motion and sharpen trail, as the trail window shows it: from the previous
// and the newest small capture to the finished, premultiplied picture at monitor size.
#pragma once

#include <opencv2/core.hpp>

#include "color_math/color_math.hpp"
#include "compose/trail_ops.hpp"

namespace tintavo::compose {

// Renders the trail picture into `present`, a full-size BGRA buffer of the caller (for example
// the window's own surface memory), with no full-size copy in between:
//  - `previous` (may be null: one frame shows no motion) and `newest` are small BGRA captures of
//    one size;
//  - `amount` (motion blur) and `sharpen` are the strengths the trail runs at: 0 for off,
//    otherwise in (0, 1];
//  - `matrix` is the colour pass's matrix, or null for none.
// The streak of the motion, with the edge overlay wherever the streak is fainter than alpha 6
// (or the edge overlay alone when motion blur is off), goes through the matrix, is premultiplied
// and resized bilinearly to the buffer's size. A picture with nothing visible fills the buffer
// with zeros and returns false. Runs on the calling thread and, once the size's work buffers
// exist, allocates nothing.
bool render_trail_frame(Scratch& scratch, const cv::Mat* previous, const cv::Mat& newest,
                        double amount, double sharpen, const ColorMatrix* matrix, cv::Mat& present);

}  // namespace tintavo::compose
