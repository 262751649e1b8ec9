/*
 * Wraps the kernels in `detail` as functions over a whole `cv::Mat`, so one step can be run
 * without the rest of the trail. `flow`, `slide`, `smear` and `edge_overlay` leave their input as
 * it is, while `match_filter` and `premultiply` rewrite the picture they are given. Helpers such
 * as `Correlation` are built anew in a call, so nothing carries over to the next one.
 */
#include "compose/trail_steps.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "compose/pixel_kernels.hpp"
#include "compose/row_kernels.hpp"

namespace tintavo::compose::steps {

cv::Point flow(const cv::Mat& previous, const cv::Mat& newest) {
    detail::PhaseCorrelation correlation;
    return correlation.measure(previous, newest);
}

void slide(const cv::Mat& image, int dx, int dy, cv::Mat& into) {
    detail::slide(image, dx, dy, into);
}

cv::Mat smear(const cv::Mat& image, int dx, int dy, double reach) {
    CV_Assert(image.type() == CV_8UC4);
    // (1, 1) is 1.41 long and returns here; (2, 0) goes on. The returned header shares the
    // caller's pixels, so writing to it would change `image`.
    if (std::hypot(static_cast<double>(dx), static_cast<double>(dy)) < 2.0) return image;
    cv::Mat storage;
    cv::Mat kernel;
    detail::smear_kernel(dx, dy, reach, storage, kernel);
    detail::Correlation correlation;
    correlation.set_kernel(kernel);
    cv::Mat out(image.size(), CV_8UC4);
    correlation.apply(image, out, detail::Box::whole(image));
    return out;
}

cv::Mat edge_overlay(const cv::Mat& rgb, double amount) {
    detail::GaussianBlur8 blur(1.05);
    cv::Mat out(rgb.size(), CV_8UC4);
    detail::edge_overlay(rgb, amount, blur, out);
    return out;
}

void match_filter(cv::Mat& view, const ColorMatrix* matrix) {
    CV_Assert(view.type() == CV_8UC4);
    if (!matrix) return;
    const detail::ColorTransform transform(*matrix);
    for (int y = 0; y < view.rows; ++y) {
        // Taken anew for each row, since the rows of a view may not lie end to end in memory.
        std::uint8_t* p = view.ptr<std::uint8_t>(y);
        for (int x = 0; x < view.cols; ++x, p += 4) transform.apply(p);
    }
}

void premultiply(cv::Mat& view) {
    CV_Assert(view.type() == CV_8UC4);
    // The finishing kernel without a matrix is exactly this (alpha 0 leaves all zero).
    const detail::RowKernels& kernels = detail::row_kernels();
    // Scratch for `finish`, reused by each row: 320 columns give 22 bytes.
    std::vector<std::uint8_t> chunks(static_cast<std::size_t>(view.cols) / 16 + 2);
    for (int y = 0; y < view.rows; ++y)
        (void)kernels.finish(view.ptr<std::uint8_t>(y), view.cols, nullptr,
                             view.ptr<std::uint8_t>(y), chunks.data(), 0);
}

}  // namespace tintavo::compose::steps
