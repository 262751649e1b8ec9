#include "platform/portable/dimmed_icon.hpp"

namespace tintavo::platform {

namespace {

// Luma weights (per mille) and the variant's share of the logo's opacity (per cent).
constexpr unsigned RED_WEIGHT = 299;
constexpr unsigned GREEN_WEIGHT = 587;
constexpr unsigned BLUE_WEIGHT = 114;
constexpr unsigned OPACITY = 45;

}  // namespace

void dim_icon_pixels(std::span<std::uint8_t> pixels, bool bgra) {
    const std::size_t red = bgra ? 2 : 0;
    const std::size_t blue = bgra ? 0 : 2;
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        const unsigned grey = (pixels[i + red] * RED_WEIGHT + pixels[i + 1] * GREEN_WEIGHT +
                               pixels[i + blue] * BLUE_WEIGHT + 500) /
                              1000;
        pixels[i] = pixels[i + 1] = pixels[i + 2] = static_cast<std::uint8_t>(grey);
        pixels[i + 3] = static_cast<std::uint8_t>(pixels[i + 3] * OPACITY / 100);
    }
}

}  // namespace tintavo::platform
