#include <gtest/gtest.h>

#include <chrono>

#include "fakes/forwarding_system.hpp"
#include "feed/feed.hpp"
#include "feed/feed_server.hpp"
#include "feed/zip_archive.hpp"
#include "support/utf.hpp"
#if !defined(_WIN32)
#include <cstdlib>

#include "feed/test_certificate.hpp"
#endif

namespace tintavo::feed {
namespace {

using testing::FeedServer;
using testing::Route;
using testing::ZipEntry;

// Real files in a scratch folder; the running program is only recorded, never touched, and a
// chosen rename or copy fails.
class UpdateSystem final : public testing::ForwardingSystem {
  public:
    explicit UpdateSystem(std::filesystem::path temp) : temp_(std::move(temp)) {}

    std::vector<std::string> calls;  // "close <class> <title> <program>", "end <program>"
    std::filesystem::path failing_rename_from;
    bool copies_of_folders_fail = false;
    std::filesystem::path failing_copy_to;

    std::filesystem::path private_temp_folder() override { return temp_; }
    bool request_close(const platform::WindowName& window,
                       const std::filesystem::path& program) override {
        calls.push_back("close " + std::string(window.class_name) + " " +
                        std::string(window.title) + " " + program.filename().string());
        return true;
    }
    void end_processes(const std::filesystem::path& program) override {
        calls.push_back("end " + program.filename().string());
    }
    void sleep_for(std::chrono::microseconds d) override {
        calls.push_back("sleep " + std::to_string(d.count() / 1000));
    }
    bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (!failing_rename_from.empty() && from == failing_rename_from) return false;
        return ForwardingSystem::rename_path(from, to);
    }
    bool copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (copies_of_folders_fail) {
            // A copy that breaks half-way leaves part of the folder behind.
            (void)create_folders(to / "partial");
            return false;
        }
        return ForwardingSystem::copy_folder(from, to);
    }
    bool copy_file_keeping_times(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        if (!failing_copy_to.empty() && to == failing_copy_to) return false;
        return ForwardingSystem::copy_file_keeping_times(from, to);
    }

  private:
    std::filesystem::path temp_;
};

// Fails the test when the network is used at all.
class NoNetwork final : public platform::Http {
  public:
    std::unique_ptr<platform::HttpResponse> get(const platform::HttpRequest& request) override {
        ADD_FAILURE() << "network used for " << request.url;
        throw platform::HttpError("no network");
    }
};

