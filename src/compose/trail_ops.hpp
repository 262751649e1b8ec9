// Image operations of the motion and sharpen trail: the motion streak (motion_frame) and the
// work buffers it and the finished trail frame (trail_frame.hpp) share. Pure computations on
// 8-bit pictures in B, G, R(, A) order; run them on one thread (the colour engine's), which also
// owns the Scratch they work in.
#pragma once

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <span>
#include <utility>

namespace tintavo::compose {

struct ScratchWork;  // the kernels' own buffers, private to the operations
namespace detail {
class SpanRecord;
}

// The work buffers of one picture size (h x w), zeroed when made and reused for every frame.
struct ScratchSet {
    ScratchSet(int h, int w);
    ~ScratchSet();
    ScratchSet(const ScratchSet&) = delete;
    ScratchSet& operator=(const ScratchSet&) = delete;

    cv::Mat out;  // h x w x 4: the motion picture
    std::unique_ptr<ScratchWork> work;
};

// The work buffers of every picture size seen: a set is made on the first use of a size and kept
// (a change of monitor size adds a set). Making a Scratch also tells OpenCV to run its calls on
// the calling thread alone (cv::setNumThreads(1)): the trail must never spread over the cores a
// game is using.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // The set for h x w, made if needed.
    ScratchSet& set_for(int h, int w);
    [[nodiscard]] std::size_t size() const { return sets_.size(); }
    // What the trail frames last wrote into their present buffer; a frame writes zeros only
    // where the last one wrote. A new buffer, size or row step is noticed on its own; call
    // forget_present when a new buffer may have taken the old one's address.
    detail::SpanRecord& present_record() { return *present_record_; }
    void forget_present();

  private:
    std::map<std::pair<int, int>, std::unique_ptr<ScratchSet>> sets_;
    std::unique_ptr<detail::SpanRecord> present_record_;
};

// The motion picture of the last two of `frames` (BGRA, one size, oldest first) for amount in
// (0, 1]: the newest frame's colours spread behind moving content, with the change that arrived
// on this frame as alpha (capped). Returns the size's `out` buffer, valid until the next call
// for that size, which expects it as it was left (only what it wrote is cleared again). One
// frame gives an all-zero picture; none throws std::invalid_argument.
cv::Mat& motion_frame(Scratch& scratch, std::span<const cv::Mat> frames, double amount);

}  // namespace tintavo::compose
