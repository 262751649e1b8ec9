/*
 * Builds the picture of a moving scene's trail, and optionally its sharpened edges, as a
 * transparent BGRA overlay. trail_frame drives it: motion_frame finds what changed between two
 * frames, asks flow for the shift, and smears the newly covered part along it; edge_overlay fills
 * where that streak is faint. The result is recoloured, premultiplied and only then resized.
 * Smearing goes through one long double correlation, which correlate and tie_distance finish
 * differently. No state is kept between calls.
 */
#include "compose/reference.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tintavo::compose::reference {
namespace {

// Works on 8-bit images of any channel count and a CV_32F kernel. Coordinates are clamped per tap,
// so pixels past a border repeat the edge; finish turns each exact sum into the stored byte.
template <typename F>
cv::Mat correlate_with(const cv::Mat& image, const cv::Mat& kernel, F&& finish) {
    struct Tap {
        int dx, dy;
        long double weight;
    };
    // Offsets count from the kernel's middle: in a 3 x 3 kernel, column 0 gives dx = -1. Zero
    // weights are left out, as they add nothing to a sum.
    std::vector<Tap> taps;
    for (int r = 0; r < kernel.rows; ++r)
        for (int q = 0; q < kernel.cols; ++q)
            if (kernel.at<float>(r, q) != 0.0f)
                taps.push_back({q - kernel.cols / 2, r - kernel.rows / 2, kernel.at<float>(r, q)});
    const int cn = image.channels();
    cv::Mat out(image.size(), image.type());
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            for (int c = 0; c < cn; ++c) {
                long double sum = 0;
                for (const Tap& t : taps) {
                    const int sy = std::clamp(y + t.dy, 0, image.rows - 1);
                    const int sx = std::clamp(x + t.dx, 0, image.cols - 1);
                    sum += t.weight * image.ptr<std::uint8_t>(sy)[sx * cn + c];
                }
                out.ptr<std::uint8_t>(y)[x * cn + c] = finish(sum);
            }
    return out;
}

}  // namespace

cv::Mat correlate(const cv::Mat& image, const cv::Mat& kernel) {
    // Rounds before clamping: 2.5 gives 2, 3.5 gives 4 and 300.2 gives 255.
    return correlate_with(image, kernel, [](long double v) {
        return static_cast<std::uint8_t>(std::clamp<long double>(std::nearbyint(v), 0, 255));
    });
}

cv::Mat tie_distance(const cv::Mat& image, const cv::Mat& kernel) {
    // Distance to the nearest .5, in thousandths (capped at 255).
    return correlate_with(image, kernel, [](long double v) {
        // A sum of 7.4375 is 0.0625 from 7.5, which stores 62; a whole number is 500 away and
        // stores the cap.
        const long double d = std::fabs(v - std::floor(v) - 0.5L) * 1000;
        return static_cast<std::uint8_t>(std::min<long double>(255, std::floor(d)));
    });
}

// Phase correlation on a coarse grid. The result points against the motion: content that moved
// right by 80 gives x = -80, so motion_frame negates it.
cv::Point flow(const cv::Mat& previous, const cv::Mat& newest) {
    const int step = std::max(1, newest.cols / 48);
    auto grey = [&](const cv::Mat& image) {
        // Rounding the division up covers a partial last cell while its sample stays inside: 100
        // rows at step 40 give 3 rows, read at 0, 40 and 80.
        cv::Mat g((newest.rows + step - 1) / step, (newest.cols + step - 1) / step, CV_32F);
        for (int i = 0; i < g.rows; ++i)
            for (int j = 0; j < g.cols; ++j) {
                const std::uint8_t* p =
                    image.ptr<std::uint8_t>(i * step) + j * step * image.channels();
                g.at<float>(i, j) = static_cast<float>(p[0] + p[1] + p[2]) / 3.0f;
            }
        return g;
    };
    cv::Mat fp, fq, c;
    cv::dft(grey(previous), fp, cv::DFT_COMPLEX_OUTPUT);
    cv::dft(grey(newest), fq, cv::DFT_COMPLEX_OUTPUT);
    cv::mulSpectrums(fp, fq, c, 0, true);
    std::vector<cv::Mat> parts;
    cv::split(c, parts);
    cv::Mat magnitude;
    cv::magnitude(parts[0], parts[1], magnitude);
    // Keeps the division finite where the product is zero. Dividing by the magnitude leaves phase
    // alone, so strong contrasts do not outweigh the shift.
    magnitude += 1e-6;
    parts[0] /= magnitude;
    parts[1] /= magnitude;
    cv::merge(parts, c);
    cv::Mat r;
    cv::dft(c, r, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT);
    cv::Point peak;
    cv::minMaxLoc(r, nullptr, nullptr, nullptr, &peak);
    // The transform is cyclic, so a peak past the middle is a negative shift: 25 of 27 rows means
    // -2.
    if (peak.y > r.rows / 2) peak.y -= r.rows;
    if (peak.x > r.cols / 2) peak.x -= r.cols;
    return peak * step;
}

