// Just enough PNG for tests: encode RGBA pixels, and decode the 8-bit RGB/RGBA pictures the
// card writes, so pixels can be checked on every build.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tintavo::testing {

// Channels are ints, so differences and weighted sums of colours don't wrap at 255.
struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // row by row, 4 bytes a pixel

    // x and y must lie inside the picture. In a 640 pixel wide one, (5, 5) starts at byte (5 * 640
    // + 5) * 4 = 12820.
    [[nodiscard]] Rgba at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

namespace png_detail {

// Reads four bytes, highest first, so at + 3 must still be inside the string.
inline std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) |
           (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Highest byte first, as PNG stores its numbers: 640 becomes 00 00 02 80.
inline void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}

// The length counts the data alone, while the CRC covers type and data; hence the CRC starts 4
// bytes in, behind the length. A chunk is its data plus 12 bytes.
inline std::string chunk(const std::string& type, const std::string& data) {
    std::string out;
    put32(out, std::uint32_t(data.size()));
    out += type + data;
    put32(out,
          std::uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + 4),
                              uInt(type.size() + data.size()))));
    return out;
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c, with ties
// going in that order. For 10, 20 and 12 the estimate is 18, so the result is 20.
inline int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

}  // namespace png_detail

inline std::string encode_png(const Picture& picture) {
    using namespace png_detail;
    std::string raw;
    for (int y = 0; y < picture.height; ++y) {
        // Each row starts with its filter type; 0 means the bytes follow unchanged.
        raw.push_back('\0');
        raw.append(
            reinterpret_cast<const char*>(picture.rgba.data()) + std::size_t(y) * picture.width * 4,
            std::size_t(picture.width) * 4);
    }
    // compressBound gives the worst case; compress then sets size to the bytes really used, and
    // the resize below drops the rest.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(size);
    std::string header;
    put32(header, std::uint32_t(picture.width));
    put32(header, std::uint32_t(picture.height));
    // 8 bits a channel, colour type 6 (RGBA), then zeros for compression, filter and interlace.
    // The explicit length keeps those zeros in the string.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
           chunk("IEND", "");
}

inline Picture decode_png(const std::string& png) {
    using namespace png_detail;
    if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        throw std::runtime_error("not a PNG");
    Picture picture;
    int channels = 0;
    std::string packed;
    // Twelve bytes is the smallest chunk, so the length and type can be read at every position the
    // loop enters.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        if (type == "IHDR") {
            picture.width = int(be32(data, 0));
            picture.height = int(be32(data, 4));
            // Byte 8 is the bit depth and byte 12 the interlace method; the row arithmetic below
            // holds only for 8-bit pictures without interlacing.
            if (data[8] != 8 || data[12] != 0) throw std::runtime_error("unsupported PNG");
            channels = data[9] == 6 ? 4 : data[9] == 2 ? 3 : 0;
            if (channels == 0) throw std::runtime_error("unsupported colour type");
        } else if (type == "IDAT") {
            // The image data is one zlib stream that may be split over several IDAT chunks, so the
            // pieces are joined before inflating.
            packed += data;
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    const std::size_t row = std::size_t(picture.width) * channels;
    // One filter byte more per row: a 640x360 RGBA picture needs 2561 * 360 = 921960 bytes.
    std::string raw((row + 1) * picture.height, '\0');
    uLongf size = uLongf(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                   reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size())) != Z_OK)
        throw std::runtime_error("bad image data");
    std::vector<std::uint8_t> pixels(row * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        const int filter = std::uint8_t(raw[y * (row + 1)]);
        for (std::size_t x = 0; x < row; ++x) {
            const int v = std::uint8_t(raw[y * (row + 1) + 1 + x]);
            // The same channel one pixel to the left, already rebuilt; outside the picture the
            // neighbours count as 0.
            const int a = x >= std::size_t(channels) ? pixels[y * row + x - channels] : 0;
            const int b = y > 0 ? pixels[(y - 1) * row + x] : 0;
            const int c =
                (y > 0 && x >= std::size_t(channels)) ? pixels[(y - 1) * row + x - channels] : 0;
            const int predicted = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? paeth(a, b, c)
                                                : 0;
            // The sum wraps modulo 256, as the filters require: 250 with a prediction of 10 gives
            // 4.
            pixels[y * row + x] = std::uint8_t(v + predicted);
        }
    }
    picture.rgba.resize(std::size_t(picture.width) * picture.height * 4);
    for (std::size_t i = 0; i < std::size_t(picture.width) * picture.height; ++i) {
        for (int k = 0; k < 3; ++k) picture.rgba[i * 4 + k] = pixels[i * channels + k];
        // RGB pictures carry no alpha, so their pixels become opaque.
        picture.rgba[i * 4 + 3] = channels == 4 ? pixels[i * channels + 3] : 255;
    }
    return picture;
}

}  // namespace tintavo::testing
