/*
 * Checks what set_run_at_startup leaves under the Run key of a simulated registry. The fixture
 * writes a small file as the executable and names it through system_, which is passed as both the
 * environment and the file access. Tests seed values, switch the entry on or off, then read the
 * whole key back with run(), so leftovers show as well as the new value. The last test covers the
 * simulated registry's own name matching.
 */
#include "main/run_entry.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/sim_registry.hpp"
#include "store/test_system.hpp"
#include "support/utf.hpp"

namespace tintavo {
namespace {

using platform::sim::RUN_KEY;
using platform::sim::SimRegistry;

class RunEntryTest : public ::testing::Test {
  protected:
    // The executable sits in a folder of its own, where a loader can be put beside it.
    RunEntryTest()
        : exe_(folder_.path() / "Program Files" / "Tintavo.exe"), system_(folder_.path()) {
        system_.executable = exe_;
        std::filesystem::create_directories(exe_.parent_path());
        std::ofstream(exe_) << "exe";
    }
    Record run() const { return registry_.values(RUN_KEY); }

    testing::TempFolder folder_;
    std::filesystem::path exe_;
    testing::TestSystem system_;
    SimRegistry registry_;
};

TEST_F(RunEntryTest, NamesTheQuotedExecutableWithBackgroundAndDropsTheEarlierEntry) {
    registry_.set_value(RUN_KEY, "Glasmere", "old");
    registry_.set_value(RUN_KEY, "Other", "keep");
    set_run_at_startup(registry_, system_, system_, true);
    // The path has a space in "Program Files", so the quotes keep Windows from splitting the
    // command there.
    EXPECT_EQ(run(), (Record{{"Other", "keep"},
                             {"Tintavo", "\"" + path_to_utf8(exe_) + "\" --background"}}));
    // The 2 is KEY_SET_VALUE: the key is opened with the right to write and no more.
    EXPECT_EQ(registry_.calls().front(),
              std::string("RegOpenKeyExW ") + std::string(RUN_KEY) + " 2");
}

TEST_F(RunEntryTest, PrefersTheLoaderBesideTheExecutable) {
    const auto loader = exe_.parent_path() / "TintavoLoader.exe";
    std::ofstream(loader) << "loader";
    set_run_at_startup(registry_, system_, system_, true);
    EXPECT_EQ(run()["Tintavo"], "\"" + path_to_utf8(loader) + "\" --background");
}

TEST_F(RunEntryTest, TurningItOffDeletesBothValuesAndMissingValuesAreFine) {
    registry_.set_value(RUN_KEY, "Glasmere", "old");
    registry_.set_value(RUN_KEY, "Tintavo", "x");
    set_run_at_startup(registry_, system_, system_, false);
    EXPECT_EQ(run(), Record::object());
    // Both values are already gone, so a delete that finds nothing must count as success.
    EXPECT_NO_THROW(set_run_at_startup(registry_, system_, system_, false));
    set_run_at_startup(registry_, system_, system_, true);
    registry_.set_value(RUN_KEY, "Glasmere", "again");
    set_run_at_startup(registry_, system_, system_, true);
    EXPECT_FALSE(run().contains("Glasmere"));
}

TEST_F(RunEntryTest, AKeyThatCannotBeOpenedOrWrittenFailsWithTheErrorCode) {
    registry_.fail_opens(platform::REGISTRY_ACCESS_DENIED);
    try {
        set_run_at_startup(registry_, system_, system_, true);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not open the start-up key (error 5)");
    }
    // Opens work again, so the failures below can come only from writing or deleting. Turning off
    // must throw as well: a denied delete is not the same as a missing value.
    registry_.fail_opens(platform::REGISTRY_SUCCESS);
    registry_.fail_writes(platform::REGISTRY_ACCESS_DENIED);
    EXPECT_THROW(set_run_at_startup(registry_, system_, system_, true), std::runtime_error);
    EXPECT_THROW(set_run_at_startup(registry_, system_, system_, false), std::runtime_error);
}

TEST(SimRegistry, KeyAndValueNamesIgnoreLetterCase) {
    SimRegistry registry;
    registry.set_value("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RUN", "tintavo", "a");
    auto opened = registry.open_current_user(RUN_KEY, platform::REGISTRY_SET_VALUE);
    ASSERT_TRUE(opened.key);
    EXPECT_EQ(opened.key->set_string("Tintavo", "b"), 0);
    // Writing under another letter case replaces the data but keeps the name as first stored, and
    // adds no second value.
    EXPECT_EQ(registry.values(RUN_KEY), (Record{{"tintavo", "b"}}));
    EXPECT_EQ(opened.key->get_string("TINTAVO"), "b");
    EXPECT_EQ(opened.key->delete_value("TINTAVO"), 0);
    EXPECT_FALSE(opened.key->get_string("Tintavo"));
    EXPECT_EQ(opened.key->delete_value("Tintavo"), platform::REGISTRY_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace tintavo
