/*
 * Encodes premultiplied BGRA pixels as a PNG in memory and returns it as a base64 data URL. The
 * pixels become filtered rows of straight RGBA, zlib packs them, and the result is wrapped in the
 * signature and the three chunks a plain PNG needs.
 */
#include "main/png_data_url.hpp"

#include <zlib.h>

#include <stdexcept>

#include "support/base64.hpp"

namespace tintavo {

namespace {

// Highest byte first, as PNG wants: 300 gives 00 00 01 2C.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, while the checksum covers type and data; hence the joined
// body.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

// Undoes the premultiplication, rounding to nearest: 64 at alpha 128 gives (16320 + 64) / 128 =
// 128. A colour above its alpha would pass 255 and is capped; alpha 0 returns early to avoid
// dividing by zero.
std::uint8_t straight(std::uint8_t premultiplied, std::uint8_t alpha) {
    if (alpha == 0) return 0;
    const unsigned value = (premultiplied * 255u + alpha / 2u) / alpha;
    return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

}  // namespace

std::string png_data_url(int width, int height, const std::vector<std::uint8_t>& bgra) {
    // The signs are tested first, since a negative size would turn huge in the casts.
    if (width <= 0 || height <= 0 ||
        bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::invalid_argument("the picture's size does not match its pixels");
    std::string rows;
    // Each row has one filter byte before its pixels: 2 by 2 pixels take 2 * (8 + 1) = 18 bytes.
    rows.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 4 + 1));
    for (int y = 0; y < height; ++y) {
        rows += '\0';  // filter type None
        const std::uint8_t* p = bgra.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, p += 4) {
            const std::uint8_t a = p[3];
            rows += static_cast<char>(straight(p[2], a));
            rows += static_cast<char>(straight(p[1], a));
            rows += static_cast<char>(straight(p[0], a));
            rows += static_cast<char>(a);
        }
    }
    // An upper bound going in; compress2 overwrites it with the real size, to which the buffer is
    // then cut.
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("the picture could not be compressed");
    packed.resize(packed_size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    // The explicit length is needed because the zero bytes would otherwise end the string early.
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    return "data:image/png;base64," + encode_base64(png);
}

}  // namespace tintavo
