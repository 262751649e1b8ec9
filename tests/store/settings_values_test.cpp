/*
 * Checks how stored records become the typed filter and crosshair settings, and which edits are
 * refused. filter_set_from and crosshair_from accept loose input: a filter number complains when
 * it is asked for its value, while a crosshair carries its first complaint as text in unreadable.
 * refuse_bad_crosshair_keys is the strict side and throws a ValueError for a bad offset, hold key
 * or picture. Many crosshair rows are merged over DEFAULT_CROSSHAIR first, so that the key under
 * test is what differs.
 */
#include "store/settings_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/defaults.hpp"

namespace tintavo {
namespace {

// A filter number's two readings: the number (the matrix and neutrality) and the amount (the
// trail); nullopt where the reading throws.
struct NumberCase {
    const char* name;
    Record value;
    std::optional<double> number;
    std::optional<double> amount;
};

// Taking a pointer to the member function lets one table row check both readings. Only a
// ValueError turns into nullopt; an exception of another type passes through and fails the test.
std::optional<double> reading(double (FilterNumber::*read)() const, const FilterNumber& n) {
    try {
        return (n.*read)();
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

TEST(FilterSetFrom, NumbersReadLenientlyAndFalseValuesAreNoAmount) {
    // The two readings part on null, empty text, an empty list and an empty record: the amount
    // takes them as 0 and the number throws. A list holding 1 is not empty, so both throw, as they
    // do for 1e400, which is beyond the range of a double.
    const NumberCase cases[] = {
        {"integer", 2, 2.0, 2.0},
        {"fraction", 0.25, 0.25, 0.25},
        {"true", true, 1.0, 1.0},
        {"false", false, 0.0, 0.0},
        {"zero", 0, 0.0, 0.0},
        {"numeric text", " 0.25 ", 0.25, 0.25},
        {"null", nullptr, std::nullopt, 0.0},
        {"empty text", "", std::nullopt, 0.0},
        {"empty list", Record::array(), std::nullopt, 0.0},
        {"empty record", Record::object(), std::nullopt, 0.0},
        {"word", "lots", std::nullopt, std::nullopt},
        {"too large", "1e400", std::nullopt, std::nullopt},
        {"list", Record::array({1}), std::nullopt, std::nullopt},
    };
    for (const NumberCase& c : cases) {
        // This call is outside the try in reading, so a set must be built without throwing even
        // from "lots". The failure belongs to the later call of number or amount.
        const FilterSet set = filter_set_from({{"motionBlur", c.value}});
        EXPECT_EQ(reading(&FilterNumber::number, set.motion_blur), c.number) << c.name;
        EXPECT_EQ(reading(&FilterNumber::amount, set.motion_blur), c.amount) << c.name;
    }
    // The complaint is the one a lenient read of the record raises.
    try {
        (void)filter_set_from({{"sharpen", "lots"}}).sharpen.number();
        // Reached only if number() returned a value, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no complaint";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "could not convert text to a number: \"lots\"");
    }
}

TEST(FilterSetFrom, AbsentKeysAndNonRecordsGiveTheNeutralSet) {
    for (const Record& filters : {Record::object(), Record(), Record("x"), neutral_filters()}) {
        const FilterSet set = filter_set_from(filters);
        // Neutral is not zero throughout: contrast and visibility saturation rest at 1 and
        // brightness at 0, so a reader that filled missing keys with 0 would fail here.
        EXPECT_EQ(set.contrast.number(), 1.0) << filters.dump();
        EXPECT_EQ(set.visibility_saturation.number(), 1.0) << filters.dump();
        EXPECT_EQ(set.brightness.number(), 0.0) << filters.dump();
        EXPECT_FALSE(set.holo) << filters.dump();
    }
    // The flag goes by truthiness, so a stored 1 turns it on and empty text leaves it off.
    EXPECT_TRUE(filter_set_from({{"holo", 1}}).holo);
    EXPECT_FALSE(filter_set_from({{"holo", ""}}).holo);
}

TEST(CrosshairFrom, ReadingsFallbacksAndTheFirstComplaint) {
    const Crosshair read = crosshair_from({{"enabled", 1},
                                           {"style", ""},
                                           {"size", 2.7},
                                           {"thickness", "3"},
                                           {"gap", true},
                                           {"opacity", "0.5"},
                                           {"centerDot", "yes"},
                                           {"color", 5}});
    EXPECT_TRUE(read.enabled);
    // Empty text counts as no style and takes the fallback. The other odd kinds are converted: the
    // colour 5 becomes text, the size 2.7 is cut to 2, and true as a gap is 1.
    EXPECT_EQ(read.style, "cross");
    EXPECT_EQ(read.color, "5");
    EXPECT_EQ(read.size, 2);
    EXPECT_EQ(read.thickness, 3);
    EXPECT_EQ(read.gap, 1);
    EXPECT_EQ(read.opacity, 0.5);
    EXPECT_TRUE(read.center_dot);
    // Empty means that size, thickness, gap and opacity could all be read.
    EXPECT_TRUE(read.unreadable.empty());

    const Crosshair absent = crosshair_from(Record::object());
    // These fallbacks for missing keys are not the values of a new user's crosshair, which a fresh
    // store saves with the colour #d7ff57, an opacity of 0.95 and the centre dot on.
    EXPECT_EQ(absent.color, "#ffffff");
    EXPECT_EQ(absent.opacity, 1.0);
    EXPECT_FALSE(absent.center_dot);

    // Read in the order size, thickness, gap, opacity: the first failure is the one raised.
    EXPECT_EQ(crosshair_from({{"opacity", "dim"}, {"size", "big"}}).unreadable,
              "could not convert text to a number: \"big\"");
    // 1e300 is a valid number, but the gap is an integer and cannot hold it, so this is a
    // complaint too and not a silent cut.
    EXPECT_EQ(crosshair_from({{"gap", 1e300}}).unreadable, "integer too large: 1e+300");
}

TEST(CrosshairFrom, UnknownKeysAreKeptInOrderAndCompareAsValues) {
    // Neither key is known to the reader, and merging puts them after the default ones, so extra
    // should hold just these two in this order.
    const Record stored = merged(DEFAULT_CROSSHAIR, {{"later", 1}, {"another", {{"a", 1}}}});
    const Crosshair read = crosshair_from(stored);
    EXPECT_EQ(read.extra, (Record{{"later", 1}, {"another", {{"a", 1}}}}));
    EXPECT_EQ(read.extra.begin().key(), "later");

    // Extra values compare by worth and not by kind: 1, 1.0 and true are equal and 2 is not. A
    // number that is only spelled differently therefore does not make the crosshair a different
    // one.
    EXPECT_EQ(read, crosshair_from(merged(stored, {{"later", 1.0}})));
    EXPECT_EQ(read, crosshair_from(merged(stored, {{"later", true}})));
    EXPECT_FALSE(read == crosshair_from(merged(stored, {{"later", 2}})));
    // A crosshair without the extra keys differs, even though its known settings are the same.
    EXPECT_FALSE(read == crosshair_from(DEFAULT_CROSSHAIR));
}

TEST(CrosshairFrom, OffsetsHoldKeyAndPictureReadForgivingly) {
    const struct {
        Record stored;
        long long offset_x, offset_y;
        long long hold_vk;
        const char* hold_label;
        const char* image;
    } cases[] = {
        {Record::object(), 0, 0, 0, "", ""},
        {{{"offsetX", 12}, {"offsetY", -7.9}}, 12, -7, 0, "", ""},
        {{{"offsetX", "40"}, {"offsetY", "west"}}, 40, 0, 0, "", ""},
        // Kept as set: the drawing applies the limits.
        {{{"offsetX", 900}, {"offsetY", -900}}, 900, -900, 0, "", ""},
        {{{"hideWhileHeld", {{"vk", 2}, {"label", "Right button"}}}}, 0, 0, 2, "Right button", ""},
        {{{"hideWhileHeld", {{"vk", 300}, {"label", "?"}}}}, 0, 0, 0, "?", ""},
        {{{"hideWhileHeld", {{"vk", "x"}}}}, 0, 0, 0, "", ""},
        {{{"hideWhileHeld", 5}}, 0, 0, 0, "", ""},
        {{{"image", "data:image/png;base64,AAAA"}}, 0, 0, 0, "", "data:image/png;base64,AAAA"},
        {{{"image", 12}}, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        // Fractions are cut towards zero, so -7.9 gives -7. A key code of 300 is out of range and
        // reads as 0 while its label stays, and an offset of "west" reads as 0 without disturbing
        // the other offset.
        const Crosshair read = crosshair_from(merged(DEFAULT_CROSSHAIR, c.stored));
        EXPECT_EQ(read.offset_x, c.offset_x) << c.stored.dump();
        EXPECT_EQ(read.offset_y, c.offset_y) << c.stored.dump();
        EXPECT_EQ(read.hide_while_held, (HoldKey{c.hold_vk, c.hold_label})) << c.stored.dump();
        EXPECT_EQ(read.image.text(), c.image) << c.stored.dump();
        EXPECT_TRUE(read.unreadable.empty()) << "the later keys never stop the engine";
        EXPECT_TRUE(read.extra.empty()) << "known keys are not extra: " << read.extra.dump();
    }
    // The limits are 500 either way and both belong to the range; a value inside it, such as -3,
    // comes back as it is.
    EXPECT_EQ(clamped_offset(900), 500);
    EXPECT_EQ(clamped_offset(-501), -500);
    EXPECT_EQ(clamped_offset(-3), -3);

    // Each one is part of the value, so of the redraw stamp.
    const Crosshair base = crosshair_from(DEFAULT_CROSSHAIR);
    // Writing a fallback out in full must equal leaving the key away.
    EXPECT_EQ(base, crosshair_from(merged(DEFAULT_CROSSHAIR, {{"offsetX", 0}, {"image", ""}})));
    // One key is changed at a time, so a field left out of the comparison shows up by itself.
    for (const Record& change : {Record{{"offsetX", 1}}, Record{{"offsetY", -1}},
                                 Record{{"hideWhileHeld", {{"vk", 5}, {"label", "Mouse 4"}}}},
                                 Record{{"image", "data:image/png;base64,AA"}}})
        EXPECT_FALSE(base == crosshair_from(merged(DEFAULT_CROSSHAIR, change))) << change.dump();
}

TEST(RefuseBadCrosshairKeys, RefusesWithTheSentenceAndTakesWhatIsGood) {
    // Edits are judged more strictly than stored values are read. The offset -500.5 is refused
    // though cutting it would give -500, and the key code 2.5 is refused instead of becoming 2.
    // Numeric text such as "12" still passes.
    const std::string offset_x = "The value of offsetX must be a number from -500 to 500.";
    const std::string hold =
        "hideWhileHeld must be {\"vk\": a virtual-key code from 0 to 254, \"label\": text}.";
    const struct {
        Record edit;
        std::string complaint;  // empty: taken
    } cases[] = {
        {{{"offsetX", 500}, {"offsetY", -500}}, ""},
        {{{"offsetX", "12"}}, ""},
        {{{"offsetX", 501}}, offset_x},
        {{{"offsetX", "left"}}, offset_x},
        {{{"offsetX", nullptr}}, offset_x},
        {{{"offsetY", -500.5}}, "The value of offsetY must be a number from -500 to 500."},
        {{{"hideWhileHeld", {{"vk", 0}, {"label", ""}}}}, ""},
        {{{"hideWhileHeld", {{"vk", 6}, {"label", "Mouse 5"}}}}, ""},
        {{{"hideWhileHeld", {{"vk", 255}, {"label", ""}}}}, hold},
        {{{"hideWhileHeld", {{"vk", 2.5}}}}, hold},
        {{{"hideWhileHeld", {{"label", "Right"}}}}, hold},
        {{{"hideWhileHeld", {{"vk", 2}, {"label", {1, 2}}}}}, hold},
        {{{"hideWhileHeld", {{"vk", 2}, {"label", std::string(300, 'x')}}}},
         "The hold key's label is too long."},
        {{{"hideWhileHeld", "right"}}, hold},
        {{{"image", ""}}, ""},
        {{{"image", 3}}, "The crosshair picture must be a PNG image."},
        {{{"image", "data:image/gif;base64,R0lGOD"}}, "The crosshair picture must be a PNG image."},
        {{{"size", "large"}}, ""},  // the drawing's numbers are refuse_non_numbers' to judge
    };
    for (const auto& c : cases) {
        try {
            refuse_bad_crosshair_keys(c.edit);
            // Getting here means that nothing was thrown, so a row that expects a complaint fails
            // on this line.
            EXPECT_EQ(c.complaint, "") << c.edit.dump();
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.complaint) << c.edit.dump();
        }
    }
}

}  // namespace
}  // namespace tintavo
