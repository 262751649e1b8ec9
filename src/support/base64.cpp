/*
 * Converts between raw bytes and Base64 text. Decoding looks each character up in a reverse table
 * built at compile time and carries the bits not yet written over to the next character, so
 * skipped characters may fall anywhere, even inside a group. Encoding packs three bytes into 24
 * bits and cuts them into four digits.
 */
#include "support/base64.hpp"

#include <array>

namespace tintavo {

namespace {

// Outside 0 to 63, so it cannot be mistaken for a digit's value.
constexpr unsigned char NOT_BASE64 = 0xFF;

constexpr std::array<unsigned char, 256> make_table() {
    std::array<unsigned char, 256> table{};
    table.fill(NOT_BASE64);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
    return table;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    static constexpr auto table = make_table();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    int quad = 0;  // characters of the current group of four seen so far
    int pads = 0;
    // Low bits of the last digit still to be written: four after the second digit, two after the
    // third.
    unsigned int left = 0;
    for (const char c : text) {
        if (c == '=') {
            // Padding counts only after two characters of a group; once it completes the
            // group, the data has ended.
            if (quad >= 2 && quad + ++pads >= 4) return out;
            continue;
        }
        const unsigned char v = table[static_cast<unsigned char>(c)];
        if (v == NOT_BASE64) continue;
        // A digit after an unfinished padding cancels it: "QQ=Q=" decodes as "QQQ=" does.
        pads = 0;
        switch (quad) {
            case 0:
                left = v;
                quad = 1;
                break;
            case 1:
                // "TWFu" starts with 19 and 22: 19 << 2 | 22 >> 4 is 77, 'M', and 6 is carried on.
                out.push_back(static_cast<char>((left << 2) | (v >> 4)));
                left = v & 0x0F;
                quad = 2;
                break;
            case 2:
                out.push_back(static_cast<char>((left << 4) | (v >> 2)));
                left = v & 0x03;
                quad = 3;
                break;
            default:
                out.push_back(static_cast<char>((left << 6) | v));
                quad = 0;
                break;
        }
    }
    // Bytes already decoded are dropped too: "TQ" gives nothing, "TQ==" gives "M", and empty input
    // gives an empty string.
    if (quad != 0) return std::nullopt;
    return out;
}

std::string encode_base64(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Added to i rather than subtracted from the unsigned size, which would wrap for inputs under
    // two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += digits[(v >> shift) & 63];
    }
    // One or two bytes remain; the missing ones count as zero bits, so "M" (77) gives digits 19
    // and 16, "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += rest == 2 ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace tintavo
