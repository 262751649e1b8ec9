/*
 * Checks the list of modes that describe offers for a monitor. A simulated desktop is built from
 * JSON or from the fixture's default, describe is called with a device, a native record and an
 * active id, and summary flattens the entries into text lines that are compared whole. The table
 * covers which sizes are listed and in which order, and the separate tests cover a stretched
 * monitor, a record without a rate and an unplugged monitor.
 */
#include <gtest/gtest.h>

#include "resolution/switcher_fixture.hpp"

namespace tintavo::resolution {
namespace {

using tintavo::testing::D1;
using tintavo::testing::SwitcherFixture;

// Replaces each occurrence of from with to, copying the text between matches. The search goes on
// behind the match in the input, so inserted text is not searched again. from must not be empty:
// it would be found at start itself and the loop would not move on.
std::string plain(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos;
         start = at + from.size())
        out.append(text, start, at - start).append(to);
    // Appends the tail behind the last match, which is the whole text when nothing matched.
    return out.append(text, start, std::string::npos);
}

// One line per entry: id|name|detail|width|height|available|active, with "x" for "×" and
// "." for " · " so the tables stay readable.
std::vector<std::string> summary(const std::vector<ModeChoice>& list) {
    std::vector<std::string> out;
    for (const ModeChoice& e : list) {
        std::string line = e.id + "|" + e.name + "|" + e.detail + "|" + std::to_string(e.width) +
                           "|" + std::to_string(e.height) + "|" + (e.available ? "yes" : "no") +
                           "|" + (e.active ? "ACTIVE" : "-");
        // The inner call replaces the two UTF-8 bytes of the multiplication sign, the outer one
        // the middle dot together with the spaces around it, so "2560×1440 · 240 Hz" becomes
        // "2560x1440.240 Hz".
        out.push_back(plain(plain(line, "\xC3\x97", "x"), " \xC2\xB7 ", "."));
    }
    return out;
}

// The detail expected for a preset that the monitor does not offer, so in the tables it goes with
// "no" in the available field.
constexpr const char* ADD = "Add this size in the graphics driver";

// The argument is the rest of the monitor's JSON members without the closing brace, which is added
// here. The literal is raw, so the JSON parser is what turns the doubled backslashes into single
// ones.
std::string monitor_json(const std::string& size_and_modes) {
    return R"({"monitors": [{"device": "\\\\.\\DISPLAY1", "primary": true, )" + size_and_modes +
           "}]}";
}

// One row of the table: desktop is the JSON for the fixture, the next three fields are the
// arguments of describe in their order, and expected holds the complete list, so an extra or
// missing entry fails too.
struct Case {
    const char* name;
    std::string desktop;
    std::string device;
    std::optional<SavedMode> native;
    std::string active;
    std::vector<std::string> expected;
};

TEST(Describe, ModeListCases) {
    // The larger 4:3 sizes are given out of order to show the sorting. 1280x800 is 8:5 and 800x600
    // is narrower than 1024, so neither may appear. 1152x864 lists 75 before 60 and 1280x960 stops
    // at 120, so the rate cannot simply be the last one listed or the monitor's 240.
    const std::string extras = monitor_json(
        R"("width": 2560, "height": 1440, "hz": 240, "modes": [[2560, 1440, [60, 240]],
           [1440, 1080, [60, 144, 240]], [1280, 960, [60, 120]], [1600, 1200, [60]],
           [1400, 1050, [60, 75]], [1152, 864, [75, 60]], [1920, 1440, [60, 144]],
           [1280, 800, [60]], [800, 600, [60]]])");
    // The monitor's own size is also a preset here. Besides the presets it offers five 4:3 sizes,
    // and 1152x864, the smallest of them, is the one that must drop out.
    const std::string square = monitor_json(
        R"("width": 1280, "height": 1024, "hz": 75, "modes": [[1280, 1024, [60, 75]],
           [1024, 768, [60]], [1600, 1200, [60]], [2048, 1536, [60]], [1920, 1440, [60]],
           [1400, 1050, [60]], [1152, 864, [60]]])");
    const std::optional<SavedMode> stretched = read_saved_mode({{"device", D1},
                                                                {"width", 2560},
                                                                {"height", 1440},
                                                                {"hz", 240},
                                                                {"bits", 32},
                                                                {"layout", Record::array()}});
    const Case cases[] = {
        {"no device name",
         extras,
         "",
         std::nullopt,
         "native",
         {"1440x1080|1440x1080|" + std::string(ADD) + "|1440|1080|no|ACTIVE",
          "1280x960|1280x960|" + std::string(ADD) + "|1280|960|no|-",
          "1280x1024|1280x1024|" + std::string(ADD) + "|1280|1024|no|-",
          "1024x768|1024x768|" + std::string(ADD) + "|1024|768|no|-"}},
        {"no device name, a stretch active",
         extras,
         "",
         std::nullopt,
         "1440x1080",
         {"1440x1080|1440x1080|" + std::string(ADD) + "|1440|1080|no|-",
          "1280x960|1280x960|" + std::string(ADD) + "|1280|960|no|-",
          "1280x1024|1280x1024|" + std::string(ADD) + "|1280|1024|no|-",
          "1024x768|1024x768|" + std::string(ADD) + "|1024|768|no|-"}},
        {"extras: 4:3 and 5:4 from 1024 wide, largest first",
         extras,
         D1,
         std::nullopt,
         "native",
         {"native|Native|2560x1440.240 Hz|2560|1440|yes|ACTIVE",
          "1440x1080|1440x1080|1440x1080.240 Hz|1440|1080|yes|-",
          "1280x960|1280x960|1280x960.120 Hz|1280|960|yes|-",
          "1280x1024|1280x1024|" + std::string(ADD) + "|1280|1024|no|-",
          "1024x768|1024x768|" + std::string(ADD) + "|1024|768|no|-",
          "1920x1440|1920x1440|1920x1440.144 Hz|1920|1440|yes|-",
          "1600x1200|1600x1200|1600x1200.60 Hz|1600|1200|yes|-",
          "1400x1050|1400x1050|1400x1050.75 Hz|1400|1050|yes|-",
          "1152x864|1152x864|1152x864.75 Hz|1152|864|yes|-"}},
        {"own 1280x1024 marks native and the preset; five extras cut to four",
         square,
         D1,
         std::nullopt,
         "",
         {"native|Native|1280x1024.75 Hz|1280|1024|yes|ACTIVE",
          "1440x1080|1440x1080|" + std::string(ADD) + "|1440|1080|no|-",
          "1280x960|1280x960|" + std::string(ADD) + "|1280|960|no|-",
          "1280x1024|1280x1024|1280x1024.75 Hz|1280|1024|yes|ACTIVE",
          "1024x768|1024x768|1024x768.60 Hz|1024|768|yes|-",
          "2048x1536|2048x1536|2048x1536.60 Hz|2048|1536|yes|-",
          "1920x1440|1920x1440|1920x1440.60 Hz|1920|1440|yes|-",
          "1600x1200|1600x1200|1600x1200.60 Hz|1600|1200|yes|-",
          "1400x1050|1400x1050|1400x1050.60 Hz|1400|1050|yes|-"}},
    };
    for (const Case& c : cases) {
        // A fresh desktop for each row keeps one case from affecting the next.
        SwitcherFixture f(c.desktop);
        EXPECT_EQ(summary(f.switcher.describe(c.device, c.native, c.active)), c.expected) << c.name;
    }
}

