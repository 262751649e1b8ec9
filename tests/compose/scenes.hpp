// Test pictures for the trail: a game-like scene (sky gradient, shapes, a textured ground) on a
// canvas larger than the view, so that moving the view pans the picture.
#pragma once

#include <opencv2/core.hpp>

namespace tintavo::compose::scenes {

// A BGRA canvas of w x h, the same for the same seed.
cv::Mat canvas(int w, int h, unsigned seed = 7);
// The w x h view of a canvas with its top-left corner at (x, y), as its own BGRA picture.
cv::Mat view(const cv::Mat& canvas, int x, int y, int w, int h);
// A canvas rolled by (dx, dy): content moves right and down, what leaves comes back in.
cv::Mat rolled(const cv::Mat& image, int dx, int dy);
// Uniform noise, BGRA with alpha 255.
cv::Mat noise(int w, int h, unsigned seed);

// What a BGRA picture shows: how many of its pixels have any alpha, and its largest alpha.
int visible(const cv::Mat& bgra);
int largest_alpha(const cv::Mat& bgra);

}  // namespace tintavo::compose::scenes
