/*
 * Checks how Record values are tested for truth, merged, converted and parsed, and how the UTF
 * helpers count, trim, decode and clean text. Most tests walk a table of inputs and expected
 * results, and the failing input is often printed with the message. Conversions and parsing refuse
 * bad input by throwing ValueError, or NestingError for containers nested too deeply, while
 * text_from_file_bytes answers with an empty optional.
 */
#include "support/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/utf.hpp"

namespace tintavo {
namespace {

// Zero, null and empty values are false. What a container holds does not count: an array with one
// 0 and an object whose one value is null are both true.
TEST(Record, Truthiness) {
    const std::pair<Record, bool> cases[] = {
        {Record(), false},
        {Record(false), false},
        {Record(0), false},
        {Record(0.0), false},
        {Record(""), false},
        {Record::array(), false},
        {Record::object(), false},
        {Record(true), true},
        {Record(-1), true},
        {Record(0.001), true},
        {Record(" "), true},
        {Record::array({0}), true},
        {Record{{"a", nullptr}}, true},
        {Record(0u), false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(truthy(value), expected) << value.dump();
}

TEST(Record, MergeKeepsExistingOrderThenAddsNewKeys) {
    const Record base = {{"a", 1}, {"b", 2}, {"c", 3}};
    const Record over = {{"z", 9}, {"b", 20}, {"y", 8}};
    // "b" takes the value 20 but stays in second place; "z" and "y" follow "c" in the order they
    // have in the second record.
    const Record out = merged(base, over);
    EXPECT_EQ(out.dump(), R"({"a":1,"b":20,"c":3,"z":9,"y":8})");
    // A second argument that is not an object, here null and then an array, leaves the base as it
    // was.
    EXPECT_EQ(merged(base, Record()).dump(), base.dump());
    EXPECT_EQ(merged(base, Record::array({1})).dump(), base.dump());
}

TEST(Record, NumbersIntegersAndText) {
    const std::pair<Record, double> numbers[] = {
        {Record(2), 2.0},       {Record(2.5), 2.5},   {Record(true), 1.0},     {Record(false), 0.0},
        {Record(" 1.5 "), 1.5}, {Record("-3"), -3.0}, {Record("1e3"), 1000.0}, {Record("+.5"), 0.5},
    };
    for (const auto& [value, expected] : numbers) EXPECT_EQ(as_number(value), expected) << value;
    // Finite numbers only: one NaN or infinity turns a whole colour matrix into NaN.
    for (const Record& bad : {Record(), Record(""), Record("abc"), Record("1.5x"), Record("0x10"),
                              Record::array(), Record::object(), Record("nan"), Record("-NaN"),
                              Record("inf"), Record("-inf"), Record("Infinity"), Record("1e400"),
                              Record("-1e309"), Record(std::numeric_limits<double>::quiet_NaN()),
                              Record(std::numeric_limits<double>::infinity())})
        EXPECT_THROW((void)as_number(bad), ValueError) << bad;
    // The largest double is about 1.8e308, so this text still fits, while 1e400 and -1e309 above
    // overflow and are refused.
    EXPECT_EQ(as_number(Record("1e308")), 1e308);

    // Fractions are cut toward zero, so -112.9 gives -112 and not -113. 9007199254740993 is 2^53 +
    // 1, which a double cannot hold: going through as_number would turn it into 9007199254740992.
    const std::pair<Record, long long> integers[] = {
        {Record(112.9), 112}, {Record(-112.9), -112},
        {Record("7"), 7},     {Record(" 8.7 "), 8},
        {Record(true), 1},    {Record(9007199254740993LL), 9007199254740993LL},
    };
    for (const auto& [value, expected] : integers) EXPECT_EQ(as_integer(value), expected) << value;
    // 1e300 is a finite number, so as_number would take it, but it is far outside the range of
    // long long.
    for (const Record& bad : {Record("inf"), Record(1e300), Record("F1"), Record()})
        EXPECT_THROW((void)as_integer(bad), ValueError) << bad;

    EXPECT_EQ(as_text(Record("\\\\.\\DISPLAY1")), "\\\\.\\DISPLAY1");
    EXPECT_EQ(as_text(Record(3)), "3");
    EXPECT_EQ(as_text(Record(2.0)), "2.0");
    // Booleans are written with a capital letter, unlike the JSON word true.
    EXPECT_EQ(as_text(Record(true)), "True");
}

TEST(Record, ParseRefusesBadUtf8AndByteOrderMark) {
    // C3 opens a two-byte sequence, but a quote follows it, so the text is not valid UTF-8.
    EXPECT_THROW((void)parse_json("{\"a\": \"\xC3\"}"), ValueError);
    EXPECT_THROW((void)parse_json("\xEF\xBB\xBF{}"), ValueError);
    EXPECT_THROW((void)parse_json("{\"a\": 1} x"), ValueError);
    EXPECT_EQ(parse_json(" {\"a\": [1, 2.0]} ").dump(), R"({"a":[1,2.0]})");
}

TEST(Utf, CodePointsTrimAndUtf16) {
    // The same text has three lengths: 10 bytes, 5 code points and 6 UTF-16 units.
    const std::string mixed = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";  // "été 😀"
    EXPECT_EQ(code_points(mixed), 5u);
    EXPECT_EQ(first_code_points(mixed, 2), "\xC3\xA9t");
    // Trimming covers more than ASCII: E3 80 80 is the ideographic space U+3000 and C2 A0 the
    // no-break space U+00A0.
    EXPECT_EQ(trim_space("\xE3\x80\x80 \t name \xC2\xA0\r\n"), "name");
    EXPECT_EQ(trim_space(" \t "), "");
    EXPECT_EQ(trim_space("a b"), "a b");
    const std::u16string u16 = utf8_to_utf16(mixed);
    EXPECT_EQ(u16.size(), 6u);  // the emoji is a surrogate pair
    EXPECT_EQ(utf16_to_utf8(u16), mixed);
}

// `depth` containers around a 0.
std::string nested(int depth, std::string_view open, std::string_view close) {
    // nested(2, "[", "]") gives "[[0]]". An empty close leaves the containers open.
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "0";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(Record, ParseTakesNestingUpToTheLimitOnly) {
    const std::pair<std::string_view, std::string_view> kinds[] = {{"[", "]"}, {"{\"a\":", "}"}};
    for (const auto& [open, close] : kinds) {
        SCOPED_TRACE(open);
        // The limit itself is still accepted; one level more is refused.
        EXPECT_NO_THROW((void)parse_json(nested(MAX_JSON_DEPTH, open, close)));
        EXPECT_THROW((void)parse_json(nested(MAX_JSON_DEPTH + 1, open, close)), NestingError);
        // Refused as soon as the limit is passed, however deep the rest goes.
        EXPECT_THROW((void)parse_json(nested(1'000'000, open, "")), NestingError);
    }
    // A string full of brackets is no nesting at all.
    EXPECT_NO_THROW((void)parse_json("[\"" + nested(1000, "[", "]") + "\"]"));
}

TEST(Utf, TextFromFileBytes) {
    // Entries with zero bytes pass their length, since a plain literal would end at the first
    // zero. The three nullopt cases are a last unit cut in half, a high surrogate (D800) with
    // nothing after it, and a low surrogate (DC00) with no high one before it.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"{}", "{}"},
        {"\xEF\xBB\xBF{}", "{}"},
        {std::string("\xFF\xFE{\0}\0", 6), "{}"},
        {std::string("\xFE\xFF\0{\0}", 6), "{}"},
        // U+00E9 and U+1F31E (a surrogate pair), little end first.
        {std::string("\xFF\xFE\xE9\0\x3C\xD8\x1E\xDF", 8), "\xC3\xA9\xF0\x9F\x8C\x9E"},
        {std::string("\xFF\xFE{\0}", 5), std::nullopt},
        {std::string("\xFF\xFE\x00\xD8", 4), std::nullopt},
        {std::string("\xFF\xFE\x00\xDC{\0", 6), std::nullopt},
        {"\xFF\xFF", "\xFF\xFF"},  // no mark: as it is, for the parser to refuse
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(text_from_file_bytes(bytes), text);
}

TEST(Utf, CleanNameText) {
    // Invisible direction marks: U+202E, U+2066 and U+200F.
    const std::string rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", rlm = "\xE2\x80\x8F";
    // Control characters go wherever they stand. Direction marks go from both ends, even when
    // mixed with spaces, which stay, but one between letters is kept. The second literal is split
    // because a hex escape takes all hex digits that follow: "\x01b" would be the single character
    // 1B.
    const std::pair<std::string, std::string> cases[] = {
        {"Plain", "Plain"},
        {"a\x01"
         "b\tc\x7F"
         "d\xC2\x85"
         "e",
         "abcde"},
        {rlo + "gpj.exe", "gpj.exe"},
        {"name" + rlo, "name"},
        {" " + rlo + " x " + lri + rlm, "  x "},
        {"ab" + rlo + "cd", "ab" + rlo + "cd"},
        {rlo + lri, ""},
    };
    for (const auto& [given, kept] : cases) EXPECT_EQ(clean_name_text(given), kept) << given;
}

}  // namespace
}  // namespace tintavo
