// The program's PNG reader: every colour type, bit depth and interlace of the format, decoded
// into straight 8-bit RGBA. It reads pictures that come from outside (the crosshair's own
// picture), so it checks every length and CRC and refuses oversized pictures before inflating.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/record.hpp"

namespace tintavo {

// A picture that does not decode; what() says why, for a sentence that names the picture.
class PngError : public ValueError {
  public:
    using ValueError::ValueError;
};

// A PNG wider or taller than the reader was allowed to take.
class PngTooLarge : public PngError {
  public:
    using PngError::PngError;
};

struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4, rows top-down, alpha not applied
};

// Throws PngTooLarge when the header gives more than max_width x max_height pixels, PngError
// for anything else that is not a whole, valid PNG. Gamma and colour-space chunks are not
// applied: the samples are taken as they are stored.
[[nodiscard]] RgbaPicture decode_png(std::string_view bytes, int max_width, int max_height);

}  // namespace tintavo
