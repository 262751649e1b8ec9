/*
 * Decodes a PNG held in memory into 8-bit RGBA, throwing PngError or PngTooLarge at the first
 * thing it cannot accept. read_chunks walks the file once and gathers header, palette,
 * transparency and the joined packed data. decode_png then computes from the header how many bytes
 * must come out, inflates exactly that many, and goes pass by pass and row by row: unfilter
 * restores a row in place, and Converter writes its pixels to their final positions. The order
 * matters, since a row can only be restored from the finished row above it.
 */
#include "store/png_reader.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace tintavo {

namespace {

constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";

enum ColorType : int { GRAY = 0, RGB = 2, PALETTE = 3, GRAY_ALPHA = 4, RGBA = 6 };

// Big-endian, as PNG stores its numbers: 00 00 01 00 gives 256. The caller makes sure that four
// bytes are there.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct Header {
    int width = 0;
    int height = 0;
    int depth = 0;
    int color = 0;
    bool interlaced = false;

    [[nodiscard]] int channels() const {
        switch (color) {
            case RGB:
                return 3;
            case GRAY_ALPHA:
                return 2;
            case RGBA:
                return 4;
            // Gray has one sample per pixel, and so has a palette picture: its index.
            default:
                return 1;
        }
    }
    // Rows start on a whole byte, so the bits are rounded up: 10 columns of 1-bit gray take (10 +
    // 7) / 8 = 2 bytes.
    [[nodiscard]] std::size_t row_bytes(int columns) const {
        return (static_cast<std::size_t>(columns) * channels() * depth + 7) / 8;
    }
    // The distance between a byte and the same byte of the pixel before it, for the filters.
    [[nodiscard]] std::size_t filter_step() const {
        // Pixels smaller than a byte are filtered against the byte before, hence 1; 16-bit RGB has
        // 48 bits and steps by 6.
        const std::size_t bits = static_cast<std::size_t>(channels()) * depth;
        return bits < 8 ? 1 : bits / 8;
    }
};

