// A picture as a PNG data URL ("data:image/png;base64,..."), for the page's previews.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tintavo {

// `bgra`: width * height pixels, rows top-down, blue-green-red-alpha with the colour
// premultiplied by alpha (as layered windows take them). The PNG holds straight RGBA.
[[nodiscard]] std::string png_data_url(int width, int height,
                                       const std::vector<std::uint8_t>& bgra);

}  // namespace tintavo
