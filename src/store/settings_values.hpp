// The filter set and the crosshair settings as values, read from the records the Store keeps
// (the state file's, the page's, a preset's): the one place their load rules live. The Store
// itself keeps the records, so what is saved stays exactly as it came.
#pragma once

#include <string>

#include "color_math/filter_set.hpp"
#include "support/record.hpp"

namespace tintavo {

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

}  // namespace tintavo
