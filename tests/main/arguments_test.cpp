/*
 * Checks both directions of the traffic with the page: JSON arguments read into typed values, and
 * a picture written out as a data URL. Arguments keeps the method's name for errors about the
 * count, while each reader is given the parameter's name for errors about a value. The picture
 * test undoes every layer in turn, from base64 through the PNG chunks to the zlib stream, and
 * compares the raw pixel bytes.
 */
#include "main/arguments.hpp"

#include <gtest/gtest.h>

#include "main/png_data_url.hpp"
#include "support/base64.hpp"

#include <zlib.h>

namespace tintavo {
namespace {

// An empty result means that nothing was thrown. Exceptions other than ValueError pass through and
// fail the test.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "";
}

TEST(Arguments, CountsAreCheckedWithTheMethodsName) {
    const Arguments one("set_filters", parse_json(R"([{}])"));
    EXPECT_EQ(message_of([&] { one.expect(2, 2); }), "set_filters takes 2 arguments, not 1.");
    EXPECT_EQ(message_of([&] { one.expect(0, 0); }), "set_filters takes 0 arguments, not 1.");
    const Arguments three("create_profile", parse_json(R"(["a","b","c"])"));
    EXPECT_EQ(message_of([&] { three.expect(1, 2); }),
              "create_profile takes 1 to 2 arguments, not 3.");
    EXPECT_EQ(message_of([&] { one.expect(1, 1); }), "");
}

TEST(Arguments, EachKindReadsItsValuesAndNamesTheParameterWhenItCannot) {
    // The values sit at indexes 0 to 9, so index 20 below stands for an argument the caller did
    // not send.
    const Arguments a("m",
                      parse_json(R"([{"x":1}, null, 0, "", "text", 12, true, [1], "7.9", "x"])"));
    EXPECT_EQ(a.object(0, "filters"), (Record{{"x", 1}}));
    EXPECT_TRUE(a.object(1, "filters").is_null());
    EXPECT_TRUE(a.object(20, "filters").is_null());  // left out
    EXPECT_EQ(message_of([&] { (void)a.object(4, "filters"); }),
              "filters must be an object or null.");
    EXPECT_EQ(message_of([&] { (void)a.object(7, "crosshair"); }),
              "crosshair must be an object or null.");

    // Null, 0, empty text and an argument left out are false; non-empty text and a filled list are
    // true.
    EXPECT_FALSE(a.flag(1));
    EXPECT_FALSE(a.flag(2));
    EXPECT_FALSE(a.flag(3));
    EXPECT_TRUE(a.flag(4));
    EXPECT_TRUE(a.flag(7));
    EXPECT_FALSE(a.flag(20));

    EXPECT_EQ(a.text(4, "label"), "text");
    EXPECT_EQ(a.text(1, "label"), "");
    EXPECT_EQ(a.text(5, "label"), "12");
    // A boolean turns into text with a capital letter, not as JSON spells it.
    EXPECT_EQ(a.text(6, "label"), "True");
    EXPECT_EQ(message_of([&] { (void)a.text(0, "label"); }), "label must be text.");
    EXPECT_EQ(message_of([&] { (void)a.text(7, "profile_id"); }), "profile_id must be text.");

    EXPECT_EQ(a.integer(5, "vk"), 12);
    // The text "7.9" is read as a number and cut down to 7, not rounded to 8.
    EXPECT_EQ(a.integer(8, "vk"), 7);
    EXPECT_EQ(a.integer(1, "vk"), 0);
    EXPECT_EQ(a.integer(3, "vk"), 0);
    EXPECT_EQ(message_of([&] { (void)a.integer(9, "vk"); }), "vk must be a whole number.");
    EXPECT_EQ(message_of([&] { (void)a.integer(0, "vk"); }), "vk must be a whole number.");
}

// Each digit adds six bits, and a byte is taken out whenever eight or more are waiting. For "Zg=="
// the digits 25 and 32 give 1632 in twelve bits; 1632 >> 4 is 102, the letter f, and the four bits
// left over are dropped at the "=". The text must hold only base64 digits and padding.
std::string decode64(std::string_view text) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<unsigned>(digits.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

TEST(PngDataUrl, Base64MatchesKnownTexts) {
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("f"), "Zg==");
    EXPECT_EQ(encode_base64("fo"), "Zm8=");
    EXPECT_EQ(encode_base64("foo"), "Zm9v");
    EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
    // The length is passed because the zero byte would otherwise end the string after one
    // character.
    EXPECT_EQ(encode_base64(std::string("\xff\x00\x10", 3)), "/wAQ");
}

TEST(PngDataUrl, ThePictureReadsBackAsStraightRgba) {
    // 2x1: an opaque blue pixel and a half-transparent red one, premultiplied BGRA.
    const std::vector<std::uint8_t> bgra = {255, 0, 0, 255, 0, 0, 128, 128};
    const std::string url = png_data_url(2, 1, bgra);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    const std::string png = decode64(url.substr(prefix.size()));
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The header's data follows 8 bytes of signature, 4 of chunk length and 4 of chunk type: width
    // 2 and height 1 in big-endian order, then 8 bits per channel and colour type 6, which is
    // RGBA.
    EXPECT_EQ(png.substr(16, 13), std::string("\0\0\0\x02\0\0\0\x01\x08\x06\0\0\0", 13));
    const std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // A chunk's length stands in the four bytes before its type, highest byte first. The lower two
    // are enough for a picture this small.
    const auto size = static_cast<std::size_t>(static_cast<unsigned char>(png[idat - 1]) |
                                               (static_cast<unsigned char>(png[idat - 2]) << 8));
    // One filter byte and two pixels of four bytes make 9.
    std::string rows(9, '\0');
    uLongf length = rows.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &length,
                         reinterpret_cast<const Bytef*>(png.data() + idat + 4), size),
              Z_OK);
    // Red is stored as 128 at alpha 128, so dividing the alpha out gives 128 * 255 / 128 = 255,
    // and the alpha stays 0x80.
    EXPECT_EQ(rows, std::string("\0\0\0\xff\xff\xff\0\0\x80", 9));
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    // A 2x2 picture needs 16 bytes and the buffer has 8.
    EXPECT_THROW((void)png_data_url(2, 2, bgra), std::invalid_argument);
}

}  // namespace
}  // namespace tintavo
