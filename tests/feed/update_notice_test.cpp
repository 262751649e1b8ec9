/*
 * Checks when an UpdateNotice over a real Feed offers a newer build, keeps it, forgets it or logs
 * a line. The feed is a folder of manifests reached by a file URL, and feed-url.txt in the install
 * folder points to it. A test puts a manifest there, makes a notice, and then either calls
 * check_now and reads the result at once, or calls start and polls newer() until the background
 * look is done.
 */
#include "feed/update_notice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "fakes/forwarding_seams.hpp"
#include "feed/feed_server.hpp"
#include "platform/native.hpp"
#include "platform/windows.hpp"

namespace tintavo::feed {
namespace {

using namespace std::chrono_literals;

constexpr const char* NEWER =
    R"({"build": 9, "version": "1.1.0", "url": "app.zip", "sha256": "ab", "notes": "Faster."})";

// LOCALAPPDATA names the scratch folder, so the install folder is one of the test's own.
class LocalSystem final : public testing::ForwardingSeams {
  public:
    std::string local;
    std::optional<std::string> environment(std::string_view name) const override {
        if (name == "LOCALAPPDATA") return local;
        return ForwardingSeams::environment(name);
    }
};

class UpdateNoticeTest : public ::testing::Test {
  protected:
    testing::ScratchFolder scratch;
    LocalSystem system;
    std::unique_ptr<platform::Http> http = platform::make_native_http();
    const std::unique_ptr<platform::Windows> windows = platform::make_native_windows();
    Feed feed{system, system, system, *http, *windows};
    std::vector<std::string> logged;
    std::filesystem::path feed_folder = scratch.path() / "feed";

    // The local folder is set first, because install_dir() is derived from it and feed-url.txt is
    // written there.
    void SetUp() override {
        system.local = path_to_utf8(scratch.path());
        ASSERT_TRUE(system.create_folders(feed.install_dir()));
        ASSERT_TRUE(system.create_folders(feed_folder));
        set_base(testing::file_url(feed_folder));
    }
    void set_base(const std::string& base) {
        ASSERT_TRUE(system.write_file(feed.install_dir() / "feed-url.txt", base));
    }
    void put(const std::string& name, const std::string& text) {
        ASSERT_TRUE(system.write_file(feed_folder / name, text));
    }
    // The log callback captures the fixture's pointer, so a notice must not outlive the fixture;
    // the tests keep theirs as locals.
    UpdateNotice notice(UpdateNotice::Timing timing = {}) {
        return UpdateNotice(
            feed, system, [this](const std::string& l) { logged.push_back(l); }, timing);
    }
};

TEST_F(UpdateNoticeTest, OffersOnlyANewerBuildTheUpdaterWouldTake) {
    // Build 9 is offered while 7 and 6 are not newer. The last three are build 9 as well, but lack
    // the checksum, lack the url, or name an archive over plain http.
    const struct {
        const char* manifest;
        bool offered;
    } cases[] = {
        {NEWER, true},
        {R"({"build": 7, "version": "1.0.7", "url": "app.zip", "sha256": "ab"})", false},
        {R"({"build": 6, "version": "1.0.6", "url": "app.zip", "sha256": "ab"})", false},
        {R"({"build": 9, "version": "1.1.0", "url": "app.zip"})", false},
        {R"({"build": 9, "version": "1.1.0", "sha256": "ab"})", false},
        {R"({"build": 9, "url": "http://feed.example/app.zip", "sha256": "ab"})", false},
    };
    for (const auto& c : cases) {
        put("stable.json", c.manifest);
        // A fresh notice for each case, because a notice keeps what it found and would carry an
        // earlier offer into the next row.
        UpdateNotice checker = notice();
        checker.check_now();
        EXPECT_EQ(checker.newer().has_value(), c.offered) << c.manifest;
    }
    EXPECT_TRUE(logged.empty());
    put("stable.json", NEWER);
    UpdateNotice checker = notice();
    checker.check_now();
    ASSERT_TRUE(checker.newer());
    EXPECT_EQ(checker.newer()->version, "1.1.0");
    EXPECT_EQ(checker.newer()->build, 9);
    EXPECT_EQ(checker.newer()->notes, "Faster.");
}

TEST_F(UpdateNoticeTest, AFailedLookIsOneLogLineAndKeepsWhatWasFound) {
    put("stable.json", NEWER);
    UpdateNotice checker = notice();
    checker.check_now();
    ASSERT_TRUE(checker.newer());
    ASSERT_TRUE(system.remove_all(feed_folder / "stable.json"));
    checker.check_now();
    EXPECT_TRUE(checker.newer()) << "a feed out of reach for a while takes nothing back";
    set_base("http://feed.example/tintavo");
    checker.check_now();
    EXPECT_TRUE(checker.newer());
    // Comparing the whole list also shows that the first, successful look logged nothing.
    EXPECT_EQ(logged, (std::vector<std::string>{"update check: the update feed could not be read.",
                                                "update check: the update feed must use https."}));
}

TEST_F(UpdateNoticeTest, AChannelChangeForgetsTheOldChannelsBuildAndLooksAtOnce) {
    put("stable.json", NEWER);
    put("beta.json", R"({"build": 7, "url": "app.zip", "sha256": "ab"})");
    UpdateNotice checker = notice({0ms, std::chrono::hours(6)});
    // No first delay, then six hours between looks: a second look within the test can only come
    // from channel_changed().
    checker.start();
    for (int i = 0; i < 500 && !checker.newer(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(checker.newer()) << "the first look after the first delay";
    feed.write_channel({}, "beta");
    checker.channel_changed();
    // The beta manifest still holds build 7 here, so this stays true even if the background look
    // has already finished.
    EXPECT_FALSE(checker.newer()) << "forgotten at once";
    put("beta.json", R"({"build": 10, "version": "1.2.0-beta", "url": "app.zip", "sha256": "ab"})");
    checker.channel_changed();
    for (int i = 0; i < 500 && !checker.newer(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(checker.newer()) << "looked again long before the six hours";
    EXPECT_EQ(checker.newer()->version, "1.2.0-beta");
    checker.stop();
}

TEST_F(UpdateNoticeTest, StopEndsTheThreadWhileItWaits) {
    put("stable.json", NEWER);
    // With an hour as the first delay, a stop that did not wake the wait would hang the test.
    UpdateNotice checker = notice({std::chrono::hours(1), std::chrono::hours(6)});
    checker.start();
    checker.stop();  // returns: the wait is woken, not sat out
    EXPECT_FALSE(checker.newer()) << "no look was taken";
    checker.start();  // a stopped notice stays stopped
    EXPECT_FALSE(checker.newer());
}

TEST_F(UpdateNoticeTest, NoFeedMeansNothingToOfferAndNothingLogged) {
    ASSERT_TRUE(system.remove_all(feed.install_dir() / "feed-url.txt"));
    UpdateNotice checker = notice();
    checker.check_now();
    EXPECT_FALSE(checker.newer());
    EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace tintavo::feed
