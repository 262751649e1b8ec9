// The few complete store states the save loop writes in turn. A crash test knows every valid
// state.json from them: each replaces every field, so the text depends only on the look.
#pragma once

#include "store/store.hpp"

namespace tintavo::testing {

inline constexpr int LOOK_COUNT = 3;

// Look `index` (0 to LOOK_COUNT - 1). Their texts differ in length by tens of kilobytes, so a
// file cut short or spliced from two of them never reads as one.
[[nodiscard]] StoreState known_look(int index);

}  // namespace tintavo::testing
