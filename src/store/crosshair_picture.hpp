// The crosshair's own picture: a PNG data URL within the picture limits, read by the
// program's PNG reader into the premultiplied BGRA the reticle copies onto its canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tintavo {

inline constexpr int PICTURE_MAX_SIDE = 180;
inline constexpr std::size_t PICTURE_MAX_BYTES = 64 * 1024;
inline constexpr std::string_view PICTURE_URL_PREFIX = "data:image/png;base64,";
// The longest data URL the limits allow: the prefix and PICTURE_MAX_BYTES in Base64.
inline constexpr std::size_t PICTURE_URL_LIMIT =
    PICTURE_URL_PREFIX.size() + (PICTURE_MAX_BYTES + 2) / 3 * 4;

struct CrosshairPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // width * height * 4, rows top-down, premultiplied
};

// Throws ValueError with the sentence the user reads when the text is not a PNG data URL, the
// PNG is larger than PICTURE_MAX_BYTES or PICTURE_MAX_SIDE on a side, or it does not decode.
[[nodiscard]] CrosshairPicture read_crosshair_picture(std::string_view data_url);

}  // namespace tintavo
