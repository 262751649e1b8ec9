// Image operations of the motion and sharpen trail: the motion streak (_motion_frame with _flow,
// _slide and _smear), the edge overlay of the sharpen setting, and the two finishing steps
// (_match_filter, _premultiply). Pure computations on 8-bit pictures in B, G, R(, A) order; run
// them on one thread (the colour engine's), which also owns the Scratch they work in.
#pragma once

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <span>
#include <utility>

#include "color_math/color_math.hpp"

namespace tintavo::compose {

struct ScratchWork;  // the kernels' own buffers, private to the operations

// The work buffers of one picture size (h x w), zeroed when made and reused for every frame.
struct ScratchSet {
    ScratchSet(int h, int w);
    ~ScratchSet();
    ScratchSet(const ScratchSet&) = delete;
    ScratchSet& operator=(const ScratchSet&) = delete;

    cv::Mat delta;  // h x w: the change between two frames
    cv::Mat mask;   // h x w: the change level moved back along the motion
    cv::Mat out;    // h x w x 4: the motion picture
    std::unique_ptr<ScratchWork> work;
};

// The work buffers of every picture size seen: a set is made on the first use of a size and kept
// (a change of monitor size adds a set). Making a Scratch also tells OpenCV to run its calls on
// the calling thread alone (cv::setNumThreads(1)): the trail must never spread over the cores a
// game is using.
class Scratch {
  public:
    Scratch();
    // The set for h x w, made if needed.
    ScratchSet& _scratch(int h, int w);
    [[nodiscard]] std::size_t size() const { return sets_.size(); }

  private:
    std::map<std::pair<int, int>, std::unique_ptr<ScratchSet>> sets_;
};

// The motion picture of 1 or 2 BGRA frames of one size, oldest first, for amount in (0, 1]: the
// newest frame's colours spread behind moving content, with the change that arrived on this
// frame as alpha (capped). Returns the size's `out` buffer, valid until the next call for that
// size; the caller may change it in place. Fewer than two frames give an all-zero picture.
cv::Mat& _motion_frame(Scratch& scratch, std::span<const cv::Mat> frames, double amount);

// Phase correlation of two pictures of one size (B, G, R in the first three channels): minus the
// displacement of the content from `previous` to `newest`, as (x, y) in whole pixels, resolved
// to steps of max(1, width / 48).
[[nodiscard]] cv::Point _flow(const cv::Mat& previous, const cv::Mat& newest);

// Fills `into` (same size and type as `image`) with `image` moved by (dx, dy); what the move
// uncovers is 0, nothing wraps around.
void _slide(const cv::Mat& image, int dx, int dy, cv::Mat& into);

// A streak along the motion (dx, dy): each pixel becomes a weighted mean of itself and the pixels
// up to 3..8 steps ahead of it along the motion. A motion shorter than 2 pixels returns the image
// itself. 4-channel pictures only (the alpha channel is smeared too).
[[nodiscard]] cv::Mat _smear(const cv::Mat& image, int dx, int dy, double reach);

// The sharpen overlay of a picture (B, G, R in the first three channels), amount in (0, 1]: a
// new h x w x 4 picture holding the picture's own pixels where it has detail, with alpha growing
// with the detail and the amount, and all zero elsewhere.
[[nodiscard]] cv::Mat _edge_overlay(const cv::Mat& rgb, double amount);

// Puts B, G, R of a BGRA picture through the colour matrix, in place; alpha is kept. No matrix
// changes nothing.
void _match_filter(cv::Mat& view, const ColorMatrix* matrix);

// Multiplies B, G, R of a BGRA picture by its alpha / 255, in place, as a layered window expects.
void _premultiply(cv::Mat& view);

}  // namespace tintavo::compose
