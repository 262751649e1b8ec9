// The filter set as the colour engine and the previews read it. Its numbers come from outside
// (the page, a preset, a hand-edited file), so a value that reads as no number is kept with its
// complaint and raised only by the step that reads it: an unreadable value fails exactly that
// step, as a lenient reading of the record would.
#pragma once

#include <string>

namespace tintavo {

// One numeric setting: a number, or the complaint about a value that is none.
class FilterNumber {
  public:
    FilterNumber() = default;
    FilterNumber(double number) : number_(number) {}
    // A value that reads as no number; `complaint` is the sentence its reading raises. A false
    // value (null, "", an empty list or record) still counts as 0 where an amount is read.
    [[nodiscard]] static FilterNumber unreadable(std::string complaint, bool false_value);

    [[nodiscard]] bool readable() const { return complaint_.empty(); }
    // The number; throws ValueError with the complaint when there is none.
    [[nodiscard]] double number() const;
    // As the trail reads an amount: 0 for a false value, else number().
    [[nodiscard]] double amount() const;

  private:
    double number_ = 0.0;
    std::string complaint_;  // empty while the number holds
    bool false_value_ = false;
};

// Every member starts as the neutral set has it, which is also what an absent key reads as.
struct FilterSet {
    FilterNumber brightness = 0.0;
    FilterNumber contrast = 1.0;
    FilterNumber saturation = 1.0;
    FilterNumber hue = 0.0;
    FilterNumber night = 0.0;
    FilterNumber visibility_saturation = 1.0;
    bool holo = false;  // the holo rings around the aim point
    FilterNumber motion_blur = 0.0;
    FilterNumber shadow_lift = 0.0;
    FilterNumber sharpen = 0.0;
    FilterNumber color_pop = 0.0;
};

}  // namespace tintavo
