// The state file's form of the saved native mode ("quickresNative") and of its layout items:
// the load rule, and the writing that keeps every field the program left alone in the form
// it was stored in (key order, text or fraction numbers, keys this release does not read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "resolution/saved_mode.hpp"
#include "support/record.hpp"

namespace tintavo {

// Nothing unless the value is an object with a truthy width, at most NATIVE_RECORD_LIMIT
// bytes of compact JSON. A field that is absent, null or does not read as an integer (a text
// field: is not a text; a timing: is not SIGNAL_SIZE or NV_DETAIL_SIZE bytes) counts as
// absent. The mode is not readable when its width or height is absent or does not read, or
// when a rate, depth, size or position of it or of a layout item is there but does not read,
// or when its layout is neither null nor a list, or holds an item that is not an object.
[[nodiscard]] std::optional<resolution::SavedMode> read_saved_mode(const Record& stored);
[[nodiscard]] Record saved_mode_record(const resolution::SavedMode& mode);

[[nodiscard]] resolution::LayoutItem read_layout_item(const Record& stored);
[[nodiscard]] Record layout_item_record(const resolution::LayoutItem& item);

// Exactly `size` bytes from a byte string, or from a list of `size` items each read as an
// integer and masked with 255; nothing otherwise.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> as_bytes(const Record& raw,
                                                                std::size_t size);

}  // namespace tintavo