cv::Mat smear(const cv::Mat& image, int dx, int dy, double reach, int* length_out) {
    const double dist = std::sqrt(static_cast<double>(dx * dx + dy * dy));
    // Too short a shift has no usable direction. The returned Mat shares the input's pixels, and
    // length_out is not written.
    if (dist < 2.0) return image;
    const int length = std::min(8, std::max(3, static_cast<int>(std::nearbyint(dist * reach))));
    if (length_out) *length_out = length;
    cv::Mat k = cv::Mat::zeros(2 * length + 1, 2 * length + 1, CV_32F);
    // The line runs from the centre towards the motion: for (3, 4) and length 5 it ends at (8, 9)
    // of an 11 x 11 kernel. Each pixel thus gathers what lies ahead, drawing content out behind
    // the motion.
    const cv::Point end(static_cast<int>(std::nearbyint(length + dx / dist * length)),
                        static_cast<int>(std::nearbyint(length + dy / dist * length)));
    cv::line(k, {length, length}, end, cv::Scalar(1.0));
    // The centre becomes 2.4 against 1 along the line. With 9 line pixels the sum is 10.4, and
    // dividing by it keeps brightness.
    k.at<float>(length, length) += 1.4f;
    k *= 1.0 / cv::sum(k)[0];
    return correlate(image, k);
}

cv::Mat motion_frame(const cv::Mat& older, const cv::Mat& newest, double amount) {
    cv::Mat out = cv::Mat::zeros(newest.size(), CV_8UC4);
    cv::Mat prev, next;
    cv::cvtColor(older, prev, cv::COLOR_BGRA2BGR);
    cv::cvtColor(newest, next, cv::COLOR_BGRA2BGR);
    cv::Mat diff;
    cv::absdiff(prev, next, diff);
    std::vector<cv::Mat> ch;
    cv::split(diff, ch);
    cv::Mat delta = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    double most = 0;
    cv::minMaxLoc(delta, nullptr, &most);
    if (most < 18) return out;
    const cv::Point f = flow(prev, next);
    const int dx = -f.x;
    const int dy = -f.y;
    cv::Mat level16;
    delta.convertTo(level16, CV_16S);
    // Needs 16 bits: a difference of 8 gives 0, 9 gives 9, and 255 gives 2223 before saturation.
    level16 = (level16 - 8) * 9;
    cv::Mat level;
    level16.convertTo(level, CV_8U);  // saturates to 0..255
    cv::Mat mask = cv::Mat::zeros(level.size(), CV_8U);
    const int sx = std::max(0, dx), sy = std::max(0, dy);  // mask(p) = level(p + d)
    const int tx = std::max(0, -dx), ty = std::max(0, -dy);
    const int cw = std::min(level.cols - sx, level.cols - tx);
    const int chh = std::min(level.rows - sy, level.rows - ty);
    if (cw > 0 && chh > 0) level(cv::Rect(sx, sy, cw, chh)).copyTo(mask(cv::Rect(tx, ty, cw, chh)));
    // A moving object changes both the place it left and the place it reached. Only the place left
    // also has change at p + d, so kept marks the old position.
    cv::Mat kept = cv::min(level, mask);
    cv::Mat arrived = level;
    cv::minMaxLoc(kept, nullptr, &most);
    if (most >= 12) {
        cv::Mat old;
        cv::dilate(kept, old, cv::Mat::ones(5, 5, CV_8U));
        // arrived still shares level's buffer here; a fresh Mat stops the subtraction from
        // overwriting level, which the fallback below needs.
        arrived = cv::Mat();
        cv::subtract(level, old, arrived);
    }
    cv::minMaxLoc(arrived, nullptr, &most);
    if (most < 12) arrived = level;
    const double reach = 0.26 + amount * 0.1;
    std::vector<cv::Mat> planes;
    cv::split(next, planes);
    // Cover travels as a fourth channel, so colour and cover get the same smear and blur.
    planes.push_back(arrived);
    cv::Mat packed;
    cv::merge(planes, packed);
    cv::Mat soft = smear(packed, dx, dy, reach);
    cv::GaussianBlur(soft, soft, {0, 0}, 0.75, 0.75);
    const int cap = static_cast<int>(58 + amount * 32);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const cv::Vec4b s = soft.at<cv::Vec4b>(y, x);
            const int cover = std::min<int>(s[3], cap);
            if (cover > 4)
                out.at<cv::Vec4b>(y, x) = {s[0], s[1], s[2], static_cast<std::uint8_t>(cover)};
        }
    return out;
}

