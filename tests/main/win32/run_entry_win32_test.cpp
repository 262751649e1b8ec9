// The Run entry in the real registry (under Wine in the test run).
#include <gtest/gtest.h>

#include "main/run_entry.hpp"
#include "platform/native.hpp"
#include "support/utf.hpp"

namespace tintavo {
namespace {

constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(Win32RunEntry, WritesTheQuotedExecutableAndRemovesBothValuesWhenTurnedOff) {
    auto registry = platform::make_native_registry();
    auto environment = platform::make_native_environment();
    auto files = platform::make_native_files();
    auto key = registry->open_current_user(
        RUN_KEY, platform::REGISTRY_QUERY_VALUE | platform::REGISTRY_SET_VALUE);
    ASSERT_EQ(key.status, 0);
    ASSERT_EQ(key.key->set_string("Glasmere", "\"C:\\old\\Glasmere.exe\" --background"), 0);

    set_run_at_startup(*registry, *environment, *files, true);
    std::string expected = "\"";  // built piece by piece: GCC 12 warns falsely on "..." + string
    expected += path_to_utf8(environment->executable_path());
    expected += "\" --background";
    EXPECT_EQ(key.key->get_string("Tintavo"), expected);
    EXPECT_FALSE(key.key->get_string("Glasmere"));

    set_run_at_startup(*registry, *environment, *files, false);
    EXPECT_FALSE(key.key->get_string("Tintavo"));
    EXPECT_FALSE(key.key->get_string("Glasmere"));
    EXPECT_NO_THROW(
        set_run_at_startup(*registry, *environment, *files, false));  // nothing left to delete
}

}  // namespace
}  // namespace tintavo
