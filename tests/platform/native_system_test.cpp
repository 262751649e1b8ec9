// The real System of this build against the real file system: the same cases run on Linux and,
// in the Windows build, under Wine, where paths go through the wide-character calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/native.hpp"
#include "platform/system.hpp"
#include "support/utf.hpp"

namespace tintavo::platform {
namespace {

namespace fs = std::filesystem;

// ASSERT_EQ returns from this helper alone; a caller carries on after a failure, with the failure
// already recorded.
void set_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ASSERT_EQ(_putenv_s(name.c_str(), value.c_str()), 0);
#else
    // The last argument lets the call overwrite a value that is already set.
    ASSERT_EQ(::setenv(name.c_str(), value.c_str(), 1), 0);
#endif
}

void unset_variable(const std::string& name) {
#ifdef _WIN32
    // On Windows, _putenv_s with an empty value removes the variable instead of storing an empty
    // one.
    ASSERT_EQ(_putenv_s(name.c_str(), ""), 0);
#else
    ASSERT_EQ(::unsetenv(name.c_str()), 0);
#endif
}

class NativeSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        // GoogleTest builds a new fixture object for each test, so the counter has to be static to
        // keep counting. With the process id in the name, parallel runs get separate folders too.
        static std::atomic<int> counter{0};
        folder_ = system_->temp_folder() /
                  ("tintavo-system-test-" + std::to_string(system_->process_id()) + "-" +
                   std::to_string(counter++));
        // Clears what an earlier process with the same id may have left, so each test starts from
        // an empty folder.
        fs::remove_all(folder_);
        ASSERT_TRUE(system_->create_folders(folder_));
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing; a leftover folder does not
        // fail the test.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // A path below the test folder from UTF-8 text.
    fs::path at(const std::string& relative) const { return folder_ / path_from_utf8(relative); }

    std::unique_ptr<System> system_ = make_native_system();
    fs::path folder_;
};

// Names outside ASCII must reach the disk as the same Unicode text, not as code-page guesses.
TEST_F(NativeSystem, NonAsciiPathsRoundTrip) {
    // The last character takes four bytes in UTF-8 and two units in UTF-16, so a conversion that
    // handles one unit at a time would break it.
    const std::string name = "Profilé 色 \xF0\x9F\x8E\xAE";  // includes a character beyond U+FFFF
    const fs::path sub = at(name) / path_from_utf8("ñ");
    ASSERT_TRUE(system_->create_folders(sub));
    const fs::path file = sub / path_from_utf8(name + ".json");
    ASSERT_TRUE(system_->write_file(file, "{}"));

    EXPECT_TRUE(system_->is_file(file));
    EXPECT_TRUE(system_->exists(file));
    EXPECT_FALSE(system_->is_file(sub));
    EXPECT_TRUE(system_->exists(sub));
    EXPECT_EQ(system_->read_file(file), "{}");

    // The standard library lists the folders here, not system_. A name garbled the same way on
    // writing and reading would pass the checks above, but shows up here.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at(name)))
        names.push_back(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"ñ"});
    EXPECT_EQ(path_to_utf8(fs::directory_iterator(sub)->path().filename()), name + ".json");
}

// Binary content: no text-mode translation of CR LF, no stop at a NUL byte.
TEST_F(NativeSystem, WriteAndReadKeepEveryByte) {
    // The byte 0x1A ends the input of a Windows text-mode read, so it is placed early, with most
    // of the content after it.
    std::string bytes = "line\r\nnext\n\x1a";
    // Added on its own because building a string from a literal stops at the first NUL.
    bytes += '\0';
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += std::string(200000, 'x');  // more than one read buffer
    const fs::path file = at("data.bin");
    ASSERT_TRUE(system_->write_file(file, bytes));
    EXPECT_EQ(system_->read_file(file), bytes);
    // The size on disk catches a translation that writing adds and reading takes away again, which
    // the comparison above would miss. Here it is 12 + 1 + 256 + 200000 = 200269 bytes.
    EXPECT_EQ(fs::file_size(file), bytes.size());

    ASSERT_TRUE(system_->write_file(file, "short"));  // truncates the longer content
    EXPECT_EQ(system_->read_file(file), "short");
}