std::string sha256_hex(platform::System& system, Feed& feed, const std::string& bytes) {
    const auto path = system.create_temp_file(".bin", bytes);
    const std::string hex = feed.file_sha256(path);
    (void)system.remove_all(path);
    return hex;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class UpdateTest : public ::testing::Test {
  protected:
    testing::ScratchFolder scratch;
    UpdateSystem system{scratch.path() / "temp"};
    std::unique_ptr<platform::Http> http = platform::make_native_http();
    Feed feed{system, *http};
    std::filesystem::path install = scratch.path() / "install";
    std::filesystem::path feed_folder = scratch.path() / "feed";
    std::string program = system.program_file_name("Tintavo");

    void SetUp() override {
        ASSERT_TRUE(system.create_folders(system.private_temp_folder()));
        ASSERT_TRUE(system.create_folders(install / "_internal" / "ui"));
        ASSERT_TRUE(system.create_folders(feed_folder / "builds"));
        write(install / program, "old program");
        write(install / "_internal" / "ui" / "index.html", "old page");
        write(install / "version.json", R"({"version": "1.0.7", "build": 7})");
        write(install / "channel.txt", "stable");
    }

    void write(const std::filesystem::path& path, const std::string& text) {
        ASSERT_TRUE(system.write_file(path, text)) << path;
    }
    std::string read(const std::filesystem::path& path) {
        return system.read_file(path).value_or("(missing)");
    }

    std::string new_archive(bool with_internal = true) {
        std::vector<ZipEntry> entries = {{program, "new program", 0755},
                                         {"version.json", R"({"version": "1.1.0", "build": 9})"}};
        if (with_internal) {
            entries.push_back({"_internal/", ""});
            entries.push_back({"_internal/ui/index.html", "new page"});
            entries.push_back({"_internal/assets/logo.ico", "icon"});
        }
        return testing::make_zip(entries);
    }

    // A file: feed in feed_folder with the archive under builds/.
    void publish_file_feed(const std::string& archive, const std::string& manifest_extra) {
        write(feed_folder / "builds" / "app.zip", archive);
        write(feed_folder / "stable.json",
              R"({"build": 9, "version": "1.1.0", "url": "builds/app.zip")" + manifest_extra + "}");
        write(install / "feed-url.txt", testing::file_url(feed_folder) + "/\n");
    }

    void expect_old_install() {
        EXPECT_EQ(read(install / program), "old program");
        EXPECT_EQ(read(install / "_internal" / "ui" / "index.html"), "old page");
        EXPECT_EQ(read(install / "version.json"), R"({"version": "1.0.7", "build": 7})");
        EXPECT_FALSE(system.exists(install / "_internal.previous"));
    }
    void expect_new_install() {
        EXPECT_EQ(read(install / program), "new program");
        EXPECT_EQ(read(install / "_internal" / "ui" / "index.html"), "new page");
        EXPECT_EQ(read(install / "_internal" / "assets" / "logo.ico"), "icon");
        EXPECT_EQ(feed.local_release(install).build, 9);
        EXPECT_FALSE(system.exists(install / "_internal.previous"));
        EXPECT_EQ(read(install / "channel.txt"), "stable") << "never touched by an update";
    }
    std::string update_error(double timeout = 4) {
        try {
            return "(no error: " + feed.prepare_update(install, timeout) + ")";
        } catch (const UpdateError& e) {
            return e.what();
        }
    }
};

TEST_F(UpdateTest, NoFeedIsCurrentWithoutTouchingTheNetwork) {
    NoNetwork offline;
    Feed local(system, offline);
    EXPECT_EQ(local.prepare_update(install, 4), "current");
    EXPECT_TRUE(system.calls.empty());
}

TEST_F(UpdateTest, FileFeedUpdatesWithAnUpperCaseChecksum) {
    const std::string archive = new_archive();
    publish_file_feed(archive,
                      R"(, "sha256": ")" + upper(sha256_hex(system, feed, archive)) + "\"");
    write(install / "feed-url.txt.keep", "x");
    const auto feed_url = read(install / "feed-url.txt");

    EXPECT_EQ(feed.prepare_update(install, 4), "updated");
    expect_new_install();
    EXPECT_EQ(read(install / "feed-url.txt"), feed_url);
    EXPECT_EQ(system.calls, (std::vector<std::string>{
                                "close TintavoPanel Tintavo " + program, "sleep 1200",
                                "end " + program, "end " + system.program_file_name("Glasmere")}));
    EXPECT_FALSE(system.exists(system.private_temp_folder() / "GlasmereUpdate"));
    EXPECT_FALSE(system.exists(system.private_temp_folder() / "Glasmere-update.zip"));
    // Same build again: nothing to do.
    system.calls.clear();
    EXPECT_EQ(feed.prepare_update(install, 4), "current");
    EXPECT_TRUE(system.calls.empty());
}

TEST_F(UpdateTest, RefusesUncheckedOrUnauthenticatedArchivesBeforeAnyDownload) {
    const std::string archive = new_archive();
    const std::string sum = sha256_hex(system, feed, archive);
    FeedServer server;
    server.set("/feed/stable.json",
               Route::ok(R"({"build": 9, "url": "app.zip", "sha256": ")" + sum + "\"}"));
    server.set("/feed/app.zip", Route::ok(archive));
    write(install / "feed-url.txt", server.base() + "/feed/");
    EXPECT_EQ(update_error(), "The update feed must use https.");
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/feed/stable.json"});

    // A trusted feed naming a plain http archive is refused the same way.
    publish_file_feed(archive, R"(, "sha256": ")" + sum + "\"");
    write(feed_folder / "stable.json", R"({"build": 9, "url": ")" + server.base() +
                                           R"(/feed/app.zip", "sha256": ")" + sum + "\"}");
    EXPECT_EQ(update_error(), "The update feed must use https.");

    publish_file_feed(archive, "");
    EXPECT_EQ(update_error(), "The update has no checksum.");
    publish_file_feed(archive, R"(, "sha256": "")");
    EXPECT_EQ(update_error(), "The update has no checksum.");

    EXPECT_EQ(server.requests().size(), 1u) << "no archive was downloaded";
    EXPECT_FALSE(system.exists(system.private_temp_folder() / "Glasmere-update.zip"));
    EXPECT_TRUE(system.calls.empty());
    expect_old_install();
}