TEST(Describe, StretchedMonitorUsesItsNativeRecord) {
    SwitcherFixture f;
    const auto r = f.switcher.use_mode(D1, "1440x1080", std::nullopt, "native");
    // An empty message means the switch succeeded. The test stops here otherwise, since the rest
    // relies on the record and the active id that it returned.
    ASSERT_EQ(r.message, "");
    const std::vector<std::string> list = summary(f.switcher.describe(D1, r.native, r.active));
    // Guards the fixed indexes below, which would read past the end of a shorter list.
    ASSERT_GE(list.size(), 5u);
    // The monitor now runs 1440x1080, so 2560x1440 can only come from the record that use_mode
    // returned.
    EXPECT_EQ(list[0], "native|Native|2560x1440.240 Hz|2560|1440|yes|-");
    EXPECT_EQ(list[1], "1440x1080|1440x1080|1440x1080.240 Hz|1440|1080|yes|ACTIVE");
    EXPECT_EQ(list[2], "1280x960|1280x960|1280x960.240 Hz|1280|960|yes|-");
    EXPECT_EQ(list[3], "1280x1024|1280x1024|1280x1024.75 Hz|1280|1024|yes|-");

    // Another monitor's record is not this monitor's home: its own mode is.
    const std::vector<std::string> other =
        summary(f.switcher.describe(tintavo::testing::D2, r.native, r.active));
    EXPECT_EQ(other[0], "native|Native|1920x1080.144 Hz|1920|1080|yes|ACTIVE");
    EXPECT_EQ(other[1], "1440x1080|1440x1080|1440x1080.60 Hz|1440|1080|yes|-");
}

TEST(Describe, PreferredRateFallsBackToTheCurrentRate) {
    SwitcherFixture f;
    // A stored record without a rate: the native entry shows no rate, the presets take the
    // current rate.
    const auto native = read_saved_mode({{"device", D1}, {"width", 2560}, {"height", 1440}});
    const std::vector<std::string> list = summary(f.switcher.describe(D1, native, "native"));
    // The monitor itself runs at 240 Hz, so the missing rate shows that this entry was built from
    // the record and not from the current mode.
    EXPECT_EQ(list[0], "native|Native|2560x1440|2560|1440|yes|ACTIVE");
    EXPECT_EQ(list[1], "1440x1080|1440x1080|1440x1080.240 Hz|1440|1080|yes|-");
}

TEST(Describe, UnpluggedMonitorKeepsItsRecordEntry) {
    SwitcherFixture f;
    // Once detached, D1 offers no modes, so the presets turn unavailable while the native entry
    // still comes from the record.
    ASSERT_TRUE(f.desktop->set_attached(D1, false));
    const auto native =
        read_saved_mode({{"device", D1}, {"width", 2560}, {"height", 1440}, {"hz", 240}});
    const std::vector<std::string> list = summary(f.switcher.describe(D1, native, "native"));
    // The native entry plus the four presets. Without a record, as in the last check, only the
    // four presets remain.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], "native|Native|2560x1440.240 Hz|2560|1440|yes|ACTIVE");
    EXPECT_EQ(list[1], "1440x1080|1440x1080|" + std::string(ADD) + "|1440|1080|no|-");
    EXPECT_EQ(summary(f.switcher.describe(D1, std::nullopt, "native")).size(), 4u);
}

}  // namespace
}  // namespace tintavo::resolution
