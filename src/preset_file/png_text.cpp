// The iTXt chunk that carries a preset inside its picture.
#include <zlib.h>

#include <array>
#include <cstdint>

#include "preset_file/preset_file.hpp"

namespace tintavo::preset_file {

namespace {

// Big-endian, as PNG stores its numbers: 00 00 01 02 gives 258. The index is not checked, so the
// caller must know that four bytes exist from at onwards.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and set all the
        // higher bits.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// A real payload is small (a name, two settings records and a small thumbnail); without a
// limit a picture of a megabyte could inflate to a gigabyte.
constexpr std::size_t MAX_INFLATED_TEXT = std::size_t{16} << 20;

// Offers the whole input at once and collects the output in 64 KiB pieces. The loop goes on while
// zlib reports progress. Input that stops early leads to Z_BUF_ERROR, and only Z_STREAM_END, a
// complete stream, returns text.
std::string inflate_text(std::string_view compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw PresetError("Error while preparing to decompress data");
    // The cast only satisfies zlib's non-const pointer type; inflate does not write to its input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    std::array<char, 65536> buffer;
    int status = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = buffer.size() - stream.avail_out;
        // Tested before the append, so out never grows past 16 MiB. inflateEnd has to come before
        // the throw, as nothing else frees the zlib state.
        if (out.size() + produced > MAX_INFLATED_TEXT) {
            inflateEnd(&stream);
            throw PresetError("The preset text is too large.");
        }
        out.append(buffer.data(), produced);
    } while (status == Z_OK);
    const std::string message = stream.msg != nullptr ? stream.msg : "";
    inflateEnd(&stream);
    if (status == Z_STREAM_END) return out;
    if (status == Z_BUF_ERROR) {
        throw PresetError("Error -5 while decompressing data: incomplete or truncated stream");
    }
    throw PresetError("Error " + std::to_string(status) + " while decompressing data" +
                      (message.empty() ? "" : ": " + message));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + extra, so one cut off by the end of the text is
        // refused before it is read.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Two-byte forms need no test here, since the smallest lead byte 0xC2 already starts at
        // U+0080. E2 82 AC builds 0x2, 0x82, 0x20AC and passes; ED A0 80 builds 0xD, 0x360,
        // 0xD800, a surrogate, and fails.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// The zero byte must follow the keyword directly, so a longer keyword with the same beginning does
// not match. The size test keeps that index in range.
std::optional<std::string_view> after_keyword(std::string_view data) {
    for (const std::string_view keyword : {KEYWORD, LEGACY_KEYWORD}) {
        if (data.size() > keyword.size() && data.starts_with(keyword) &&
            data[keyword.size()] == '\0') {
            return data.substr(keyword.size() + 1);
        }
    }
    return std::nullopt;
}

// The chunk's text when it is ours: nothing when this iTXt chunk does not qualify.
std::optional<std::string> own_text(std::string_view data) {
    auto after = after_keyword(data);
    // Four bytes are the least that can follow the keyword: flag, method and the terminators of
    // two empty fields.
    if (!after || after->size() < 4) return std::nullopt;
    std::string_view rest = *after;
    const bool compressed = rest[0] == 1;
    rest.remove_prefix(2);                     // the flag and the method, which is not looked at
    for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
        const auto end = rest.find('\0');
        if (end != std::string_view::npos) rest.remove_prefix(end + 1);
    }
    std::string text = compressed ? inflate_text(rest) : std::string(rest);
    // A chunk with our keyword but bad text throws rather than returning nothing, so png_text does
    // not go on to a later chunk.
    if (!is_utf8(text)) throw PresetError("The preset text is not valid UTF-8.");
    return text;
}

}  // namespace

// tag has to be exactly four bytes, because readers find the data at a fixed offset. The 12 extra
// bytes are length, type and CRC, four each.
std::string png_chunk(std::string_view tag, std::string_view data) {
    std::string out;
    out.reserve(12 + data.size());
    append_u32(out, static_cast<std::uint32_t>(data.size()));
    out.append(tag);
    out.append(data);
    uLong crc = crc32(0L, Z_NULL, 0);
    // Skips the four length bytes, which a PNG CRC does not cover.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + 4),
                static_cast<uInt>(tag.size() + data.size()));
    append_u32(out, static_cast<std::uint32_t>(crc));
    return out;
}

std::string insert_text(std::string_view png, std::string_view text) {
    std::string data(KEYWORD);
    // The text thus starts at byte 12, after 7 keyword bytes and 5 zeros. On reading,
    // after_keyword takes 8 of them, and own_text takes 2 for flag and method and 1 for each empty
    // field.
    data.append(5, '\0');  // keyword end, flag, method, empty language tag, empty translation
    data.append(text);
    const std::string chunk = png_chunk("iTXt", data);
    // The last match is used because image data may happen to contain the same four letters. The
    // chunk's length field stands before its type, hence the cut at end - 4.
    const auto end = png.rfind("IEND");
    if (end == std::string_view::npos || end < 4) {
        throw PresetError("Could not finish the preset picture.");
    }
    std::string out(png.substr(0, end - 4));
    out += chunk;
    out.append(png.substr(end - 4));
    return out;
}

std::string png_text(std::string_view png) {
    // Skips the eight-byte PNG signature, which is not checked here; read_preset tests it before
    // calling.
    std::size_t at = 8;
    while (png.size() >= at + 12) {
        const std::uint32_t length = read_u32(png, at);
        const std::string_view type = png.substr(at + 4, 4);
        // A length past the end takes what is there.
        const std::string_view data = png.substr(at + 8, length);
        if (type == "iTXt") {
            // An empty text in our chunk also ends the search and looks the same to the caller as
            // no chunk.
            if (auto text = own_text(data)) return *text;
        } else if (type == "IEND") {
            break;
        }
        // Steps over length, type, data and CRC, without checking the CRC. A 13-byte IHDR at 8
        // leads to 8 + 12 + 13 = 33.
        at += 12 + static_cast<std::size_t>(length);
    }
    return {};
}

}  // namespace tintavo::preset_file