TEST_F(UpdateTest, MismatchedDownloadChangesNothing) {
    const std::string archive = new_archive();
    publish_file_feed(archive, R"(, "sha256": ")" + std::string(64, '0') + "\"");
    EXPECT_EQ(update_error(), "The download did not match.");
    EXPECT_TRUE(system.calls.empty());
    expect_old_install();
}

TEST_F(UpdateTest, ArchiveWithoutResourceFolderFailsBeforeTheProgramIsTouched) {
    const std::string archive = new_archive(false);
    publish_file_feed(archive, R"(, "sha256": ")" + sha256_hex(system, feed, archive) + "\"");
    EXPECT_EQ(update_error(), "The update did not contain Tintavo.");
    EXPECT_TRUE(system.calls.empty());
    expect_old_install();
}

TEST_F(UpdateTest, FailedMoveOfTheNewFilesPutsTheOldOnesBack) {
    const auto zip = scratch.path() / "app.zip";
    write(zip, new_archive());
    system.failing_rename_from = system.private_temp_folder() / "GlasmereUpdate" / "_internal";
    system.copies_of_folders_fail = true;
    EXPECT_THROW(feed.apply_zip(zip, install), UpdateError);
    expect_old_install();
    EXPECT_TRUE(system.exists(system.private_temp_folder() / "GlasmereUpdate")) << "staging stays";

    // The next update clears what is left and succeeds.
    system.failing_rename_from.clear();
    system.copies_of_folders_fail = false;
    feed.apply_zip(zip, install);
    expect_new_install();
}

TEST_F(UpdateTest, NewResourceFolderStaysWhenALaterCopyFails) {
    const auto zip = scratch.path() / "app.zip";
    write(zip, new_archive());
    system.failing_copy_to = install / program;
    EXPECT_THROW(feed.apply_zip(zip, install), UpdateError);
    EXPECT_EQ(read(install / "_internal" / "ui" / "index.html"), "new page");
    EXPECT_EQ(read(install / "_internal.previous" / "ui" / "index.html"), "old page");
    EXPECT_EQ(read(install / program), "old program");

    system.failing_copy_to.clear();
    feed.apply_zip(zip, install);
    expect_new_install();
}

TEST_F(UpdateTest, MovesAcrossVolumesByCopying) {
    const auto zip = scratch.path() / "app.zip";
    write(zip, new_archive());
    // As a rename between volumes fails.
    system.failing_rename_from = system.private_temp_folder() / "GlasmereUpdate" / "_internal";
    feed.apply_zip(zip, install);
    expect_new_install();
}

