// The motion estimate of the trail: phase correlation of two coarse grey grids. The grid is
// about 48 columns wide whatever the monitor, so the transforms cost next to nothing; their
// plans and buffers are kept so that a frame allocates nothing.
#include <algorithm>
#include <cmath>
#include <complex>

#include "compose/pixel_kernels.hpp"

namespace tintavo::compose::detail {

void PhaseCorrelation::prepare(int rows, int cols) {
    if (forward_ && p_.rows == rows && p_.cols == cols) return;
    forward_.reset();
    inverse_.reset();
    p_.create(rows, cols, CV_32FC1);
    q_.create(rows, cols, CV_32FC1);
    fp_.create(rows, cols, CV_32FC2);
    fq_.create(rows, cols, CV_32FC2);
    r_.create(rows, cols, CV_32FC1);
    // Real input to its full complex spectrum, and a complex (Hermitian) spectrum back to real.
    forward_ = cv::hal::DFT2D::create(cols, rows, CV_32F, 1, 2, CV_HAL_DFT_IS_CONTINUOUS);
    inverse_ = cv::hal::DFT2D::create(cols, rows, CV_32F, 2, 1,
                                      CV_HAL_DFT_INVERSE | CV_HAL_DFT_IS_CONTINUOUS);
}

cv::Point PhaseCorrelation::measure(const cv::Mat& previous, const cv::Mat& newest) {
    CV_Assert(previous.depth() == CV_8U && previous.channels() >= 3 &&
              previous.type() == newest.type() && previous.size() == newest.size() &&
              !previous.empty());
    const int step = std::max(1, newest.cols / 48);
    const int rows = (newest.rows + step - 1) / step;
    const int cols = (newest.cols + step - 1) / step;
    prepare(rows, cols);

    const int cn = newest.channels();
    auto sample = [&](const cv::Mat& image, cv::Mat& grey) {
        for (int i = 0; i < rows; ++i) {
            const std::uint8_t* s = image.ptr<std::uint8_t>(i * step);
            float* g = grey.ptr<float>(i);
            for (int j = 0; j < cols; ++j, s += step * cn)
                g[j] = static_cast<float>(s[0] + s[1] + s[2]) / 3.0f;
        }
    };
    sample(previous, p_);
    sample(newest, q_);
    forward_->apply(p_.data, p_.step, fp_.data, fp_.step);
    forward_->apply(q_.data, q_.step, fq_.data, fq_.step);

    // C = P * conj(Q), each element divided by its magnitude (+1e-6), in place of P's spectrum.
    for (int i = 0; i < rows; ++i) {
        auto* a = fp_.ptr<std::complex<float>>(i);
        const auto* b = fq_.ptr<std::complex<float>>(i);
        for (int j = 0; j < cols; ++j) {
            const std::complex<float> c = a[j] * std::conj(b[j]);
            a[j] = c / (std::abs(c) + 1e-6f);
        }
    }
    inverse_->apply(fp_.data, fp_.step, r_.data, r_.step);

    // The peak; a tie goes to the first in row-major order.
    int peak_y = 0;
    int peak_x = 0;
    float best = r_.at<float>(0, 0);
    for (int i = 0; i < rows; ++i) {
        const float* r = r_.ptr<float>(i);
        for (int j = 0; j < cols; ++j) {
            if (r[j] > best) {
                best = r[j];
                peak_y = i;
                peak_x = j;
            }
        }
    }
    if (peak_y > rows / 2) peak_y -= rows;
    if (peak_x > cols / 2) peak_x -= cols;
    return {peak_x * step, peak_y * step};
}

}  // namespace tintavo::compose::detail
