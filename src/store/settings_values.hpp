// The filter set and the crosshair settings as values, read from the records the Store keeps
// (the state file's, the page's, a preset's): the one place their load rules live. The Store
// itself keeps the records, so what is saved stays exactly as it came.
#pragma once

#include <memory>
#include <string>

#include "color_math/filter_set.hpp"
#include "support/record.hpp"

namespace tintavo {

// A long text that copies of a value share (the engine copies the crosshair on every pass):
// compared by its content.
class SharedText {
  public:
    SharedText() = default;
    explicit SharedText(std::string text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    [[nodiscard]] const std::string& text() const {
        static const std::string none;
        return text_ ? *text_ : none;
    }
    [[nodiscard]] bool empty() const { return !text_; }
    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.text_ == b.text_ || a.text() == b.text();
    }

  private:
    std::shared_ptr<const std::string> text_;
};

// The key or mouse button that hides the crosshair while it is held.
struct HoldKey {
    long long vk = 0;  // Windows virtual-key code (right button 2, side buttons 5 and 6); 0: off
    std::string label;
    friend bool operator==(const HoldKey&, const HoldKey&) = default;
};

inline constexpr long long OFFSET_LIMIT = 500;

// The crosshair settings as the reticle draws them. The drawing applies the lower limits, so
// the value holds what was set.
struct Crosshair {
    bool enabled = false;
    std::string style = "cross";    // cross, crossdot, t, dot, circle, chevron; others: no shape
    std::string color = "#ffffff";  // six hexadecimal digits; anything else draws white
    long long size = 10;            // arm length; drawn at least 2
    long long thickness = 2;        // drawn at least 1
    long long gap = 4;              // from the centre to an arm's inner end; drawn at least 0
    double opacity = 1.0;           // drawn clamped to 0..1
    bool center_dot = false;
    // Moves the aim point, in pixels; drawn within -OFFSET_LIMIT..OFFSET_LIMIT.
    long long offset_x = 0;
    long long offset_y = 0;
    HoldKey hide_while_held;
    SharedText image;  // style "image": a PNG data URL (see crosshair_picture.hpp)
    // The keys the program does not read (from a later release), in their order: they change
    // the redraw stamp as the known ones do.
    Record extra = Record::object();
    // The complaint about the first of size, thickness, gap and opacity that reads as no
    // number; drawing raises it (ValueError). Empty when all read.
    std::string unreadable;

    // Extra values compare as JSON values do in the settings: 1, 1.0 and true are equal, and
    // records ignore key order.
    friend bool operator==(const Crosshair& a, const Crosshair& b);
};

// Each key read as the engine always has: absent keys take the defaults above (the neutral
// set for filters); enabled, holo and centerDot by truthiness; style and color as text, a false
// value taking the default; the numbers leniently (text that reads as a number counts, an
// integer setting cuts a fraction toward zero). Never throws: a value that reads as no number
// is kept with its complaint (see FilterNumber and Crosshair::unreadable). A non-object reads
// as an empty one.
[[nodiscard]] FilterSet filter_set_from(const Record& filters);
[[nodiscard]] Crosshair crosshair_from(const Record& crosshair);

// The offset the aim point moves by, within the limits.
[[nodiscard]] long long clamped_offset(long long offset);

// For the crosshair keys a page edit may set beyond the drawing's numbers: throws ValueError
// with the user's sentence when offsetX or offsetY is not a number from -500 to 500,
// hideWhileHeld is not {vk, label} with vk 0..254, or image is neither "" nor a PNG data URL
// within the picture limits. Other keys are not looked at.
void refuse_bad_crosshair_keys(const Record& crosshair);

}  // namespace tintavo
