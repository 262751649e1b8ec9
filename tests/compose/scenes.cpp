/*
 * Draws the pictures the compose tests compare frames on, and measures results. Scenes and noise
 * come from a cv::RNG with the caller's seed and leave as 8-bit BGRA with alpha 255. Two views cut
 * from one canvas at shifted corners make a pair of frames with known motion. Both measuring
 * functions look at channel 3 alone, so colour under zero alpha does not count.
 */
#include "compose/scenes.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace tintavo::compose::scenes {

cv::Mat canvas(int w, int h, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat bgr(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        const int sky = 255 * y / std::max(1, h);
        bgr.row(y).setTo(cv::Scalar(230 - sky / 3, 170 - sky / 4, 90 + sky / 5));
    }
    // The height is what remains after h * 3 / 5, so it equals the row range copied into even when
    // the division rounds: h = 112 gives 67 and 45.
    cv::Mat ground(h - h * 3 / 5, w, CV_8UC3);
    rng.fill(ground, cv::RNG::NORMAL, cv::Scalar(70, 110, 90), cv::Scalar(25, 25, 25));
    ground.copyTo(bgr.rowRange(h * 3 / 5, h));
    for (int i = 0; i < 40; ++i) {
        const cv::Point a(rng.uniform(0, w), rng.uniform(0, h));
        const cv::Scalar color(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        if (i % 2)
            cv::rectangle(bgr, a,
                          a + cv::Point(rng.uniform(4, w / 6 + 5), rng.uniform(4, h / 6 + 5)),
                          color, cv::FILLED);
        else
            cv::circle(bgr, a, rng.uniform(3, h / 8 + 4), color, cv::FILLED, cv::LINE_AA);
    }
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

cv::Mat view(const cv::Mat& canvas, int x, int y, int w, int h) {
    return canvas(cv::Rect(x, y, w, h)).clone();
}

cv::Mat rolled(const cv::Mat& image, int dx, int dy) {
    cv::Mat out(image.size(), image.type());
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            // In C++ % keeps the sign of the left side, so the width is added before a second %:
            // with 10 columns, dx 3 and x 0, -3 becomes 7.
            const int sx = ((x - dx) % image.cols + image.cols) % image.cols;
            const int sy = ((y - dy) % image.rows + image.rows) % image.rows;
            out.at<cv::Vec4b>(y, x) = image.at<cv::Vec4b>(sy, sx);
        }
    return out;
}

cv::Mat noise(int w, int h, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat bgra(h, w, CV_8UC4);
    rng.fill(bgra, cv::RNG::UNIFORM, 0, 256);
    std::vector<cv::Mat> ch;
    cv::split(bgra, ch);
    ch[3].setTo(255);
    cv::merge(ch, bgra);
    return bgra;
}

int visible(const cv::Mat& bgra) {
    std::vector<cv::Mat> ch;
    cv::split(bgra, ch);
    return cv::countNonZero(ch[3]);
}

int largest_alpha(const cv::Mat& bgra) {
    std::vector<cv::Mat> ch;
    cv::split(bgra, ch);
    double most = 0;
    cv::minMaxLoc(ch[3], nullptr, &most);
    return static_cast<int>(most);
}

}  // namespace tintavo::compose::scenes