TEST(ConfinedMemberPath, KeepsMembersInsideTheFolder) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"_internal/ui/index.html", "_internal/ui/index.html"},
        {"../../escape.txt", "escape.txt"},
        {"a/../../b/./c.txt", "a/b/c.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"C:\\Windows\\evil.dll", "Windows/evil.dll"},
        {"\\\\server\\share\\x", "server/share/x"},
        {"name:with?odd*chars|<>\".txt", "name_with_odd_chars____.txt"},
        {"trailing. /dots.. /x", "trailing/dots/x"},
        {"..", ""},
        {"./", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(confined_member_path(c.name), c.expected) << c.name;
}

TEST_F(UpdateTest, MembersNamedWithDotDotLandInsideStaging) {
    const auto zip = scratch.path() / "evil.zip";
    write(zip, testing::make_zip({{"../../escape.txt", "out"},
                                  {"x/../../../deep/escape2.txt", "out"},
                                  {"/rooted.txt", "in"}}));
    const auto target = scratch.path() / "a" / "b";
    ASSERT_TRUE(system.create_folders(target));
    extract_zip(zip, target);
    EXPECT_EQ(read(target / "escape.txt"), "out");
    EXPECT_EQ(read(target / "x" / "deep" / "escape2.txt"), "out");
    EXPECT_EQ(read(target / "rooted.txt"), "in");
    EXPECT_FALSE(system.exists(scratch.path() / "escape.txt"));
    EXPECT_FALSE(system.exists(scratch.path() / "a" / "escape.txt"));
    EXPECT_FALSE(system.exists(scratch.path() / "deep"));

    write(zip, "PK\x03\x04 not really a zip");
    EXPECT_THROW(extract_zip(zip, target), UpdateError);
}

TEST_F(UpdateTest, MemberNamesAreReadInTheirEncoding) {
    const auto zip = scratch.path() / "names.zip";
    write(zip, testing::make_zip({{"caf\x82 na\x8bve.txt", "cp437", 0, false},
                                  {"\xc3\xa9t\xc3\xa9.txt", "utf-8"}}));
    const auto target = scratch.path() / "names";
    ASSERT_TRUE(system.create_folders(target));
    extract_zip(zip, target);
    EXPECT_EQ(read(target / path_from_utf8("caf\xc3\xa9 na\xc3\xafve.txt")), "cp437");
    EXPECT_EQ(read(target / path_from_utf8("\xc3\xa9t\xc3\xa9.txt")), "utf-8");

    write(zip, testing::make_zip({{"bad\xff\xfe.txt", "claims UTF-8"}}));
    EXPECT_THROW(extract_zip(zip, target), UpdateError);
}

TEST_F(UpdateTest, LoopbackFeedAnswersCurrentOrOffline) {
    FeedServer server;
    write(install / "feed-url.txt", server.base() + "/feed");
    const struct {
        const char* manifest;
        const char* expected;
    } cases[] = {
        {R"({"build": 7, "url": "app.zip", "sha256": "00"})", "current"},
        {R"({"build": 3, "url": "app.zip", "sha256": "00"})", "current"},
        {R"({"build": 9})", "current"},
        {R"({"build": "12a", "url": "app.zip"})", "offline"},
        {"not json", "offline"},
    };
    for (const auto& c : cases) {
        server.set("/feed/stable.json", Route::ok(c.manifest));
        EXPECT_EQ(feed.prepare_update(install, 4), c.expected) << c.manifest;
    }
    write(install / "channel.txt", "beta");
    EXPECT_EQ(feed.prepare_update(install, 4), "offline") << "no beta.json";
    EXPECT_EQ(server.requests().back(), "/feed/beta.json");

    write(install / "feed-url.txt", "http://127.0.0.1:1/feed");
    EXPECT_EQ(feed.prepare_update(install, 4), "offline") << "nothing listens there";
}

TEST_F(UpdateTest, StalledFeedIsOfflineAfterTheTimeout) {
    FeedServer server;
    server.set("/feed/stable.json", Route::stalled());
    write(install / "feed-url.txt", server.base() + "/feed/");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(feed.prepare_update(install, 0.5), "offline");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::seconds(10)) << "bounded by the timeout, not by the server";
}

#if !defined(_WIN32)
// Over https with a certificate the system trusts (here: through SSL_CERT_FILE), the whole
// update runs against the loopback server, with an absolute archive address.
TEST_F(UpdateTest, HttpsFeedUpdatesFromLoopback) {
    testing::make_loopback_certificate(scratch.path());
    const auto certificate = scratch.path() / "certificate.pem";
    ::setenv("SSL_CERT_FILE", certificate.c_str(), 1);
    {
        FeedServer server(std::make_unique<httplib::SSLServer>(
            certificate.c_str(), (scratch.path() / "key.pem").c_str()));
        const std::string archive = new_archive();
        server.set(
            "/feed/stable.json",
            Route::ok(R"({"build": 9, "url": ")" + server.base("https") +
                      R"(/cdn/app.zip", "sha256": ")" + sha256_hex(system, feed, archive) + "\"}"));
        server.set("/cdn/app.zip", Route::ok(archive));
        write(install / "feed-url.txt", server.base("https") + "/feed/");
        std::vector<double> progress;
        EXPECT_EQ(feed.prepare_update(install, 4, [&](double f) { progress.push_back(f); }),
                  "updated");
        expect_new_install();
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_EQ(server.requests(),
                  (std::vector<std::string>{"/feed/stable.json", "/cdn/app.zip"}));
    }
    ::unsetenv("SSL_CERT_FILE");
    // Without trusting that certificate, the same server is not believed.
    FeedServer server(std::make_unique<httplib::SSLServer>(certificate.c_str(),
                                                           (scratch.path() / "key.pem").c_str()));
    server.set("/feed/stable.json", Route::ok(R"({"build": 99, "url": "a.zip", "sha256": "00"})"));
    write(install / "feed-url.txt", server.base("https") + "/feed/");
    EXPECT_EQ(feed.prepare_update(install, 4), "offline");
}
#endif

}  // namespace
}  // namespace tintavo::feed