// The pairs of colour type and depth that PNG permits. The sample arithmetic in Converter counts
// on them: a depth below 8 comes only with one channel.
bool depth_allowed(int color, int depth) {
    switch (color) {
        case GRAY:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case PALETTE:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case RGB:
        case GRAY_ALPHA:
        case RGBA:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

Header read_header(std::string_view data, int max_width, int max_height) {
    if (data.size() != 13) throw PngError("its header is damaged");
    const std::uint32_t width = read_u32(data, 0);
    const std::uint32_t height = read_u32(data, 4);
    if (width == 0 || height == 0) throw PngError("it has no pixels");
    // Compared while still unsigned, so a width above the int range is refused here instead of
    // turning negative in the casts below.
    if (width > static_cast<std::uint32_t>(max_width) ||
        height > static_cast<std::uint32_t>(max_height))
        throw PngTooLarge("it is " + std::to_string(width) + "x" + std::to_string(height) +
                          " pixels");
    Header h;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.depth = static_cast<unsigned char>(data[8]);
    h.color = static_cast<unsigned char>(data[9]);
    if (!depth_allowed(h.color, h.depth)) throw PngError("its colour format is not one of PNG's");
    if (data[10] != 0 || data[11] != 0) throw PngError("its compression or filter is unknown");
    if (data[12] != 0 && data[12] != 1) throw PngError("its interlace method is unknown");
    h.interlaced = data[12] == 1;
    return h;
}

// One reduced image of Adam7 (or the whole picture without interlace).
struct Pass {
    // First column and row of the pass, then the distance between its columns and between its
    // rows.
    int x0, y0, dx, dy;
};
// In the order the passes follow each other in the data. Together they cover each pixel once: an
// 8x8 picture splits into 1 + 1 + 2 + 4 + 8 + 16 + 32 = 64 pixels.
constexpr std::array<Pass, 7> ADAM7 = {{{0, 0, 8, 8},
                                        {4, 0, 8, 8},
                                        {0, 4, 4, 8},
                                        {2, 0, 4, 4},
                                        {0, 2, 2, 4},
                                        {1, 0, 2, 2},
                                        {0, 1, 1, 2}}};

// How many of the positions start, start + step, ... lie below size. Size 10, start 4, step 8
// gives (6 + 7) / 8 = 1, column 4 alone; a size of 4 or less gives 0.
int pass_extent(int size, int start, int step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

std::size_t raw_size(const Header& h) {
    // The 1 is the filter type byte in front of each row.
    if (!h.interlaced) return static_cast<std::size_t>(h.height) * (1 + h.row_bytes(h.width));
    std::size_t total = 0;
    for (const Pass& p : ADAM7) {
        const int columns = pass_extent(h.width, p.x0, p.dx);
        const int rows = pass_extent(h.height, p.y0, p.dy);
        // An empty pass has no bytes at all, not even filter types. decode_png skips the same
        // passes; if the two disagreed, its rows would be read from the wrong offsets.
        if (columns > 0 && rows > 0)
            total += static_cast<std::size_t>(rows) * (1 + h.row_bytes(columns));
    }
    return total;
}

// Exactly `expected` bytes, or PngError: more or fewer means the data is not this picture's.
std::string inflate_exactly(std::string_view packed, std::size_t expected) {
    // Zeroed fields make zlib use its own allocator.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw PngError("its data could not be unpacked");
    std::string out(expected + 1, '\0');  // one byte more shows data past the end
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = Z_OK;
    while (status == Z_OK && stream.avail_out > 0) status = inflate(&stream, Z_NO_FLUSH);
    // Taken, like the status, before inflateEnd, so that zlib's memory is released ahead of the
    // throws below.
    const std::size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    // zlib could make no progress although there was room for output: the input ran out before the
    // stream's end.
    if (status == Z_BUF_ERROR) throw PngError("its data ends early");
    if (status != Z_STREAM_END && status != Z_OK) throw PngError("its data is damaged");
    // A status still Z_OK means the spare byte was filled too, so there is more data than the
    // picture needs. A stream that ends properly but short is caught by the count.
    if (produced != expected || status != Z_STREAM_END)
        throw PngError(produced < expected ? "its data ends early" : "its data is too long");
    out.resize(expected);
    return out;
}

// Picks whichever of left (a), above (b) and corner (c) is closest to a + b - c. With 10, 20 and
// 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties go to a, then b, as the
// format demands; another order would garble pictures.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes the filter of one row in place; `previous` is the row above after its own undoing
// (zeros for the first row of a pass).
void unfilter(int type, std::uint8_t* row, const std::uint8_t* previous, std::size_t length,
              std::size_t step) {
    // The sums wrap modulo 256 through the casts, which is how the filters are defined. Going left
    // to right matters: row[i - step] must already be restored when it is used.
    switch (type) {
        case 0:
            return;
        case 1:
            // The first pixel has no left neighbour, which counts as zero, so its bytes are
            // already right.
            for (std::size_t i = step; i < length; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
            return;
        case 2:
            for (std::size_t i = 0; i < length; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
            return;
        case 3:
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= step ? row[i - step] : 0;
                // The average is taken in int: 200 and 100 give 150, where a sum cut to a byte
                // would give 22.
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + previous[i]) >> 1));
            }
            return;
        case 4:
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= step ? row[i - step] : 0;
                const int corner = i >= step ? previous[i - step] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, previous[i], corner));
            }
            return;
        default:
            throw PngError("a row has an unknown filter");
    }
}

struct Palette {
    // RGBA for each index. read_chunks fills in alpha 255, and decode_png lowers it where tRNS
    // says so.
    std::vector<std::array<std::uint8_t, 4>> entries;
};

// What turns the samples of one pixel into RGBA.
struct Converter {
    // Both are references, so the Chunks they come from must outlive the converter.
    const Header& header;
    const Palette& palette;
    // The colour that tRNS makes transparent for gray and RGB pictures, in the picture's depth.
    std::optional<std::array<std::uint16_t, 3>> clear;

    // Sample `index` of a row, in the picture's depth.
    [[nodiscard]] std::uint16_t sample(const std::uint8_t* row, std::size_t index) const {
        const int depth = header.depth;
        if (depth == 8) return row[index];
        if (depth == 16)
            return static_cast<std::uint16_t>((row[index * 2] << 8) | row[index * 2 + 1]);
        // Leftmost pixels sit in the high bits. At depth 2, index 5 starts at bit 10: byte 1,
        // shift 8 - 2 - 2 = 4, mask 3.
        const std::size_t bit = index * depth;
        const int shift = 8 - depth - static_cast<int>(bit % 8);
        return static_cast<std::uint16_t>((row[bit / 8] >> shift) & ((1 << depth) - 1));
    }
    [[nodiscard]] std::uint8_t eight_bits(std::uint16_t value) const {
        const int depth = header.depth;
        // Sixteen bits keep their high byte. Smaller depths are stretched so that their maximum
        // becomes 255: at depth 2, a 2 gives 2 * 255 / 3 = 170.
        if (depth == 16) return static_cast<std::uint8_t>(value >> 8);
        return static_cast<std::uint8_t>(value * 255 / ((1 << depth) - 1));
    }

