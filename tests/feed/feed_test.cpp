/*
 * Checks update handling from joining addresses to downloading archives. Pure functions are called
 * directly with tables of cases, while a Feed works on files in a scratch folder and, through the
 * native HTTP client, on a loopback server. One EnvSystem serves as three of the Feed's
 * constructor arguments, so a test steers the Feed by changing that object's members between
 * calls. Files and routes have to be in place before the call that reads them; a path without a
 * route answers 404.
 */
#include "feed/feed.hpp"

#include <gtest/gtest.h>

#include "fakes/forwarding_seams.hpp"
#include "feed/address.hpp"
#include "feed/feed_server.hpp"
#include "platform/native.hpp"
#include "platform/windows.hpp"
#include "support/utf.hpp"

namespace tintavo::feed {
namespace {

using testing::FeedServer;
using testing::Route;

// Replaces the environment and the home folder, so that expected paths do not depend on the
// machine or the user running the tests.
class EnvSystem final : public testing::ForwardingSeams {
  public:
    std::map<std::string, std::string> env;
    std::filesystem::path home = "/home/player";
    // Keeps an unset variable (nullopt) apart from one set to an empty string; the install folder
    // test needs both.
    std::optional<std::string> environment(std::string_view name) const override {
        const auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    }
    std::filesystem::path home_folder() const override { return home; }
};

// googletest builds a new fixture for each test, so files and variables do not carry over. Members
// are initialised in the order declared: `feed` has to stay last, as its initialiser uses
// `system`, `http` and `windows`.
class FeedTest : public ::testing::Test {
  protected:
    testing::ScratchFolder scratch;
    EnvSystem system;
    std::unique_ptr<platform::Http> http = platform::make_native_http();
    const std::unique_ptr<platform::Windows> windows = platform::make_native_windows();
    Feed feed{system, system, system, *http, *windows};

