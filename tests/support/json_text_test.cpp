/*
 * Fixes the exact text that dump_user and dump_compact give a Record, and checks that parse_json
 * reads it back with the same values and number kinds.
 */
#include "support/json_text.hpp"

#include <gtest/gtest.h>

namespace tintavo {
namespace {

TEST(JsonText, UserFormIsIndentedAsciiCrLfWithoutFinalLineEnd) {
    Record r;
    // U+1F600 lies above U+FFFF, so pure ASCII output needs two escapes for it, the surrogate pair
    // d83d and de00.
    r["name"] = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
    r["one"] = 1.0;
    r["count"] = 3;
    r["small"] = 1e-05;
    r["tenth"] = 0.1;
    r["none"] = nullptr;
    r["empty"] = Record::object();
    r["list"] = Record::array({true, "a\nb"});
    r["nothing"] = Record::array();
    EXPECT_EQ(dump_user(r),
              "{\r\n"
              "  \"name\": \"Caf\\u00e9 \\ud83d\\ude00\",\r\n"
              "  \"one\": 1.0,\r\n"
              "  \"count\": 3,\r\n"
              "  \"small\": 1e-05,\r\n"
              "  \"tenth\": 0.1,\r\n"
              "  \"none\": null,\r\n"
              "  \"empty\": {},\r\n"
              "  \"list\": [\r\n"
              "    true,\r\n"
              "    \"a\\nb\"\r\n"
              "  ],\r\n"
              "  \"nothing\": []\r\n"
              "}");
}

TEST(JsonText, CompactFormAndRoundTrip) {
    // "b" stands before "a" to show that keys keep their given order and are not sorted.
    const Record r = {{"b", 2.5}, {"a", Record::array({1, 2.0, "\xC3\xA9"})}};
    EXPECT_EQ(dump_compact(r), "{\"b\":2.5,\"a\":[1,2.0,\"\\u00e9\"]}");
    const Record back = parse_json(dump_user(r));
    EXPECT_EQ(back, r);
    // 1 and 1.0 are equal in value, so the number kind is checked separately from the equality
    // above.
    EXPECT_TRUE(back["a"][0].is_number_integer());
    EXPECT_TRUE(back["a"][1].is_number_float());
}

TEST(JsonText, NumbersAreShortestRoundTrip) {
    // 5e-324 is the smallest positive double.
    for (double d : {0.1, 1.0 / 3.0, 1e-05, 123456.789, 0.95, -0.0, 1e300, 5e-324}) {
        const std::string text = dump_compact(Record(d));
        EXPECT_EQ(parse_json(text).get<double>(), d) << text;
    }
    EXPECT_EQ(dump_compact(Record(0.95)), "0.95");
    EXPECT_EQ(dump_compact(Record(12.0)), "12.0");
    EXPECT_EQ(dump_compact(Record(12)), "12");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
    // The byte FF never occurs in UTF-8, so U+FFFD takes its place.
    EXPECT_EQ(dump_compact(Record("a\xFF")), "\"a\\ufffd\"");
}

}  // namespace
}  // namespace tintavo
