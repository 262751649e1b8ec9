/*
 * Checks the record made for a monitor as dumped text, so that the order of its keys counts as
 * well as their values.
 */
#include "main/display_records.hpp"

#include <gtest/gtest.h>

#include "platform/sim_fixture.hpp"
#include "support/json_text.hpp"

namespace tintavo {
namespace {

using tintavo::testing::SimFixture;

TEST(DisplayRecords, MonitorRecordKeysInOrder) {
    SimFixture f(R"({"monitors": [
        {"device": "\\\\.\\DISPLAY2", "x": 1920, "width": 2560, "height": 1440},
        {"device": "\\\\.\\DISPLAY1", "width": 1920, "height": 1080, "primary": true}]})");
    const std::vector<displays::Monitor> list = displays::list_monitors(f.desk);
    // DISPLAY1 is second in the fixture but first in the list, and its x and y, not given there,
    // come out as 0.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(dump_compact(monitor_record(list[0])),
              "{\"id\":\"\\\\\\\\.\\\\DISPLAY1\",\"label\":\"Display 1 \\u00b7 1920\\u00d71080 "
              "\\u00b7 Primary\",\"primary\":true,\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}");
}

}  // namespace
}  // namespace tintavo
