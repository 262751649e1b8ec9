/*
 * Pins the exact text of the log file and of the failure report. A message becomes one entry ended
 * by CRLF, and AppLog appends it to the path its callback returns, letting no failure of the
 * callback or the write reach the caller. The report tests throw inside nested in_step calls and
 * expect the step names to come back out of the caught exception.
 */
#include "main/app_log.hpp"

#include <gtest/gtest.h>

#include "main/failure_report.hpp"
#include "store/test_system.hpp"
#include "support/record.hpp"

namespace tintavo {
namespace {

TEST(AppLog, EntriesAppendWithCrLfAndWithoutTrailingSpace) {
    struct Case {
        const char* message;
        const char* entry;
    };
    const Case cases[] = {
        {"icon: no such file", "icon: no such file\r\n"},
        {"share: disk full \n\t ", "share: disk full\r\n"},
        {"first\nsecond\r\nthird\rfourth", "first\r\nsecond\r\nthird\r\nfourth\r\n"},
        {"  kept in front", "  kept in front\r\n"},
        {"", "\r\n"},
    };
    // Whitespace is cut at the end only, and "\n", "\r\n" and a lone "\r" inside a message each
    // become one "\r\n".
    for (const Case& c : cases) EXPECT_EQ(log_entry(c.message), c.entry) << c.message;

    testing::TempFolder folder;
    testing::TestSystem system(folder.path());
    AppLog log(system, [&] { return folder.path() / "log.txt"; });
    log.log("import: one");
    log.log("import: two\n");
    EXPECT_EQ(system.read_file(folder.path() / "log.txt"), "import: one\r\nimport: two\r\n");
}

TEST(AppLog, AFileThatCannotBeWrittenIsIgnored) {
    testing::TempFolder folder;
    testing::TestSystem system(folder.path());
    AppLog unwritable(system, [&] { return folder.path() / "missing" / "log.txt"; });
    EXPECT_NO_THROW(unwritable.log("icon: x"));
    // Here the callback itself throws, so log has no path to open at all.
    AppLog no_folder(system, []() -> std::filesystem::path { throw std::runtime_error("no"); });
    EXPECT_NO_THROW(no_folder.log("icon: x"));
}

TEST(FailureReport, NamesTheStepsTheKindAndTheMessage) {
    std::exception_ptr failure;
    try {
        in_step("start-up: the Run entry",
                [] { in_step("writing the value", [] { throw ValueError("Access is denied"); }); });
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_EQ(failure_report(failure),
              "Tintavo stopped because of an error.\n"
              "Steps (outermost first):\n"
              "  start-up: the Run entry\n"
              "  writing the value\n"
              "tintavo::ValueError: Access is denied\n");
    // Thrown outside any in_step, so the heading for the steps is left out too.
    EXPECT_EQ(failure_report(std::make_exception_ptr(std::runtime_error("plain"))),
              "Tintavo stopped because of an error.\nstd::runtime_error: plain\n");
}

}  // namespace
}  // namespace tintavo