    void pixel(const std::uint8_t* row, int column, std::uint8_t* out) const {
        const std::size_t n = static_cast<std::size_t>(column) * header.channels();
        switch (header.color) {
            case GRAY: {
                const std::uint16_t g = sample(row, n);
                out[0] = out[1] = out[2] = eight_bits(g);
                // Compared before the reduction to 8 bits: at depth 16, 0x1234 and 0x12ff both
                // come out as 0x12, yet only the exact value may turn transparent.
                out[3] = clear && (*clear)[0] == g ? 0 : 255;
                return;
            }
            case RGB: {
                const std::uint16_t r = sample(row, n), g = sample(row, n + 1),
                                    b = sample(row, n + 2);
                out[0] = eight_bits(r);
                out[1] = eight_bits(g);
                out[2] = eight_bits(b);
                out[3] =
                    clear && (*clear)[0] == r && (*clear)[1] == g && (*clear)[2] == b ? 0 : 255;
                return;
            }
            case PALETTE: {
                const std::uint16_t index = sample(row, n);
                // A palette may hold fewer colours than the depth can number, so the index needs
                // its own check before the lookup.
                if (index >= palette.entries.size())
                    throw PngError("a pixel is not in its palette");
                std::memcpy(out, palette.entries[index].data(), 4);
                return;
            }
            case GRAY_ALPHA:
                out[0] = out[1] = out[2] = eight_bits(sample(row, n));
                out[3] = eight_bits(sample(row, n + 1));
                return;
            default:
                for (int c = 0; c < 4; ++c) out[c] = eight_bits(sample(row, n + c));
                return;
        }
    }
};

struct Chunks {
    Header header;
    Palette palette;
    // Kept as raw bytes, because their meaning depends on the colour type; decode_png interprets
    // them.
    std::string transparency;
    bool has_transparency = false;
    std::string data;  // the IDAT chunks' data, joined
};

Chunks read_chunks(std::string_view bytes, int max_width, int max_height) {
    if (!bytes.starts_with(SIGNATURE)) throw PngError("it is not a PNG picture");
    Chunks out;
    std::size_t at = SIGNATURE.size();
    bool have_header = false;
    bool have_palette = false;
    for (;;) {
        // Length, type and CRC take 4 bytes each, the least a chunk can have. `at` never passes
        // the end, so the subtraction cannot wrap.
        if (bytes.size() - at < 12) throw PngError("it ends early");
        const std::uint32_t length = read_u32(bytes, at);
        // The length is compared with what is left, not added to 12: a length near the 32-bit
        // limit would wrap and look small.
        if (length > bytes.size() - at - 12) throw PngError("it ends early");
        const std::string_view type = bytes.substr(at + 4, 4);
        const std::string_view data = bytes.substr(at + 8, length);
        const std::uint32_t stored_crc = read_u32(bytes, at + 8 + length);
        // The CRC covers type and data but not the length, so it is started over the type and
        // carried on over the data.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
        if (crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(length)) !=
            stored_crc)
            throw PngError("a chunk is damaged");
        at += 12 + static_cast<std::size_t>(length);
        for (char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                throw PngError("a chunk is damaged");
        // The header has to come first: the size limits are thus applied before any picture data
        // is collected.
        if (!have_header) {
            if (type != "IHDR") throw PngError("it does not start with its header");
            out.header = read_header(data, max_width, max_height);
            have_header = true;
        } else if (type == "IHDR") {
            throw PngError("it has two headers");
        } else if (type == "PLTE") {
            // Three bytes per colour, 1 to 256 colours, a single palette, and none once picture
            // data has begun.
            if (length % 3 != 0 || length == 0 || length / 3 > 256 || have_palette ||
                !out.data.empty())
                throw PngError("its palette is damaged");
            for (std::size_t i = 0; i < length; i += 3)
                out.palette.entries.push_back({static_cast<std::uint8_t>(data[i]),
                                               static_cast<std::uint8_t>(data[i + 1]),
                                               static_cast<std::uint8_t>(data[i + 2]), 255});
            have_palette = true;
        } else if (type == "tRNS") {
            out.transparency = std::string(data);
            out.has_transparency = true;
        } else if (type == "IDAT") {
            // One zlib stream may be split at any byte over several chunks, so the pieces are
            // joined before inflating.
            out.data.append(data);
        } else if (type == "IEND") {
            // Leaves the chunk loop; bytes after the end chunk are not looked at.
            break;
        } else if (type[0] >= 'A' && type[0] <= 'Z') {
            // A capital first letter marks a chunk the picture cannot be shown without. Other
            // unknown chunks fall through and are skipped, though their CRC was checked.
            throw PngError("it needs a feature this reader does not know");
        }
    }
    if (out.data.empty()) throw PngError("it has no picture data");
    if (out.header.color == PALETTE && !have_palette) throw PngError("its palette is missing");
    return out;
}

}  // namespace

