// The engine's view of the game bindings: each game with its look's filters, name and (for a
// profile) crosshair, read from the Store's fields.
#pragma once

#include <vector>

#include "overlay/engine_feed.hpp"
#include "store/store.hpp"

namespace tintavo {

[[nodiscard]] std::vector<overlay::GameLook> game_looks(const StoreState& state);

}  // namespace tintavo