TEST_F(NativeSystem, MissingFilesAndFolders) {
    EXPECT_EQ(system_->read_file(at("absent.txt")), std::nullopt);
    EXPECT_FALSE(system_->is_file(at("absent.txt")));
    EXPECT_FALSE(system_->exists(at("absent.txt")));
    // Neither writing nor appending creates the missing parent folder; callers have to create it
    // first.
    EXPECT_FALSE(system_->write_file(at("no-folder/file.txt"), "x"));
    EXPECT_FALSE(system_->append_file(at("no-folder/file.txt"), "x"));
    EXPECT_FALSE(system_->replace_file(at("absent.txt"), at("target.txt")));
    EXPECT_FALSE(system_->copy_file_keeping_times(at("absent.txt"), at("copy.txt")));
    // A failed copy must not leave an empty destination behind.
    EXPECT_FALSE(system_->exists(at("copy.txt")));
}

TEST_F(NativeSystem, AppendCreatesThenExtends) {
    const fs::path log = at("tintavo.log");
    ASSERT_TRUE(system_->append_file(log, "one\r\n"));
    ASSERT_TRUE(system_->append_file(log, "two\r\n"));
    EXPECT_EQ(system_->read_file(log), "one\r\ntwo\r\n");
}

TEST_F(NativeSystem, ReplaceMovesOverAnExistingFile) {
    const fs::path target = at("state.json");
    const fs::path temporary = at("state.json.42.tmp");
    ASSERT_TRUE(system_->write_file(target, "old content, longer"));
    ASSERT_TRUE(system_->write_file(temporary, "new"));
    // Replacing is a move: the target takes the new content and the temporary name is gone
    // afterwards.
    ASSERT_TRUE(system_->replace_file(temporary, target));
    EXPECT_EQ(system_->read_file(target), "new");
    EXPECT_FALSE(system_->exists(temporary));
}

TEST_F(NativeSystem, CopyKeepsModificationTime) {
    const fs::path from = at("old state.json");
    const fs::path to = at(std::string("copié") + ".json");
    ASSERT_TRUE(system_->write_file(from, "{\"a\": 1}"));
    // 400 days back is far outside the tolerance below, so a copy that simply got the current time
    // would fail.
    const auto stamp = fs::last_write_time(from) - std::chrono::hours(24 * 400);
    fs::last_write_time(from, stamp);
    ASSERT_TRUE(system_->copy_file_keeping_times(from, to));
    EXPECT_EQ(system_->read_file(to), "{\"a\": 1}");
    const auto copied = fs::last_write_time(to);
    // Windows keeps 100 ns steps; allow for a coarser file system.
    EXPECT_LT(std::chrono::abs(copied - stamp), std::chrono::seconds(2));
}

TEST_F(NativeSystem, EnvironmentReadsSetAndUnsetVariables) {
    const std::string name = "TINTAVO_SYSTEM_TEST_VARIABLE";
    set_variable(name, "C:\\Users\\Player\\AppData");
    EXPECT_EQ(system_->environment(name), "C:\\Users\\Player\\AppData");
    unset_variable(name);
    // An unset variable gives nullopt, which callers can tell apart from an empty value.
    EXPECT_EQ(system_->environment(name), std::nullopt);
}

TEST_F(NativeSystem, ProcessFacts) {
    const fs::path exe = system_->executable_path();
    // stem() drops the extension, so the same check holds with and without ".exe". It ties the
    // test to a binary named test_platform.
    EXPECT_EQ(exe.stem(), "test_platform");
    EXPECT_TRUE(system_->is_file(exe));
    EXPECT_TRUE(fs::is_directory(system_->temp_folder()));
    EXPECT_FALSE(system_->home_folder().empty());
    EXPECT_NE(system_->process_id(), 0u);
}

}  // namespace
}  // namespace tintavo::platform
