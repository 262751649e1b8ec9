/*
 * Turns a data URL into pixels through checks that run from cheap to costly: prefix, text length,
 * Base64, byte count, PNG signature, then decoding under the side limit. The decoder's errors are
 * rethrown as ValueError, and only a picture that passed everything is converted.
 */
#include "store/crosshair_picture.hpp"

#include <string>

#include "store/png_reader.hpp"
#include "support/ascii.hpp"
#include "support/base64.hpp"

namespace tintavo {

namespace {

const std::string TOO_LARGE = "The crosshair picture must be at most 180×180 pixels and 64 KiB";

}  // namespace

CrosshairPicture read_crosshair_picture(std::string_view data_url) {
    if (!starts_with_ignoring_case(data_url, PICTURE_URL_PREFIX))
        throw ValueError("The crosshair picture must be a PNG image.");
    // Measured before decoding, so an oversized text costs nothing to refuse.
    if (data_url.size() > PICTURE_URL_LIMIT) throw ValueError(TOO_LARGE + ".");
    const auto bytes = decode_base64(data_url.substr(PICTURE_URL_PREFIX.size()));
    if (!bytes) throw ValueError("The crosshair picture's data is damaged.");
    // The text limit alone is not enough: 87,384 Base64 characters without padding hold 65,538
    // bytes, two more than allowed.
    if (bytes->size() > PICTURE_MAX_BYTES) throw ValueError(TOO_LARGE + ".");
    if (!bytes->starts_with("\x89PNG\r\n\x1a\n"))
        throw ValueError("The crosshair picture must be a PNG image.");
    RgbaPicture rgba;
    try {
        rgba = decode_png(*bytes, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE);
    } catch (const PngTooLarge& e) {
        throw ValueError(TOO_LARGE + " (" + e.what() + ").");
    } catch (const PngError& e) {
        throw ValueError(std::string("The crosshair picture could not be read: ") + e.what() + ".");
    }
    CrosshairPicture out;
    out.width = rgba.width;
    out.height = rgba.height;
    out.bgra.resize(rgba.rgba.size());
    for (std::size_t i = 0; i < rgba.rgba.size(); i += 4) {
        const unsigned a = rgba.rgba[i + 3];
        // Rounded: a straight 255 at alpha 128 becomes 128, as layered windows expect.
        auto times_alpha = [a](unsigned c) {
            // Adding 127 before dividing rounds to nearest: 3 at alpha 128 gives 511 / 255 = 2,
            // where plain division of 384 would give 1.
            return static_cast<std::uint8_t>((c * a + 127) / 255);
        };
        // Red and blue trade places here; alpha itself is stored unmultiplied.
        out.bgra[i] = times_alpha(rgba.rgba[i + 2]);
        out.bgra[i + 1] = times_alpha(rgba.rgba[i + 1]);
        out.bgra[i + 2] = times_alpha(rgba.rgba[i]);
        out.bgra[i + 3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

}  // namespace tintavo
