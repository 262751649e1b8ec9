// The notification-area icon's second variant, shown while the colour engine is off: the
// logo in grey at under half its opacity, made from the logo's own pixels on every platform.
#pragma once

#include <cstdint>
#include <span>

namespace tintavo::platform {

// `pixels`: 32-bit pixels with straight (not premultiplied) alpha last, blue first when
// `bgra`, else red first.
void dim_icon_pixels(std::span<std::uint8_t> pixels, bool bgra);

}  // namespace tintavo::platform
