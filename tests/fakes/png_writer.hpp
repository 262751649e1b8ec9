// A PNG writer for tests of the program's reader: any colour type and bit depth, Adam7 or
// not, every row with a filter of its own (the row number mod 5), samples from a function.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/base64.hpp"

namespace tintavo::testing {

// Defaults give a single 8-bit RGBA pixel, but `sample` starts empty and has to be set: calling an
// empty std::function throws std::bad_function_call.
struct PngPlan {
    int width = 1;
    int height = 1;
    int depth = 8;
    int color = 6;  // 0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA
    bool interlaced = false;
    std::string palette;       // PLTE data, for colour type 3
    std::string transparency;  // tRNS data; empty: none
    int level = Z_BEST_SPEED;
    // Sample `channel` of pixel (x, y), within the depth.
    std::function<unsigned(int x, int y, int channel)> sample;
};

namespace png_writer_detail {

// Most significant byte first, as PNG stores its integers: 300 becomes 00 00 01 2C.
inline void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Gray and palette fall through to one sample a pixel; for a palette that sample is the index into
// PLTE.
inline int channels(int color) { return color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1; }

// Picks whichever neighbour is nearest to a + b - c. With a=10, b=20, c=12 the estimate is 18, the
// distances are 8, 2 and 6, and b wins. Ties go to a, then b; a reader undoing the filter has to
// break them the same way.
inline int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

}  // namespace png_writer_detail

// The length field counts the data alone, while the CRC covers type and data, hence the skip of
// the first four bytes of `out`. A chunk without data is 12 bytes long.
inline std::string png_chunk_bytes(const std::string& type, const std::string& data) {
    std::string out;
    png_writer_detail::put32(out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    png_writer_detail::put32(
        out, static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                              reinterpret_cast<const Bytef*>(out.data() + 4),
                                              static_cast<uInt>(type.size() + data.size()))));
    return out;
}

inline std::string write_png(const PngPlan& plan) {
    using namespace png_writer_detail;
    const int n = channels(plan.color);
    // Distance in bytes to the matching byte of the pixel on the left: 6 for 16-bit RGB. Below one
    // byte a pixel the division gives 0, and the filters then use the byte before, so 1 is the
    // least.
    const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(n) * plan.depth / 8);
    struct Pass {
        int x0, y0, dx, dy;
    };
    // Start and stride of the seven Adam7 passes in the standard's order; without interlacing a
    // single pass visits every pixel.
    const std::vector<Pass> passes =
        plan.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                        : std::vector<Pass>{{0, 0, 1, 1}};
    std::string raw;
    int row_number = 0;
    for (const Pass& p : passes) {
        // Rounds up, so a last partial stride still counts: width 5 with x0=1 and dx=2 gives
        // (5-1+1)/2 = 2 columns, x=1 and x=3.
        const int columns = plan.width > p.x0 ? (plan.width - p.x0 + p.dx - 1) / p.dx : 0;
        const int rows = plan.height > p.y0 ? (plan.height - p.y0 + p.dy - 1) / p.dy : 0;
        // An empty pass adds nothing to the stream, not even filter bytes.
        if (columns == 0 || rows == 0) continue;
        const std::size_t length = (static_cast<std::size_t>(columns) * n * plan.depth + 7) / 8;
        // Filtering starts afresh in each pass, with a row of zeros above the first one.
        std::vector<std::uint8_t> previous(length, 0);
        for (int r = 0; r < rows; ++r) {
            std::vector<std::uint8_t> line(length, 0);
            std::size_t bit = 0;
            for (int c = 0; c < columns; ++c)
                for (int ch = 0; ch < n; ++ch) {
                    const unsigned v = plan.sample(p.x0 + c * p.dx, p.y0 + r * p.dy, ch);
                    if (plan.depth == 16) {
                        line[bit / 8] = static_cast<std::uint8_t>(v >> 8);
                        line[bit / 8 + 1] = static_cast<std::uint8_t>(v);
                    } else {
                        // Packs samples from the high bits down: at depth 2 the second sample is
                        // shifted by 8-2-2 = 4. A sample beyond the depth would spill into its
                        // neighbour's bits.
                        line[bit / 8] |= static_cast<std::uint8_t>(v << (8 - plan.depth - bit % 8));
                    }
                    bit += plan.depth;
                }
            // The count runs on across passes, so short passes differ in filter too: in an
            // interlaced 8x8 picture the first three have one row each and get types 0, 1 and 2.
            const int type = row_number++ % 5;
            raw.push_back(static_cast<char>(type));
            for (std::size_t i = 0; i < length; ++i) {
                // Neighbours are the unfiltered bytes, which is why the result goes to `raw` and
                // `line` stays as it was.
                const int a = i >= step ? line[i - step] : 0;
                const int b = previous[i];
                const int corner = i >= step ? previous[i - step] : 0;
                const int predictor = type == 1   ? a
                                      : type == 2 ? b
                                      : type == 3 ? (a + b) / 2
                                      : type == 4 ? paeth(a, b, corner)
                                                  : 0;
                // The cast keeps the difference modulo 256: 5 - 250 = -245 is stored as 11.
                raw.push_back(static_cast<char>(line[i] - predictor));
            }
            previous = line;
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  plan.level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    // compress2 has replaced the worst-case bound in `size` with the true length; the unused tail
    // goes.
    packed.resize(size);

    std::string header;
    put32(header, static_cast<std::uint32_t>(plan.width));
    put32(header, static_cast<std::uint32_t>(plan.height));
    header += static_cast<char>(plan.depth);
    header += static_cast<char>(plan.color);
    header += '\0';
    header += '\0';
    header += static_cast<char>(plan.interlaced ? 1 : 0);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += png_chunk_bytes("IHDR", header);
    // The order matters: PLTE comes before tRNS, and both before the first IDAT.
    if (!plan.palette.empty()) png += png_chunk_bytes("PLTE", plan.palette);
    if (!plan.transparency.empty()) png += png_chunk_bytes("tRNS", plan.transparency);
    // Two IDAT chunks where there is enough data: the reader must join them.
    const std::size_t half = packed.size() / 2;
    png += png_chunk_bytes("IDAT", packed.substr(0, half));
    png += png_chunk_bytes("IDAT", packed.substr(half));
    png += png_chunk_bytes("IEND", "");
    return png;
}

// An 8-bit RGBA picture from a function of (x, y) giving {r, g, b, a}.
inline std::string rgba_png(int width, int height,
                            const std::function<std::array<unsigned, 4>(int, int)>& pixel,
                            int level = Z_BEST_SPEED) {
    PngPlan plan;
    plan.width = width;
    plan.height = height;
    plan.level = level;
    plan.sample = [pixel](int x, int y, int channel) { return pixel(x, y)[channel]; };
    return write_png(plan);
}

inline std::string png_url(const std::string& png) {
    return "data:image/png;base64," + encode_base64(png);
}

}  // namespace tintavo::testing