RgbaPicture decode_png(std::string_view bytes, int max_width, int max_height) {
    Chunks chunks = read_chunks(bytes, max_width, max_height);
    const Header& h = chunks.header;

    // Holds a reference to the palette, so the alpha values written below reach it.
    Converter convert{h, chunks.palette, std::nullopt};
    // A transparency chunk that does not fit the picture is ignored, as viewers do.
    if (chunks.has_transparency) {
        const std::string& t = chunks.transparency;
        if (h.color == PALETTE) {
            // tRNS may be shorter than the palette, and the remaining colours stay opaque; surplus
            // bytes are ignored.
            for (std::size_t i = 0; i < t.size() && i < chunks.palette.entries.size(); ++i)
                chunks.palette.entries[i][3] = static_cast<std::uint8_t>(t[i]);
        } else if ((h.color == GRAY && t.size() == 2) || (h.color == RGB && t.size() == 6)) {
            // Gray sets only the first entry, the only one that Converter::pixel compares for it.
            std::array<std::uint16_t, 3> key{};
            for (std::size_t i = 0; i < t.size() / 2; ++i)
                key[i] = static_cast<std::uint16_t>((static_cast<unsigned char>(t[i * 2]) << 8) |
                                                    static_cast<unsigned char>(t[i * 2 + 1]));
            convert.clear = key;
        }
    }

    std::string raw = inflate_exactly(chunks.data, raw_size(h));
    RgbaPicture out;
    out.width = h.width;
    out.height = h.height;
    out.rgba.assign(static_cast<std::size_t>(h.width) * h.height * 4, 0);

    // Without interlace the picture is a single pass that starts at 0, 0 and takes every column
    // and row, so one loop serves both kinds.
    const std::array<Pass, 7> whole = {{{0, 0, 1, 1}}};
    const Pass* passes = h.interlaced ? ADAM7.data() : whole.data();
    const int pass_count = h.interlaced ? 7 : 1;
    std::size_t at = 0;
    auto* bytes_out = reinterpret_cast<std::uint8_t*>(raw.data());
    for (int p = 0; p < pass_count; ++p) {
        const Pass& pass = passes[p];
        const int columns = pass_extent(h.width, pass.x0, pass.dx);
        const int rows = pass_extent(h.height, pass.y0, pass.dy);
        if (columns == 0 || rows == 0) continue;
        const std::size_t length = h.row_bytes(columns);
        // Stands in for the row above the first row. Each pass starts afresh, as its rows differ
        // in length and must not refer to the pass before.
        const std::vector<std::uint8_t> zeros(length, 0);
        const std::uint8_t* previous = zeros.data();
        for (int r = 0; r < rows; ++r) {
            const int type = bytes_out[at];
            std::uint8_t* row = bytes_out + at + 1;
            unfilter(type, row, previous, length, h.filter_step());
            // Maps the pass's row back to the picture: in the fourth pass (2, 0, 4, 4), row 1 and
            // column 1 land on y = 4 and x = 6.
            const int y = pass.y0 + r * pass.dy;
            for (int c = 0; c < columns; ++c) {
                const int x = pass.x0 + c * pass.dx;
                convert.pixel(row, c,
                              out.rgba.data() + (static_cast<std::size_t>(y) * h.width + x) * 4);
            }
            // The restored row stays in `raw`, so the next one can refer to it without a copy.
            previous = row;
            // Past the filter byte and the row. raw_size added up the same steps, so the last row
            // ends exactly at the end of `raw`.
            at += 1 + length;
        }
    }
    return out;
}

}  // namespace tintavo
