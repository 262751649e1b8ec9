// The trail's steps written out literally with the OpenCV calls they are described by, one full
// picture at a time. The fast kernels must give the same bytes.
#pragma once

#include <opencv2/core.hpp>

#include "color_math/color_math.hpp"

namespace tintavo::compose::reference {

// The 2-D correlation of filter2D(..., BORDER_REPLICATE) with the kernel's float weights, summed
// in long double and rounded half to even: what filter2D computes, without its float rounding.
cv::Mat correlate(const cv::Mat& image, const cv::Mat& kernel);
// |exact - (k + 0.5)| for the value of the correlation nearest a rounding tie at each byte.
cv::Mat tie_distance(const cv::Mat& image, const cv::Mat& kernel);

cv::Point flow(const cv::Mat& previous, const cv::Mat& newest);  // with cv::dft
cv::Mat smear(const cv::Mat& image, int dx, int dy, double reach, int* length = nullptr);
cv::Mat motion_frame(const cv::Mat& older, const cv::Mat& newest, double amount);
cv::Mat edge_overlay(const cv::Mat& rgb, double amount);
void match_filter(cv::Mat& view, const ColorMatrix* matrix);  // the exact formula
void premultiply(cv::Mat& view);                              // cv::multiply per channel
cv::Mat trail_frame(const cv::Mat* previous, const cv::Mat& newest, double amount, double sharpen,
                    const ColorMatrix* matrix, cv::Size present);

}  // namespace tintavo::compose::reference
