// Bounds on what the settings keep, so no input (the page, a preset, a hand-edited file) can
// make state.json, the memory or every get_state grow without limit.
//
// - Names, labels and ids: at most TEXT_LIMIT code points (a profile's name keeps its tighter
//   32). Ids longer than that are refused or dropped, never cut: a cut id names nothing.
// - Filter sets and crosshair settings: every key the program reads keeps a small value (else
//   its default); other keys (from a later release, or ones the reticle's redraw stamp counts)
//   stay only when small, at most EXTRA_KEY_LIMIT of them, in their order. The crosshair's
//   offsetX, offsetY, hideWhileHeld and image have no stored default: each stays only within
//   its own bound (the picture's data URL within PICTURE_URL_LIMIT), else it is left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/record.hpp"

namespace tintavo {

inline constexpr std::size_t TEXT_LIMIT = 256;
inline constexpr std::size_t EXTRA_KEY_LIMIT = 16;
// Compact JSON bytes of a kept extra key's name or value, or of a known key's value.
inline constexpr std::size_t SMALL_VALUE_LIMIT = 256;
// Compact JSON bytes of a saved native display record (a whole desktop layout fits easily).
inline constexpr std::size_t NATIVE_RECORD_LIMIT = 64 * 1024;

// Whether the value's compact JSON takes at most `limit` bytes (measured without building it).
[[nodiscard]] bool fits_in(const Record& value, std::size_t limit);

// The record with the bounds above applied (a non-object is returned unchanged).
[[nodiscard]] Record bounded_filters(Record filters);
[[nodiscard]] Record bounded_crosshair(Record crosshair);

// Whether the text is at most TEXT_LIMIT code points.
[[nodiscard]] bool within_text_limit(std::string_view utf8);
// Throws ValueError("<what> is too long.") unless within_text_limit.
void refuse_long_text(std::string_view utf8, std::string_view what);

}  // namespace tintavo
