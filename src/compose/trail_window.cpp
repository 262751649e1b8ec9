// The trail window of the colour layer: a layered, click-through window over the colour
// window, showing the motion streak and the sharpen overlay computed from small captures.
#include <algorithm>

#include "compose/color_layer.hpp"
#include "compose/trail_frame.hpp"

namespace tintavo::compose {

namespace {

constexpr double TRAIL_THRESHOLD = 0.04;

// 2 up to a longer side of 1600 pixels, 3 above.
int trail_scale(int width, int height) { return std::max(width, height) <= 1600 ? 2 : 3; }

}  // namespace

void ColorLayer::sync_trail(const platform::Bounds& rect, double blur, const ColorMatrix& matrix,
                            double sharpen) {
    const auto strength = [&](double value) {
        if (value < TRAIL_THRESHOLD || trail_blocked_ || !capture_ok_) return 0.0;
        return std::min(1.0, value);
    };
    const double amount = strength(blur);
    const double sharp = strength(sharpen);
    if (amount == 0.0 && sharp == 0.0) {
        hide_trail();
        return;
    }
    if (!ensure_trail_window()) return;
    if (rect.width < 2 || rect.height < 2) return;
    // Every turn, so the trail stays above every topmost window raised since.
    windows_.set_window_pos(trail_, platform::INSERT_TOPMOST, rect, platform::POS_NOACTIVATE);
    capture_trail(rect, amount, matrix, sharp);
    if (!trail_shown_) {
        windows_.show_window(trail_, platform::SHOW_NOACTIVATE);
        trail_shown_ = true;
    }
}

bool ColorLayer::ensure_trail_window() {
    if (trail_ != 0) return true;
    (void)windows_.register_class(
        {TRAIL_WINDOW_CLASS, platform::WindowProcedure::click_through, false, false});
    trail_ = windows_.create_window({TRAIL_WINDOW_EX_STYLE, TRAIL_WINDOW_CLASS, TRAIL_WINDOW_TITLE,
                                     platform::STYLE_POPUP, platform::Bounds{0, 0, 100, 100}});
    // A trail that would show up in its own captures is worse than none.
    if (trail_ == 0 ||
        !windows_.set_window_display_affinity(trail_, platform::AFFINITY_EXCLUDE_FROM_CAPTURE)) {
        trail_blocked_ = true;
        close_trail();
        return false;
    }
    return true;
}

std::unique_ptr<platform::Surface> ColorLayer::dib(int width, int height, int stretch_mode) {
    return windows_.create_surface(width, height, stretch_mode);
}

bool ColorLayer::ensure_surfaces(int width, int height) {
    if (trail_size_ == std::pair{width, height} && present_ && !frames_.empty()) return true;
    drop_surfaces();
    const int scale = trail_scale(width, height);
    const int small_width = std::max(1, width / scale);
    const int small_height = std::max(1, height / scale);
    std::vector<std::unique_ptr<platform::Surface>> shutter;
    for (int i = 0; i < SHUTTER_CAP; ++i) {
        shutter.push_back(dib(small_width, small_height, platform::STRETCH_MODE_HALFTONE));
        if (!shutter.back()) return false;
    }
    std::unique_ptr<platform::Surface> present =
        dib(width, height, platform::STRETCH_MODE_COLORONCOLOR);
    if (!present) return false;
    present_ = std::move(present);
    present_view_ = cv::Mat(height, width, CV_8UC4, present_->bits());
    // A new surface may sit where the old one was: what the last frame wrote is not known.
    scratch_.forget_present();
    shutter_ = std::move(shutter);
    for (const auto& slot : shutter_)
        frames_.emplace_back(small_height, small_width, CV_8UC4, slot->bits());
    frame_count_ = 0;
    frame_next_ = 0;
    trail_size_ = {width, height};
    return true;
}

void ColorLayer::capture_trail(const platform::Bounds& rect, double amount,
                               const ColorMatrix& matrix, double sharpen) {
    if (!ensure_surfaces(rect.width, rect.height)) return;
    // Both overlay windows are excluded from capture, so this is the screen without them. The
    // capture goes straight into its shutter slot.
    const int slot = frame_next_;
    const bool captured = windows_.capture_screen(*shutter_[static_cast<std::size_t>(slot)], rect);
    const cv::Mat* previous = nullptr;
    const cv::Mat* newest = &frames_[static_cast<std::size_t>(slot)];
    if (captured || frame_count_ == 0) {
        frame_next_ = (slot + 1) % SHUTTER_CAP;
        frame_count_ = std::min(SHUTTER_CAP, frame_count_ + 1);
        // The previous capture and this one, oldest first; one frame shows no motion.
        if (frame_count_ >= 2)
            previous = &frames_[static_cast<std::size_t>((slot - 1 + SHUTTER_CAP) % SHUTTER_CAP)];
    } else {
        // A failed capture shows the screen as last captured, with no motion.
        newest = &frames_[static_cast<std::size_t>((slot - 1 + SHUTTER_CAP) % SHUTTER_CAP)];
        previous = newest;
    }
    render_trail_frame(scratch_, previous, *newest, amount, sharpen, &matrix, present_view_);
    present_trail(rect);
}

void ColorLayer::present_trail(const platform::Bounds& rect) {
    (void)windows_.update_layered_window(trail_, rect, *present_);
}

void ColorLayer::hide_trail() {
    if (trail_ != 0 && trail_shown_) {
        windows_.show_window(trail_, platform::SHOW_HIDE);
        trail_shown_ = false;
    }
    frame_count_ = 0;
    frame_next_ = 0;
}

void ColorLayer::drop_surfaces() {
    present_view_.release();
    frames_.clear();
    shutter_.clear();
    present_.reset();
    trail_size_ = {0, 0};
    frame_count_ = 0;
    frame_next_ = 0;
}

void ColorLayer::close_trail() {
    hide_trail();
    drop_surfaces();
    if (trail_ != 0) {
        windows_.destroy_window(trail_);
        trail_ = 0;
    }
}

}  // namespace tintavo::compose
