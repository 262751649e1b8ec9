/*
 * Checks how a saved display mode is read from JSON and written back. Text goes through parse_json
 * to read_saved_mode, whose result carries a readable flag, and saved_mode_record turns the mode
 * into a record again for dump_compact to print. The write-back checks compare exact text, so the
 * order of keys and the spelling of numbers count as much as the values. The conversion of lists
 * to bytes is checked apart from that path.
 */
#include "store/saved_mode_record.hpp"

#include <gtest/gtest.h>

#include "support/json_text.hpp"

namespace tintavo {
namespace {

using resolution::SavedMode;

// The size must match exactly, and one bad element refuses the whole list. A number is cut to an
// integer and keeps its low eight bits: 1.9 gives 1, -128 gives 128, 256 gives 0 and 511 gives
// 255.
TEST(SavedModeRecord, AsBytes) {
    struct Case {
        const char* name;
        Record raw;
        std::size_t size;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const Case cases[] = {
        {"numbers", {1, 2, 255}, 3, std::vector<std::uint8_t>{1, 2, 255}},
        {"signed and wide", {-1, -128, 256, 511}, 4, std::vector<std::uint8_t>{255, 128, 0, 255}},
        {"texts, fractions and flags", {"7", 1.9, true}, 3, std::vector<std::uint8_t>{7, 1, 1}},
        {"byte string", Record::binary({9, 8}), 2, std::vector<std::uint8_t>{9, 8}},
        {"too short", {1, 2}, 3, std::nullopt},
        {"too long", {1, 2, 3, 4}, 3, std::nullopt},
        {"not a number", {1, "x", 3}, 3, std::nullopt},
        {"null inside", {1, nullptr, 3}, 3, std::nullopt},
        {"not a list", "abc", 3, std::nullopt},
        {"byte string of the wrong length", Record::binary({1}), 2, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(as_bytes(c.raw, c.size), c.bytes) << c.name;
}

TEST(SavedModeRecord, OnlyModesWhoseSizesReadAsIntegersAreRestored) {
    struct Case {
        const char* record;
        bool usable;  // nothing stored, or a mode a restore may use
    };
    const Case cases[] = {
        {"null", true},
        {R"({"device":"\\\\.\\DISPLAY1","width":2560,"height":1440,"hz":240,"bits":32})", true},
        {R"({"width":"2560","height":1440.0})", true},
        {R"({"width":2560,"height":1440,"hz":null})", true},
        {R"({"width":"wide","height":1440})", false},
        {R"({"height":1440})", false},
        {R"({"width":2560,"height":1440,"hz":"fast"})", false},
        {R"({"width":2560,"height":1440,"layout":[{"x":0,"width":"w"}]})", false},
        {R"({"width":2560,"height":1440,"layout":"none"})", false},
        {R"({"width":2560,"height":1440,"layout":[{"x":0,"y":0,"width":2560}]})", true},
        {R"({"width":2560,"height":1440,"layout":[7]})", false},
        {R"([1,2])", false},
        {R"("text")", false},
    };
    for (const Case& c : cases) {
        const Record stored = parse_json(c.record);
        // No mode at all is acceptable only when the stored value is null. For [1,2] or plain
        // text, an empty result and an unreadable mode both count as false, so the table does not
        // tell those two apart.
        const std::optional<SavedMode> mode = read_saved_mode(stored);
        EXPECT_EQ(mode ? mode->readable : stored.is_null(), c.usable) << c.record;
    }
}

// What the program does not change goes back to the state file as it was stored: the order
// of the keys, numbers stored as text or fractions, unreadable values, keys it does not know.
TEST(SavedModeRecord, WritesBackWhatTheProgramLeftAlone) {
    const char* kept[] = {
        R"({"width":"2560","height":1440.0,"hz":59.94,"zzz":{"a":[1]},"device":"D1"})",
        R"({"device":"D1","width":"wide","height":1080})",
        R"({"width":2560,"height":1440,"hz":null,"bits":true,"layout":"none"})",
        R"({"width":2560,"height":1440,"layout":[5,{"x":"far","nvId":[1,2],"signal":[1],"more":true,"device":"D2"}]})",
    };
    for (const char* text : kept) {
        const std::optional<SavedMode> mode = read_saved_mode(parse_json(text));
        // A width of "wide" must still give a mode. Being unreadable is a flag on the mode and not
        // the lack of one, otherwise there would be nothing to write back.
        ASSERT_TRUE(mode) << text;
        EXPECT_EQ(dump_compact(saved_mode_record(*mode)), text);
    }

    // A changed value is written in its place; new ones follow in the order the switcher
    // sets them: a layout before the rate.
    std::optional<SavedMode> mode = read_saved_mode(
        parse_json(R"({"width":2560,"height":1440.0,"layout":[{"device":"D1","hz":60.5,"x":0}]})"));
    ASSERT_TRUE(mode && mode->layout);
    (*mode->layout)[0].hz = 144;
    (*mode->layout)[0].nv_id = 7;
    // The item's rate already had a key, so 144 takes the place of 60.5 between device and x,
    // while nvId goes to the item's end. The height was not touched and stays 1440.0.
    mode->hz = 144;
    EXPECT_EQ(
        dump_compact(saved_mode_record(*mode)),
        R"({"width":2560,"height":1440.0,"layout":[{"device":"D1","hz":144,"x":0,"nvId":7}],"hz":144})");

    mode = read_saved_mode(parse_json(R"({"device":"D1","width":2560,"height":1440})"));
    ASSERT_TRUE(mode);
    resolution::LayoutItem item;
    item.device = "D1";
    item.width = 2560;
    mode->layout = resolution::Layout{item};
    mode->hz = 144;
    // Fields of the new item that were never set are left out, not written as null.
    EXPECT_EQ(
        dump_compact(saved_mode_record(*mode)),
        R"({"device":"D1","width":2560,"height":1440,"layout":[{"device":"D1","width":2560}],"hz":144})");
}

}  // namespace
}  // namespace tintavo