    // A failed ASSERT here leaves only this helper; the test itself carries on, with the failure
    // recorded.
    void put(const std::string& name, const std::string& text) {
        ASSERT_TRUE(system.write_file(scratch.path() / name, text));
    }
};

// However many slashes meet at the joint, one remains. An http, https or file scheme is recognised
// in any letter case and then the base is dropped; "httpsish/app.zip" shows that the leading
// letters alone do not make a name absolute.
TEST(JoinUrl, JoinsRelativeNamesAndKeepsAbsoluteOnes) {
    const struct {
        const char* base;
        const char* name;
        const char* expected;
    } cases[] = {
        {"https://feed.example/tintavo/", "builds/app.zip",
         "https://feed.example/tintavo/builds/app.zip"},
        {"https://feed.example/tintavo//", "//builds/app.zip",
         "https://feed.example/tintavo/builds/app.zip"},
        {"https://feed.example/tintavo", "stable.json", "https://feed.example/tintavo/stable.json"},
        {"https://feed.example/", "HTTPS://cdn.example/app.zip", "HTTPS://cdn.example/app.zip"},
        {"https://feed.example/", "http://cdn.example/app.zip", "http://cdn.example/app.zip"},
        {"https://feed.example/", "File:///srv/app.zip", "File:///srv/app.zip"},
        {"file:///srv/feed", "app.zip", "file:///srv/feed/app.zip"},
        {"https://feed.example", "httpsish/app.zip", "https://feed.example/httpsish/app.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_url(c.base, c.name), c.expected) << c.name;
}

// Version texts contradict the build numbers on purpose: "9.9.9" with build 7 is not newer than
// local build 7, while "0.1" with build 8 is. A manifest without an address is never newer,
// whatever its build.
TEST(IsNewer, ComparesBuildsOnly) {
    const Release local{"1.0.7", 7};
    EXPECT_FALSE(is_newer(std::nullopt, local));
    EXPECT_FALSE(is_newer(Manifest{8, "1.0.8", "", "", std::nullopt, ""}, local))
        << "no archive address";
    EXPECT_FALSE(is_newer(Manifest{7, "9.9.9", "a.zip", "", std::nullopt, ""}, local))
        << "same build";
    EXPECT_FALSE(is_newer(Manifest{6, "2.0", "a.zip", "", std::nullopt, ""}, local));
    EXPECT_TRUE(is_newer(Manifest{8, "0.1", "a.zip", "", std::nullopt, ""}, local));
}

TEST(FileAddressPath, ReadsFileAddresses) {
    EXPECT_EQ(path_to_utf8(file_address_path("file:///srv/feed/a%20b.zip")), "/srv/feed/a b.zip");
    EXPECT_EQ(path_to_utf8(file_address_path("file://localhost/srv/x")), "/srv/x");
    // The scheme may be in capitals and have no slashes after it; query and fragment are cut off.
    EXPECT_EQ(path_to_utf8(file_address_path("FILE:/srv/x?query#part")), "/srv/x");
    EXPECT_EQ(path_to_utf8(file_address_path("file:///C:/feed/x")), "C:/feed/x");
    // The old form with a bar for the drive's colon is accepted, and the drive letter keeps its
    // case.
    EXPECT_EQ(path_to_utf8(file_address_path("file:///c|/feed/x")), "c:/feed/x");
    // With two slashes "C:" stands where a host would, yet is read as a drive.
    EXPECT_EQ(path_to_utf8(file_address_path("file://C:/feed/x")), "C:/feed/x");
    // A host other than localhost is kept as the start of a network share path.
    EXPECT_EQ(path_to_utf8(file_address_path("file://server/share/x")), "//server/share/x");
    // Escapes decode to UTF-8 bytes: %C3%A9 is the two bytes of one accented letter.
    EXPECT_EQ(path_to_utf8(file_address_path("file:///srv/%C3%A9t%C3%A9")),
              "/srv/\xc3\xa9t\xc3\xa9");
}

TEST_F(FeedTest, InstallFolderFollowsLocalAppData) {
    system.env["LOCALAPPDATA"] = path_to_utf8(scratch.path());
    EXPECT_EQ(feed.install_dir(), scratch.path() / "Programs" / "Tintavo");
    // A variable that is set but empty counts as unset; otherwise the result would be a relative
    // path.
    system.env["LOCALAPPDATA"] = "";
    EXPECT_EQ(feed.install_dir(), system.home / "Programs" / "Tintavo");
    system.env.clear();
    EXPECT_EQ(feed.install_dir(), system.home / "Programs" / "Tintavo");
}

// Each field falls back by itself: an empty version with build "12" gives 1.0.7 and 12. Numbers
// and text are converted both ways, and 12.9 is cut to 12. A file that is no JSON object, or
// starts with a byte order mark, gives both built-in values.
TEST_F(FeedTest, LocalReleaseFallsBackToTheBuiltInValues) {
    const struct {
        const char* file;  // nullptr: no version.json
        const char* version;
        long long build;
    } cases[] = {
        {nullptr, "1.0.7", 7},
        {R"({"version": "2.1.0", "build": 21})", "2.1.0", 21},
        {R"({"version": "", "build": "12"})", "1.0.7", 12},
        {R"({"version": 3, "build": 12.9})", "3", 12},
        {R"({"build": "twelve"})", "1.0.7", 7},
        {R"({"build": ""})", "1.0.7", 7},
        {R"({"build": null})", "1.0.7", 7},
        {"[1, 2]", "1.0.7", 7},
        {"\xef\xbb\xbf{\"build\": 30}", "1.0.7", 7},
        {"{broken", "1.0.7", 7},
    };
    for (const auto& c : cases) {
        // Clears the previous case's file; removing one that is not there is no error.
        std::filesystem::remove(scratch.path() / "version.json");
        if (c.file != nullptr) put("version.json", c.file);
        const Release release = feed.local_release(scratch.path());
        EXPECT_EQ(release.version, c.version) << (c.file ? c.file : "none");
        EXPECT_EQ(release.build, c.build) << (c.file ? c.file : "none");
    }
}

// Reading ignores case and surrounding white space but wants the whole word, so "betas" means
// stable, as does a missing file.
TEST_F(FeedTest, ChannelIsBetaOnlyWhenTheFileSaysSo) {
    EXPECT_EQ(feed.read_channel(scratch.path()), "stable");
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::string>>{{"BETA\r\n", "beta"},
                                                          {"  beta ", "beta"},
                                                          {"Stable", "stable"},
                                                          {"betas", "stable"}}) {
        put("channel.txt", text);
        EXPECT_EQ(feed.read_channel(scratch.path()), expected) << text;
    }
    // Neither folder exists yet, so write_channel has to create both.
    const auto folder = scratch.path() / "new" / "install";
    feed.write_channel(folder, "beta");
    EXPECT_EQ(*system.read_file(folder / "channel.txt"), "beta");
    // Writing is stricter than reading: "Beta" is not the exact word and is stored as "stable".
    feed.write_channel(folder, "Beta");
    EXPECT_EQ(*system.read_file(folder / "channel.txt"), "stable");
}

TEST_F(FeedTest, FeedBaseIsTheTrimmedFile) {
    // A missing file gives an empty base, and fetch_manifest returns nothing for that.
    EXPECT_EQ(feed.feed_base(scratch.path()), "");
    put("feed-url.txt", "  https://feed.example/tintavo/ \r\n");
    EXPECT_EQ(feed.feed_base(scratch.path()), "https://feed.example/tintavo/");
}

TEST_F(FeedTest, FetchesAndNormalisesTheChannelsManifest) {
    FeedServer server;
    const std::string base = server.base() + "/feed/";
    const struct {
        const char* body;
        // Build 0 and nothing are different results: a missing or empty build still leaves a
        // manifest, with build 0, while a build that cannot be read as a number rejects the whole
        // answer.
        std::optional<long long> build;  // nothing: no manifest
    } cases[] = {
        {R"({"build": 12, "version": "1.2", "url": "a.zip"})", 12},
        {R"({"build": "12", "url": "a.zip"})", 12},
        {R"({"build": " 12 "})", 12},
        {R"({"build": 12.9})", 12},
        {R"({"build": ""})", 0},
        {R"({"version": "1.2"})", 0},
        {R"({"build": "12a"})", std::nullopt},
        {R"({"build": [12]})", std::nullopt},
        {R"([12])", std::nullopt},
        {R"({"build": 12)", std::nullopt},
        {"\xff\xfe{}", std::nullopt},
    };
    for (const auto& c : cases) {
        server.set("/feed/stable.json", Route::ok(c.body));
        const auto manifest = feed.fetch_manifest(base, "stable", 4);
        // ASSERT rather than EXPECT, since the next lines read both optionals.
        ASSERT_EQ(manifest.has_value(), c.build.has_value()) << c.body;
        if (manifest) {
            EXPECT_EQ(manifest->build, *c.build) << c.body;
        }
    }
    server.set("/feed/beta.json",
               Route::ok(R"({"build": 30, "version": "3.0", "url": "b.zip", "sha256": "AB"})"));
    const auto beta = feed.fetch_manifest(base, "beta", 4);
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->version, "3.0");
    EXPECT_EQ(beta->url, "b.zip");
    // The checksum is passed on as written; its capitals are not changed.
    EXPECT_EQ(beta->sha256, "AB");
    // Covers each request made so far, for both channels.
    for (const auto& agent : server.agents()) EXPECT_EQ(agent, "Tintavo");

    // Errors of the server count as no manifest; redirects are followed.
    server.set("/feed/stable.json", Route::answer(500, R"({"build": 40})"));
    EXPECT_FALSE(feed.fetch_manifest(base, "stable", 4));
    // Only the moved address has build 41, so that number proves the redirect was followed to its
    // target.
    server.set("/moved/stable.json", Route::ok(R"({"build": 41, "url": "a.zip"})"));
    server.set("/feed/stable.json", Route::redirect(server.base() + "/moved/stable.json"));
    ASSERT_TRUE(feed.fetch_manifest(base, "stable", 4));
    EXPECT_EQ(feed.fetch_manifest(base, "stable", 4)->build, 41);
    EXPECT_FALSE(feed.fetch_manifest("", "stable", 4));
}

// The expected digests are the well-known SHA-256 test values for "abc" and for a million letters
// "a". The latter spans three full blocks of 262144 bytes and a rest of 213568, so carrying the
// state from block to block is tested as well.
TEST_F(FeedTest, ChecksumIsTheLowerCaseSha256) {
    put("abc", "abc");
    EXPECT_EQ(feed.file_sha256(scratch.path() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one 256 KiB block.
    put("million", std::string(1000000, 'a'));
    EXPECT_EQ(feed.file_sha256(scratch.path() / "million"),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_THROW((void)feed.file_sha256(scratch.path() / "missing"), UpdateError);
}

TEST_F(FeedTest, DownloadStreamsInBlocksAndReportsProgress) {
    FeedServer server;
    std::string body(300000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the block size, so a block that
    // was lost, repeated or swapped would change the content.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
    server.set("/a.zip", Route::ok(body));
    server.set("/chunked.zip", Route::chunked(body));

    std::vector<double> seen;
    // Nothing here creates "down", so the download has to. Later downloads to the same path
    // replace the file.
    const auto dest = scratch.path() / "down" / "load.zip";
    feed.download(server.base() + "/a.zip", dest, [&](double f) { seen.push_back(f); });
    EXPECT_EQ(*system.read_file(dest), body);
    // 300000 bytes make two blocks of 131072 and a rest of 37856, hence three reports: about
    // 0.437, 0.874 and exactly 1.
    EXPECT_EQ(seen, (std::vector<double>{131072.0 / 300000, 262144.0 / 300000, 1.0}));

    seen.clear();
    feed.download(server.base() + "/chunked.zip", dest, [&](double f) { seen.push_back(f); });
    EXPECT_EQ(*system.read_file(dest), body);
    // Still three reports, although the server sends six pieces of 50000: blocks are filled before
    // they are reported.
    EXPECT_EQ(seen, (std::vector<double>{0, 0, 0})) << "no Content-Length, no fraction";

    put("local.zip", "from disk");
    // An empty callback is allowed, and a file address goes through the same download call.
    feed.download(testing::file_url(scratch.path() / "local.zip"), dest, {});
    EXPECT_EQ(*system.read_file(dest), "from disk");

    EXPECT_THROW(feed.download(server.base() + "/missing.zip", dest, {}), UpdateError);
    // Port 1 on loopback is expected to have no listener, so this is a failure to connect rather
    // than an error answer.
    EXPECT_THROW(feed.download("http://127.0.0.1:1/x.zip", dest, {}), UpdateError);
}

// The native HTTP client (libcurl here, WinHTTP on Windows) lets the caller stop early: a body
// that never ends, or is longer than announced, is refused at the limit, not after it is all
// read, and nothing of it stays on disk.
TEST_F(FeedTest, DownloadStopsAtItsLimit) {
    FeedServer server;
    server.set("/endless.zip", Route::endless_body());
    server.set("/long.zip", Route::endless_body("3000000000"));
    const auto dest = scratch.path() / "down" / "load.zip";
    // The first endless body has no length, so only counting can stop it; the other claims
    // 3000000000 bytes, above either limit. The last case asks for 1 TiB, and the error still
    // names 536870912 (512 MiB): a caller can lower DOWNLOAD_LIMIT but not raise it.
    const struct {
        const char* path;
        std::uint64_t limit;
        const char* error;
    } cases[] = {
        {"/endless.zip", 2000000, "The update download is larger than 2000000 bytes."},
        {"/long.zip", 2000000, "The update download is larger than 2000000 bytes."},
        {"/long.zip", Feed::DOWNLOAD_LIMIT, "The update download is larger than 536870912 bytes."},
        {"/endless.zip", std::uint64_t{1} << 40,
         "The update download is larger than 536870912 bytes."},
    };
    // The server's counter runs on through all cases, so each case is measured from the reading
    // before it.
    std::uint64_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
        try {
            feed.download(server.base() + c.path, dest, {}, c.limit);
            // ADD_FAILURE records the failure without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const UpdateError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_FALSE(system.exists(dest));
        // Read after the download has given up. Whatever the server still sends later counts
        // towards the next case, within that case's allowance.
        const std::uint64_t now = server.endless_bytes_sent();
        // What the network had taken in beyond the limit, at most a few buffers.
        EXPECT_LT(now - sent, std::min(c.limit, Feed::DOWNLOAD_LIMIT) + (48u << 20));
        sent = now;
    }
}

}  // namespace
}  // namespace tintavo::feed
