/*
 * Defers the error of an unreadable setting until it is read. A complaint must not be empty, since
 * an empty one marks a readable number.
 */
#include "color_math/filter_set.hpp"

#include "support/record.hpp"

namespace tintavo {

FilterNumber FilterNumber::unreadable(std::string complaint, bool false_value) {
    FilterNumber out;
    out.complaint_ = std::move(complaint);
    out.false_value_ = false_value;
    return out;
}

double FilterNumber::number() const {
    if (!complaint_.empty()) throw ValueError(complaint_);
    return number_;
}

double FilterNumber::amount() const {
    // Only false values become 0; other unreadable ones still throw.
    if (!complaint_.empty() && false_value_) return 0.0;
    return number();
}

}  // namespace tintavo
