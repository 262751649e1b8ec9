/*
 * Steps through UTF-8 one code point at a time and builds counting, cutting, trimming and the
 * conversion to UTF-16 on that. These share decode, which takes malformed input without failing;
 * the functions that cut or trim keep the original bytes, while utf8_to_utf16 writes U+FFFD for
 * broken ones. text_from_file_bytes is stricter with UTF-16: it refuses broken input before
 * calling utf16_to_utf8.
 */
#include "support/utf.hpp"

#include <vector>

namespace tintavo {

namespace {

// Decodes one code point at `i`, advancing it; malformed bytes decode as U+FFFD, one byte each.
char32_t decode(std::string_view s, std::size_t& i) {
    // `i` must lie inside the text; the continuation checks guard only the bytes after it.
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(s[i + k] & 0x3F); };
    if (b0 < 0x80) {
        i += 1;
        return b0;
    }
    // 0xC0 and 0xC1 could only spell ASCII in two bytes, so they are refused. C3 A9 gives (3 << 6)
    // | 0x29 = U+00E9.
    if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && cont(1)) {
        char32_t cp = ((b0 & 0x1F) << 6) | byte(1);
        i += 2;
        return cp;
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        char32_t cp = ((b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
        // Refuses overlong forms and surrogates: ED A0 80 would give U+D800. Such a sequence falls
        // through to the end and becomes three U+FFFD, one per byte.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            i += 3;
            return cp;
        }
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        char32_t cp = ((b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            i += 4;
            return cp;
        }
    }
    // Moving one byte only keeps a valid character that follows a broken lead: E2 41 gives U+FFFD
    // and then "A".
    i += 1;
    return 0xFFFD;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_mark(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::size_t code_points(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size(); ++n) decode(utf8, i);
    return n;
}

// A count beyond the text returns all of it. The cut falls between code points, so a letter and
// its combining accent can be parted.
std::string first_code_points(std::string_view utf8, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < utf8.size(); ++n) decode(utf8, i);
    return std::string(utf8.substr(0, i));
}

std::string trim_space(std::string_view utf8) {
    // Positions of each code point, so the cut keeps the original bytes.
    std::vector<std::size_t> starts;
    std::vector<bool> space;
    for (std::size_t i = 0; i < utf8.size();) {
        starts.push_back(i);
        space.push_back(is_unicode_space(decode(utf8, i)));
    }
    std::size_t first = 0;
    std::size_t last = starts.size();
    while (first < last && space[first]) ++first;
    while (last > first && space[last - 1]) --last;
    if (first == last) return {};
    const std::size_t begin = starts[first];
    // `last` is one past the kept code points, so its start is where the kept bytes end. For C2 A0
    // 61 20 the starts are 0, 2 and 3; first is 1, last is 2, and the cut from byte 2 to byte 3
    // leaves "a".
    const std::size_t end = last < starts.size() ? starts[last] : utf8.size();
    return std::string(utf8.substr(begin, end - begin));
}

std::string clean_name_text(std::string_view utf8) {
    struct Piece {
        std::string_view bytes;
        char32_t code;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const char32_t code = decode(utf8, i);
        // Tabs and line ends are controls too, so they vanish here instead of becoming spaces:
        // "a\tb" gives "ab".
        if (!is_control(code)) pieces.push_back({utf8.substr(start, i - start), code});
    }
    auto at_edge = [](const Piece& p) { return is_unicode_space(p.code) || is_bidi_mark(p.code); };
    std::size_t first = 0;
    while (first < pieces.size() && at_edge(pieces[first])) ++first;
    std::size_t last = pieces.size();
    while (last > first && at_edge(pieces[last - 1])) --last;
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        // White space at the edge stays, but marks are found behind it as well. When every piece
        // counts as edge, `first` equals the number of pieces and all marks go.
        if ((k < first || k >= last) && is_bidi_mark(pieces[k].code)) continue;
        out += pieces[k].bytes;
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = decode(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::optional<std::string> text_from_file_bytes(std::string_view bytes) {
    auto starts = [&](std::string_view mark) { return bytes.starts_with(mark); };
    if (starts("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    const bool little = starts("\xFF\xFE");
    if (!little && !starts("\xFE\xFF")) return std::string(bytes);
    const std::string_view body = bytes.substr(2);
    if (body.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    units.reserve(body.size() / 2);
    for (std::size_t i = 0; i < body.size(); i += 2) {
        const auto first = static_cast<unsigned char>(body[i]);
        const auto second = static_cast<unsigned char>(body[i + 1]);
        // FF FE 41 00 and FE FF 00 41 both give 0x0041. The bytes are unsigned so that one above
        // 0x7F cannot spread a sign bit over the other.
        units += static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
    }
    // utf16_to_utf8 would write U+FFFD for a lone surrogate; that would change the text.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // Pairs are stepped over whole below, so a low half met here has no high half before it.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return std::nullopt;
            ++i;
        }
    }
    return utf16_to_utf8(units);
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // char8_t marks the bytes as UTF-8; from plain char the path would read them in the platform's
    // narrow encoding, on Windows a code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace tintavo