cv::Mat edge_overlay(const cv::Mat& rgb, double amount) {
    cv::Mat bgr = rgb;
    if (rgb.channels() == 4) cv::cvtColor(rgb, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat soft, diff;
    cv::GaussianBlur(bgr, soft, {0, 0}, 1.05);
    cv::absdiff(bgr, soft, diff);
    std::vector<cv::Mat> ch;
    cv::split(diff, ch);
    cv::Mat level = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    const int cap = static_cast<int>(36 + amount * 48);
    const int gain = static_cast<int>(3 + amount * 5);
    cv::Mat level16;
    level.convertTo(level16, CV_16S);
    // The largest product at amount 1 is 255 * 8 = 2040, well within 16 bits.
    cv::Mat alpha16 = cv::min(cv::max(level16 * gain, 0), cap);
    cv::Mat out = cv::Mat::zeros(rgb.size(), CV_8UC4);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            const int a = alpha16.at<std::int16_t>(y, x);
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            if (a > 6) out.at<cv::Vec4b>(y, x) = {p[0], p[1], p[2], static_cast<std::uint8_t>(a)};
        }
    return out;
}

void match_filter(cv::Mat& view, const ColorMatrix* matrix) {
    if (!matrix) return;
    const ColorMatrix& m = *matrix;
    float t[3][4];
    for (int i = 0; i < 3; ++i) {
        // The matrix is in RGB order with input channels as rows, while pixels are BGR, hence 2 -
        // i. Row 4 holds offsets in units of 1: 0.25 becomes 63.75.
        t[i][0] = static_cast<float>(m[2][2 - i]);
        t[i][1] = static_cast<float>(m[1][2 - i]);
        t[i][2] = static_cast<float>(m[0][2 - i]);
        t[i][3] = static_cast<float>(255 * m[4][2 - i]);
    }
    for (int y = 0; y < view.rows; ++y)
        for (int x = 0; x < view.cols; ++x) {
            cv::Vec4b& p = view.at<cv::Vec4b>(y, x);
            const long double b = p[0], g = p[1], r = p[2];
            for (int i = 0; i < 3; ++i) {
                const long double v = static_cast<long double>(t[i][0]) * b +
                                      static_cast<long double>(t[i][1]) * g +
                                      static_cast<long double>(t[i][2]) * r + t[i][3];
                p[i] =
                    static_cast<std::uint8_t>(std::clamp<long double>(std::nearbyint(v), 0, 255));
            }
        }
}

void premultiply(cv::Mat& view) {
    std::vector<cv::Mat> ch;
    cv::split(view, ch);
    // Colour 200 at alpha 51 becomes 40; alpha itself is left as it is.
    for (int c = 0; c < 3; ++c) cv::multiply(ch[c], ch[3], ch[c], 1.0 / 255.0);
    cv::merge(ch, view);
}

cv::Mat trail_frame(const cv::Mat* previous, const cv::Mat& newest, double amount, double sharpen,
                    const ColorMatrix* matrix, cv::Size present) {
    cv::Mat streak = cv::Mat::zeros(newest.size(), CV_8UC4);
    if (amount > 0 && previous) streak = motion_frame(*previous, newest, amount);
    if (sharpen > 0) {
        const cv::Mat edges = edge_overlay(newest, sharpen);
        if (amount <= 0) {
            streak = edges;
        } else {
            for (int y = 0; y < streak.rows; ++y)
                for (int x = 0; x < streak.cols; ++x)
                    if (streak.at<cv::Vec4b>(y, x)[3] < 6)
                        streak.at<cv::Vec4b>(y, x) = edges.at<cv::Vec4b>(y, x);
        }
    }
    std::vector<cv::Mat> ch;
    cv::split(streak, ch);
    double most = 0;
    cv::minMaxLoc(ch[3], nullptr, &most);
    if (most == 0) return cv::Mat::zeros(present, CV_8UC4);
    cv::Mat small = streak.clone();
    // Colours are matched before premultiplying, or the offsets would ignore alpha. Resizing comes
    // last, so transparent pixels do not bleed colour into their neighbours.
    match_filter(small, matrix);
    premultiply(small);
    cv::Mat out;
    cv::resize(small, out, present, 0, 0, cv::INTER_LINEAR);
    return out;
}

}  // namespace tintavo::compose::reference
