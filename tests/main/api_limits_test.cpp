// What the page may send: finite numbers only, texts of a sane length, and no key that would
// make every later save and get_state carry a megabyte.
#include <gtest/gtest.h>

#include "main/api.hpp"
#include "main/api_fixture.hpp"
#include "store/defaults.hpp"
#include "store/limits.hpp"

namespace tintavo {
namespace {

using Kind = platform::Bridge::Reply::Kind;

// Runs the stepped engine, binds the window and pushes once before each test; gtest builds a new
// rig per test, so no state carries over.
class ApiLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.overlay.start();
        rig_.api.bind_window(rig_.window);
        rig_.api.push(true);
    }
    // Saves at once instead of waiting for the delayed save, then reads the file back. A file that
    // cannot be read counts as 0 bytes.
    std::size_t saved_size() {
        rig_.store.save();
        return rig_.system.read_file(rig_.store.state_path()).value_or("").size();
    }
    testing::ApiRig rig_;
};

TEST_F(ApiLimits, NotANumberAndInfinitiesAreRefusedAndChangeNothing) {
    const StoreState before = rig_.store.state();
    // Each value is a quoted JSON string, so the arguments parse and the refusal has to come from
    // turning the text into a number. That is why the kind is failed here and bad_arguments for
    // the bare 1e400 below.
    for (const char* bad : {"\"nan\"", "\"NaN\"", "\"inf\"", "\"-Infinity\"", "\"1e400\""}) {
        SCOPED_TRACE(bad);
        const std::string value = bad;
        const std::pair<const char*, std::string> calls[] = {
            {"set_filters", "[{\"hue\": " + value + "}, true]"},
            {"remember_baseline", "[\"custom\", {\"brightness\": " + value + "}]"},
            {"set_crosshair", "[{\"size\": " + value + "}]"},
        };
        for (const auto& [method, arguments] : calls) {
            const auto reply = rig_.table.call(method, arguments);
            EXPECT_EQ(reply.kind, Kind::failed) << method;
            // Only the ending is compared, because the start of the message depends on the key
            // that was refused.
            EXPECT_TRUE(as_text(reply.value).ends_with("must be a number.")) << reply.value;
        }
    }
    const StoreState after = rig_.store.state();
    EXPECT_EQ(after.filters, before.filters);
    EXPECT_EQ(after.baseline, before.baseline);
    EXPECT_EQ(after.crosshair, before.crosshair);
    // The numbers the parser itself would never make: 1e400 in a number's place.
    EXPECT_EQ(rig_.table.call("set_filters", "[{\"hue\": 1e400}, true]").kind, Kind::bad_arguments);
}

TEST_F(ApiLimits, AMegabyteKeyIsDroppedAndStateJsonStaysSmall) {
    // 1 << 20 is 1,048,576 characters. Kept under a new key by three methods in five rounds, that
    // would be about 15 MB in state.json.
    const std::string huge(1 << 20, 'x');
    const std::size_t before = saved_size();
    for (int i = 0; i < 5; ++i) {
        const std::string key = "\"k" + std::to_string(i) + "\"";
        const std::string big = "{" + key + ": \"" + huge + "\"}";
        for (const auto& [method, arguments] :
             {std::pair<const char*, std::string>{"set_filters", "[" + big + ", true]"},
              {"set_crosshair", "[" + big + "]"},
              {"remember_baseline", "[\"custom\", " + big + "]"},
              {"set_filters", "[{\"hue\": \"" + huge + "\"}, true]"}}) {
            const auto reply = rig_.table.call(method, arguments);
            // The methods may answer differently, with a result or a failure; what matters is that
            // the arguments were read, so the size check below tests the methods and not the
            // parser.
            EXPECT_NE(reply.kind, Kind::bad_arguments) << method;
        }
    }
    // The 1024 bytes leave room for ordinary changes, while a single kept text would overshoot
    // them a thousandfold.
    EXPECT_LT(saved_size(), before + 1024);
    const StoreState s = rig_.store.state();
    EXPECT_FALSE(s.filters.contains("k0"));
    EXPECT_FALSE(s.crosshair.contains("k0"));
    EXPECT_FALSE(s.baseline.contains("k0"));
}

TEST_F(ApiLimits, ExtraCrosshairKeysStayWithinTheirCap) {
    Record extra = Record::object();
    // The keys run from mark0 to mark39, more than the cap lets in, so the expected size is exact:
    // the defaults plus EXTRA_KEY_LIMIT.
    for (int i = 0; i < 40; ++i) extra["mark" + std::to_string(i)] = i;
    ASSERT_EQ(rig_.table.call("set_crosshair", "[" + extra.dump() + "]").kind, Kind::result);
    const Record crosshair = rig_.store.state().crosshair;
    EXPECT_EQ(crosshair.size(), DEFAULT_CROSSHAIR.size() + EXTRA_KEY_LIMIT);
    EXPECT_EQ(crosshair["mark0"], 0);  // the redraw stamp counts these: they stay, in order
    EXPECT_FALSE(crosshair.contains("mark16"));
}

TEST_F(ApiLimits, OverlongTextsAreRefused) {
    // One character over the limit; the quotes belong to the JSON and do not count towards the
    // length.
    const std::string id = "\"" + std::string(TEXT_LIMIT + 1, 'x') + "\"";
    const std::pair<const char*, std::string> calls[] = {
        {"set_hotkey", "[120, " + id + "]"},
        {"set_settings", "[{\"monitorId\": " + id + "}]"},
        {"note_identity", "[" + id + "]"},
        {"remember_baseline", "[" + id + ", {}]"},
    };
    const StoreState before = rig_.store.state();
    for (const auto& [method, arguments] : calls) {
        const auto reply = rig_.table.call(method, arguments);
        EXPECT_EQ(reply.kind, Kind::failed) << method;
        EXPECT_TRUE(as_text(reply.value).ends_with("is too long.")) << reply.value;
    }
    // These are the fields the refused calls would have written, so a check made after the
    // assignment would show here.
    const StoreState after = rig_.store.state();
    EXPECT_EQ(after.hotkey.label, before.hotkey.label);
    EXPECT_EQ(after.monitor_id, before.monitor_id);
    EXPECT_EQ(after.baseline_id, before.baseline_id);
    // At the limit is fine.
    const std::string fits = "\"" + std::string(TEXT_LIMIT, 'x') + "\"";
    EXPECT_EQ(rig_.table.call("set_hotkey", "[120, " + fits + "]").kind, Kind::result);
}

TEST_F(ApiLimits, NestingPastTheLimitIsRefusedByTheTable) {
    // MAX_JSON_DEPTH pairs of brackets sit exactly at the limit: the text parses as one argument,
    // and get_state refuses the count. One more pair around it is refused while parsing, before
    // arguments are counted.
    std::string deep = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
    EXPECT_EQ(rig_.table.call("get_state", deep).kind, Kind::failed);  // an array, wrong count
    deep = "[" + deep + "]";
    const auto reply = rig_.table.call("get_state", deep);
    EXPECT_EQ(reply.kind, Kind::bad_arguments) << reply.value;
}

}  // namespace
}  // namespace tintavo
