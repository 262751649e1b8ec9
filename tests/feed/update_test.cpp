/*
 * Runs the updater from the manifest lookup to the swap of the installed files, on real files in a
 * scratch folder. UpdateSystem stands between the updater and the disk: it counts file operations,
 * makes chosen ones fail and records closes, waits and sleeps in calls. A test publishes a
 * manifest and an archive and calls prepare_update, or hands a zip straight to apply_zip. It then
 * compares the install, the recorded calls and what is left behind. The failure settings live in
 * the one shared system, so a test that loops over cases has to reset them itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>

#include "fakes/forwarding_seams.hpp"
#include "fakes/forwarding_windows.hpp"
#include "feed/feed.hpp"
#include "feed/feed_server.hpp"
#include "feed/zip_archive.hpp"
#include "platform/native.hpp"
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

// Real files in a scratch folder; the running program is a fake process, a chosen rename or
// copy fails, the volume can be nearly full, and the updater can be "killed" at its n-th file
// operation: that one and every later one do nothing.
class UpdateSystem final : public testing::ForwardingSeams {
  public:
    explicit UpdateSystem(std::filesystem::path temp, std::filesystem::path install)
        : temp_(std::move(temp)), install_(std::move(install)) {}

    // The panel's process: whether it ends within the wait it is given.
    struct Panel {
        bool ends_in_time = true;
    };
    // Empty unless a test fills it: the close request is then still recorded, but there is no
    // process to wait for.
    std::vector<Panel> panels;
    std::vector<std::string> calls;  // "close ...", "wait <ms> <program>", "terminate", "sleep"
    std::map<std::filesystem::path, int> rename_failures;  // from -> failures left (-1: all)
    // Together with a failing rename this blocks both ways of moving a folder.
    bool copies_of_folders_fail = false;
    std::filesystem::path failing_copy_to;
    std::filesystem::path failing_replace_to;
    std::optional<std::uint64_t> reported_free;
    // A budget that each write into the install uses up; removing files does not give any of it
    // back.
    std::optional<std::uint64_t> install_room;  // bytes that fit on the install's volume
    int kill_at = 0;                            // the operation that fails first; 0: never
    // Goes on counting after the kill point, so a test can tell from operations < kill_at that the
    // run ended before the point was reached.
    int operations = 0;

    std::filesystem::path private_temp_folder() override { return temp_; }

    // What the program's window hands over when it is asked to close (see UpdateWindows).
    std::vector<std::unique_ptr<platform::RunningProcess>> request_close(
        const platform::WindowName& window, const std::filesystem::path& program) {
        // The window's class, its title and the program's file name go into one entry, so a test
        // can check that the right window was asked.
        calls.push_back("close " + std::string(window.class_name) + " " +
                        std::string(window.title) + " " + program.filename().string());
        std::vector<std::unique_ptr<platform::RunningProcess>> out;
        // Each process gets its own copy of the panel and starts as not ended.
        for (const Panel& panel : panels) out.push_back(std::make_unique<Process>(*this, panel));
        return out;
    }
    void sleep_for(std::chrono::microseconds d) override {
        // The sleep is recorded in milliseconds but not slept: 200000 microseconds become "sleep
        // 200" and the retry tests take no real time.
        calls.push_back("sleep " + std::to_string(d.count() / 1000));
    }
    std::optional<std::uint64_t> free_space(const std::filesystem::path& p) const override {
        return reported_free ? reported_free : ForwardingFiles::free_space(p);
    }

    bool create_folders(const std::filesystem::path& f) override {
        return step() && ForwardingFiles::create_folders(f);
    }
    // The order matters: a dead updater must not use up room, and a write that does not fit must
    // not reach the disk. Here a failed write leaves nothing, unlike a failed file copy.
    bool write_file(const std::filesystem::path& p, std::string_view b) override {
        return step() && fits(p, b.size()) && ForwardingFiles::write_file(p, b);
    }
    bool replace_file(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return step() && b != failing_replace_to && ForwardingFiles::replace_file(a, b);
    }
    bool remove_all(const std::filesystem::path& p) override {
        return step() && ForwardingFiles::remove_all(p);
    }
    bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (!step()) return false;
        if (const auto it = rename_failures.find(from);
            it != rename_failures.end() && it->second != 0) {
            // Only a positive count runs down. With 2, two renames fail and the third goes
            // through, as 0 counts as no failure; -1 is never changed and fails for good.
            if (it->second > 0) --it->second;
            return false;
        }
        return ForwardingFiles::rename_path(from, to);
    }
    bool copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (!step()) return false;
        if (copies_of_folders_fail) {
            // A copy that breaks half-way leaves part of the folder behind.
            (void)ForwardingFiles::create_folders(to / "partial");
            return false;
        }
        return ForwardingFiles::copy_folder(from, to);
    }
    bool copy_file_keeping_times(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        if (!step()) return false;
        if (!failing_copy_to.empty() && to == failing_copy_to) return false;
        // Read only to learn the size before the copy is charged to the install's room.
        const auto bytes = ForwardingFiles::read_file(from);
        if (bytes && !fits(to, bytes->size())) {
            // A full volume takes what fits and leaves the rest.
            (void)ForwardingFiles::write_file(to, bytes->substr(0, bytes->size() / 2));
            return false;
        }
        return ForwardingFiles::copy_file_keeping_times(from, to);
    }
    std::unique_ptr<platform::FileWriter> create_writer(const std::filesystem::path& p,
                                                        unsigned mode) override {
        // Creating the file, each write and the finish are separate operations, so a kill can fall
        // between two pieces of one file.
        if (!step()) return nullptr;
        auto real = ForwardingFiles::create_writer(p, mode);
        if (!real) return nullptr;
        return std::make_unique<Writer>(*this, p, std::move(real));
    }

  private:
    // One file operation; from the kill point on, none has any effect.
    bool step() {
        // With kill_at 3, operations 1 and 2 take effect, while the third and those after it fail
        // without touching the disk.
        ++operations;
        return kill_at == 0 || operations < kill_at;
    }
    // Charges the bytes as a side effect when they fit, so it must be called once for each write.
    bool fits(const std::filesystem::path& path, std::uint64_t bytes) {
        if (!install_room) return true;
        const auto relative = path.lexically_relative(install_);
        // Only paths below the install count. The temporary folder is its sibling, so its relative
        // path starts with ".." and has no limit; an empty result means that no relative path
        // exists.
        if (relative.empty() || *relative.begin() == "..") return true;
        if (bytes > *install_room) return false;
        *install_room -= bytes;
        return true;
    }

    class Process final : public platform::RunningProcess {
      public:
        Process(UpdateSystem& system, Panel panel) : system_(system), panel_(panel) {}
        unsigned long id() const override { return 4711; }
        bool wait_for_exit(std::chrono::milliseconds timeout) override {
            // The entry holds what the installed program contains at this moment, so "old program"
            // shows that the wait came before the replacement.
            system_.calls.push_back(
                "wait " + std::to_string(timeout.count()) + " " +
                system_.read_file(system_.install_ / system_.program_file_name("Tintavo"))
                    .value_or("(missing)"));
            return ended_ || panel_.ends_in_time;
        }
        bool terminate() override {
            system_.calls.push_back("terminate");
            // From now on a wait succeeds even for a panel that does not end in time, as for a
            // process that was ended by force.
            ended_ = true;
            return true;
        }

      private:
        UpdateSystem& system_;
        Panel panel_;
        bool ended_ = false;
    };

    // Passes the bytes on to the real writer it owns, after the same kill and room checks as the
    // other file operations.
    class Writer final : public platform::FileWriter {
      public:
        Writer(UpdateSystem& system, std::filesystem::path path,
               std::unique_ptr<platform::FileWriter> real)
            : system_(system), path_(std::move(path)), real_(std::move(real)) {}
        bool write(std::string_view bytes) override {
            return system_.step() && system_.fits(path_, bytes.size()) && real_->write(bytes);
        }
        bool finish() override { return system_.step() && real_->finish(); }

      private:
        UpdateSystem& system_;
        std::filesystem::path path_;
        std::unique_ptr<platform::FileWriter> real_;
    };

    std::filesystem::path temp_;
    std::filesystem::path install_;
};

// Every file below the folder with its bytes: the install "byte for byte".
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto name = it->path().lexically_relative(folder).generic_string();
        if (it->is_directory()) {
            // The slash keeps a folder apart from an empty file, so a stray empty folder shows up
            // in a comparison too.
            out[name + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

// Fails the test when the network is used at all.
class NoNetwork final : public platform::Http {
  public:
    std::unique_ptr<platform::HttpResponse> get(const platform::HttpRequest& request) override {
        // ADD_FAILURE records the failure and goes on, so it still counts if the caller catches
        // the exception thrown next and treats it as an unreachable feed.
        ADD_FAILURE() << "network used for " << request.url;
        throw platform::HttpError("no network");
    }
};

// The feed hashes files and not strings, so the bytes go through a temporary file, which is
// removed again before the digest is returned.
std::string sha256_hex(platform::Files& files, Feed& feed, const std::string& bytes) {
    const auto path = files.create_temp_file(".bin", bytes);
    const std::string hex = feed.file_sha256(path);
    (void)files.remove_all(path);
    return hex;
}

// The running program's window: asked to close, it hands over the system's fake processes.
class UpdateWindows final : public testing::ForwardingWindows {
  public:
    explicit UpdateWindows(UpdateSystem& system) : system_(system) {}
    std::vector<std::unique_ptr<platform::RunningProcess>> request_close(
        const platform::WindowName& window, const std::filesystem::path& program) override {
        return system_.request_close(window, program);
    }

  private:
    UpdateSystem& system_;
};

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The members are built in the order they are declared: the feed comes after the system, http and
// windows it is given, and the scratch folder, declared first, is destroyed last.
class UpdateTest : public ::testing::Test {
  protected:
    testing::ScratchFolder scratch;
    UpdateSystem system{scratch.path() / "temp", scratch.path() / "install"};
    std::unique_ptr<platform::Http> http = platform::make_native_http();
    UpdateWindows windows{system};
    Feed feed{system, system, system, *http, windows};
    std::filesystem::path install = scratch.path() / "install";
    std::filesystem::path feed_folder = scratch.path() / "feed";
    std::string program = system.program_file_name("Tintavo");

    // Tests that loop also call this by hand to get the old install back. It empties the install
    // and temporary folders, but leaves the feed folder, the recorded calls and the failure
    // settings alone. It works through the same system, so kill_at must be 0 or its own operations
    // fail.
    void SetUp() override {
        (void)system.remove_all(install);
        (void)system.remove_all(system.private_temp_folder());
        ASSERT_TRUE(system.create_folders(system.private_temp_folder()));
        ASSERT_TRUE(system.create_folders(install / "_internal" / "ui"));
        ASSERT_TRUE(system.create_folders(feed_folder / "builds"));
        write(install / program, "old program");
        write(install / "_internal" / "ui" / "index.html", "old page");
        write(install / "version.json", R"({"version": "1.0.7", "build": 7})");
        write(install / "channel.txt", "stable");
    }

    void write(const std::filesystem::path& path, const std::string& text) {
        // Goes through the faked system, so it counts as an operation and uses up install room. A
        // failed ASSERT leaves only this helper; the test itself runs on.
        ASSERT_TRUE(system.write_file(path, text)) << path;
    }
    std::string read(const std::filesystem::path& path) {
        // The marker keeps a missing file apart from an empty one.
        return system.read_file(path).value_or("(missing)");
    }

    // Build 9 against the installed 7. The logo has no counterpart in the old install, so its
    // presence tells a new resource folder from an old one.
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
    // No staging, download, journal or temporary part is left anywhere.
    void expect_no_leftovers() {
        // Folders are part of the snapshot, so an empty staging folder would fail this as well.
        EXPECT_TRUE(snapshot(system.private_temp_folder()).empty());
        for (const char* left : {"_internal.new", "_internal.previous", "version.json.new",
                                 "update-journal.json", "update-journal.json.tmp"}) {
            EXPECT_FALSE(system.exists(install / left)) << left;
        }
        EXPECT_FALSE(system.exists(install / (program + ".new")));
        EXPECT_FALSE(system.exists(install / (program + ".previous")));
    }
    void expect_new_install() {
        EXPECT_EQ(read(install / program), "new program");
        EXPECT_EQ(read(install / "_internal" / "ui" / "index.html"), "new page");
        EXPECT_EQ(read(install / "_internal" / "assets" / "logo.ico"), "icon");
        // Read through the feed and not as text, so version.json must also be readable for the
        // updater's own comparison of builds.
        EXPECT_EQ(feed.local_release(install).build, 9);
        EXPECT_FALSE(system.exists(install / "_internal.previous"));
        EXPECT_EQ(read(install / "channel.txt"), "stable") << "never touched by an update";
    }
    std::string update_error(double timeout = 4) {
        try {
            // An unexpected success comes back in brackets, such as "(no error: updated)", which
            // matches none of the expected messages and shows up in the failure text.
            return "(no error: " + feed.prepare_update(install, timeout) + ")";
        } catch (const UpdateError& e) {
            return e.what();
        }
    }
};

TEST_F(UpdateTest, NoFeedIsCurrentWithoutTouchingTheNetwork) {
    NoNetwork offline;
    Feed local(system, system, system, offline, windows);
    EXPECT_EQ(local.prepare_update(install, 4), "current");
    // With no feed the panel must not be asked to close either.
    EXPECT_TRUE(system.calls.empty());
}

TEST_F(UpdateTest, FileFeedUpdatesWithAnUpperCaseChecksum) {
    const std::string archive = new_archive();
    publish_file_feed(archive,
                      R"(, "sha256": ")" + upper(sha256_hex(system, feed, archive)) + "\"");
    write(install / "feed-url.txt.keep", "x");
    // Kept with its trailing slash and newline, to show that the update leaves the file exactly as
    // it was written.
    const auto feed_url = read(install / "feed-url.txt");

    EXPECT_EQ(feed.prepare_update(install, 4), "updated");
    expect_new_install();
    EXPECT_EQ(read(install / "feed-url.txt"), feed_url);
    // There is no panel here, so the close request is the only entry: no wait, and no retry of a
    // rename.
    EXPECT_EQ(system.calls, (std::vector<std::string>{"close TintavoPanel Tintavo " + program}));
    EXPECT_FALSE(system.exists(system.private_temp_folder() / "GlasmereUpdate"));
    EXPECT_FALSE(system.exists(system.private_temp_folder() / "Glasmere-update.zip"));
    // Same build again: nothing to do.
    system.calls.clear();
    // The install is now build 9, the same as the manifest's, so the panel must not be disturbed
    // again.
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
    // The manifest was fetched over plain http, but the archive was not asked for.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/feed/stable.json"});

    // A trusted feed naming a plain http archive is refused the same way.
    publish_file_feed(archive, R"(, "sha256": ")" + sum + "\"");
    // Replaces the manifest just published: the feed is now a file address, and only the archive's
    // own address is plain http.
    write(feed_folder / "stable.json", R"({"build": 9, "url": ")" + server.base() +
                                           R"(/feed/app.zip", "sha256": ")" + sum + "\"}");
    EXPECT_EQ(update_error(), "The update feed must use https.");

    publish_file_feed(archive, "");
    EXPECT_EQ(update_error(), "The update has no checksum.");
    // An empty checksum must be refused like a missing one and not be compared with the download.
    publish_file_feed(archive, R"(, "sha256": "")");
    EXPECT_EQ(update_error(), "The update has no checksum.");

    // The one request is the manifest of the first case; the others read their manifest from the
    // feed folder.
    EXPECT_EQ(server.requests().size(), 1u) << "no archive was downloaded";
    EXPECT_FALSE(system.exists(system.private_temp_folder() / "Glasmere-update.zip"));
    EXPECT_TRUE(system.calls.empty());
    expect_old_install();
}

TEST_F(UpdateTest, MismatchedDownloadChangesNothing) {
    const std::string archive = new_archive();
    // The checksum has the 64 digits of a SHA-256, so it counts as present and the refusal comes
    // from the comparison.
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
    // The new resource folder can be neither renamed nor copied out of staging, and the failed
    // copy leaves a "partial" folder behind that has to go as well.
    system.rename_failures[system.private_temp_folder() / "GlasmereUpdate" / "_internal"] = -1;
    system.copies_of_folders_fail = true;
    EXPECT_THROW(feed.apply_zip(zip, install), UpdateError);
    expect_old_install();
    expect_no_leftovers();

    // The next update succeeds.
    system.rename_failures.clear();
    system.copies_of_folders_fail = false;
    // The same zip and install are used without a new SetUp, so this also shows that the failed
    // attempt left nothing in the way.
    feed.apply_zip(zip, install);
    expect_new_install();
    expect_no_leftovers();
}

// A program that is still ending holds its files for a moment: the swap waits for it, and what
// still fails after the retries puts the old install back whole.
TEST_F(UpdateTest, SwapRetriesAndRollsBackEveryFailureAfterItBegan) {
    const auto zip = scratch.path() / "app.zip";
    write(zip, new_archive());
    // Each row breaks one step of the swap. The first two recover within the retries; the others
    // fail for good and must end in the old install.
    const struct {
        const char* what;
        std::filesystem::path rename_from;  // failing rename
        int failures;                       // -1: every attempt
        std::filesystem::path copy_to;      // failing copy
        std::filesystem::path replace_to;   // failing replace
        bool updated;
    } cases[] = {
        {"old folder held twice", install / "_internal", 2, {}, {}, true},
        {"old program held four times", install / program, 4, {}, {}, true},
        {"old folder held", install / "_internal", -1, {}, {}, false},
        {"old program held", install / program, -1, {}, {}, false},
        {"new folder refused", install / "_internal.new", -1, {}, {}, false},
        {"new program refused", install / (program + ".new"), -1, {}, {}, false},
        {"version copy fails", {}, 0, install / "version.json.new", {}, false},
        {"program copy fails", {}, 0, install / (program + ".new"), {}, false},
        {"version replace fails", {}, 0, {}, install / "version.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        system.rename_failures.clear();
        // A row without a failing rename has an empty path and leaves the map empty.
        if (!c.rename_from.empty()) system.rename_failures[c.rename_from] = c.failures;
        system.failing_copy_to = c.copy_to;
        system.failing_replace_to = c.replace_to;
        system.calls.clear();
        if (c.updated) {
            feed.apply_zip(zip, install);
            expect_new_install();
            const auto sleeps = std::count(system.calls.begin(), system.calls.end(), "sleep 200");
            // One pause of 200 ms for each failed attempt: held twice means two pauses and success
            // on the third try.
            EXPECT_EQ(sleeps, c.failures);
        } else {
            EXPECT_THROW(feed.apply_zip(zip, install), UpdateError);
            expect_old_install();
        }
        expect_no_leftovers();
    }
}

TEST_F(UpdateTest, MovesAcrossVolumesByCopying) {
    const auto zip = scratch.path() / "app.zip";
    write(zip, new_archive());
    // As a rename between volumes fails.
    system.rename_failures[system.private_temp_folder() / "GlasmereUpdate" / "_internal"] = -1;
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
    // Two levels deep, so that names taken literally would still land inside the scratch folder,
    // where the checks below can find them: "../../escape.txt" would be scratch/escape.txt, and
    // the second name scratch/deep/escape2.txt.
    const auto target = scratch.path() / "a" / "b";
    ASSERT_TRUE(system.create_folders(target));
    extract_zip(system, zip, target);
    EXPECT_EQ(read(target / "escape.txt"), "out");
    EXPECT_EQ(read(target / "x" / "deep" / "escape2.txt"), "out");
    EXPECT_EQ(read(target / "rooted.txt"), "in");
    EXPECT_FALSE(system.exists(scratch.path() / "escape.txt"));
    EXPECT_FALSE(system.exists(scratch.path() / "a" / "escape.txt"));
    EXPECT_FALSE(system.exists(scratch.path() / "deep"));

    // Starts with the signature of a zip entry but has no directory of entries, so it must be
    // refused by its structure.
    write(zip, "PK\x03\x04 not really a zip");
    EXPECT_THROW(extract_zip(system, zip, target), UpdateError);
}

TEST_F(UpdateTest, MemberNamesAreReadInTheirEncoding) {
    const auto zip = scratch.path() / "names.zip";
    // The first name is marked as not UTF-8 and is read as code page 437, where 0x82 is é and 0x8b
    // is ï. The second is UTF-8 and must come through unchanged.
    write(zip, testing::make_zip({{"caf\x82 na\x8bve.txt", "cp437", 0, false},
                                  {"\xc3\xa9t\xc3\xa9.txt", "utf-8"}}));
    const auto target = scratch.path() / "names";
    ASSERT_TRUE(system.create_folders(target));
    extract_zip(system, zip, target);
    EXPECT_EQ(read(target / path_from_utf8("caf\xc3\xa9 na\xc3\xafve.txt")), "cp437");
    EXPECT_EQ(read(target / path_from_utf8("\xc3\xa9t\xc3\xa9.txt")), "utf-8");

    // The bytes 0xff and 0xfe never occur in UTF-8, so the name contradicts its own claim and the
    // archive is refused, not stored under a guessed name.
    write(zip, testing::make_zip({{"bad\xff\xfe.txt", "claims UTF-8"}}));
    EXPECT_THROW(extract_zip(system, zip, target), UpdateError);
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
    // Shows that the channel file is read anew for each check and picks the manifest's name.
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
    // The lower limit is a little under the 500 ms timeout to allow for rounding, and the upper
    // one is wide so that a busy machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::seconds(10)) << "bounded by the timeout, not by the server";
}

TEST_F(UpdateTest, WaitsForThePanelToEndBeforeReplacingIt) {
    const auto zip = scratch.path() / "app.zip";
    write(zip, new_archive());
    const struct {
        bool ends_in_time;
        std::vector<std::string> calls;
    } cases[] = {
        {true, {"close TintavoPanel Tintavo " + program, "wait 10000 old program"}},
        // Only what is still running after the wait is ended, and waited for again.
        {false,
         {"close TintavoPanel Tintavo " + program, "wait 10000 old program", "terminate",
          "wait 5000 old program"}},
    };
    for (const auto& c : cases) {
        SetUp();
        system.calls.clear();
        // Set for each case because SetUp does not reset the panels; the calls are cleared after
        // SetUp for the same reason.
        system.panels = {{c.ends_in_time}};
        feed.apply_zip(zip, install);
        EXPECT_EQ(system.calls, c.calls);
        expect_new_install();
        expect_no_leftovers();
    }
}

// A kill of the updater at any moment, modelled as the updater's file operations stopping at
// every point of the install in turn: without a journal the old or the new install is whole;
// with one, the next run completes or undoes it, and a later update still succeeds.
TEST_F(UpdateTest, EveryKillPointLeavesTheOldOrTheNewInstallWhole) {
    const auto zip = scratch.path() / "app.zip";
    write(zip, new_archive());
    const auto program_bytes = [&] { return read(install / program); };
    // Needs the program, the page, the assets folder and the build number to agree. A new program
    // beside the old page, for example, is neither old nor new and gives "mixed".
    const auto whole = [&]() -> std::string {
        const bool old_one = program_bytes() == "old program" &&
                             read(install / "_internal" / "ui" / "index.html") == "old page" &&
                             !system.exists(install / "_internal" / "assets") &&
                             feed.local_release(install).build == 7;
        const bool new_one = program_bytes() == "new program" &&
                             read(install / "_internal" / "ui" / "index.html") == "new page" &&
                             read(install / "_internal" / "assets" / "logo.ico") == "icon" &&
                             feed.local_release(install).build == 9;
        return old_one ? "old" : new_one ? "new" : "mixed";
    };
    int points = 0;
    int old_after = 0;
    int new_after = 0;
    int journals = 0;
    // Has no upper limit: it ends at the first point that the install does not reach. If a whole
    // install took 30 operations, kill_at 31 would leave operations at 30 and break.
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed at file operation " + std::to_string(kill_at));
        // Comes before SetUp, whose own file operations would otherwise fail at the last round's
        // kill point.
        system.kill_at = 0;
        SetUp();
        write(zip, new_archive());
        // Reset after the preparation, so that the points are counted from the first operation of
        // the install.
        system.operations = 0;
        system.kill_at = kill_at;
        try {
            // The error is allowed but not required, as a kill late in the install need not be
            // reported.
            feed.apply_zip(zip, install);
        } catch (const UpdateError&) {
        }
        if (system.operations < kill_at) break;  // the install ended before this point
        ++points;
        // The next run starts with working file operations, but finds the disk as the kill left
        // it.
        system.kill_at = 0;
        // Looked up before finish_interrupted_install, which may remove the journal.
        const bool journal = system.exists(install / "update-journal.json");
        journals += journal ? 1 : 0;
        if (!journal) {
            EXPECT_NE(whole(), "mixed");
        }
        // Must succeed after a kill at any point, also when there is no journal and so nothing to
        // finish.
        EXPECT_TRUE(feed.finish_interrupted_install(install));
        const std::string after = whole();
        EXPECT_NE(after, "mixed");
        (after == "old" ? old_after : new_after) += 1;
        // Runs on whichever install the recovery left, the old or the new one.
        feed.apply_zip(zip, install);
        expect_new_install();
        expect_no_leftovers();
    }
    // Guards against an empty test: if the install stopped going through the counted operations,
    // the loop would end early and prove little.
    EXPECT_GT(points, 20);
    EXPECT_GT(journals, 0) << "some kills fell inside the swap";
    // Both outcomes must occur, so recovery may not always undo nor always complete.
    EXPECT_GT(old_after, 0);
    EXPECT_GT(new_after, 0);
    std::cout << "kill points: " << points << " (" << journals << " inside the swap), old install "
              << old_after << ", new install " << new_after << "\n";
}

TEST_F(UpdateTest, NearlyFullVolumeLeavesTheOldProgramWorking) {
    const std::string archive = new_archive();
    // What the volume says it holds is checked before anything is written...
    publish_file_feed(archive, R"(, "sha256": ")" + sha256_hex(system, feed, archive) + "\"");
    // Taken after publishing, because publishing writes feed-url.txt into the install.
    const auto published = snapshot(install);
    system.reported_free = 40;
    EXPECT_EQ(update_error(), "There is not enough free space for the update.");
    EXPECT_TRUE(system.calls.empty()) << "the running program is left alone";
    EXPECT_EQ(snapshot(install), published);
    expect_no_leftovers();
    // ...and a volume that fills up on the way fails the writes.
    system.reported_free.reset();
    // The volume now reports its real free space, so the first check passes, and the 11 bytes of
    // the new program do not fit into 6.
    system.install_room = 6;
    EXPECT_EQ(update_error(),
              "Could not write '" + path_to_utf8(install / (program + ".new")) + "'.");
    EXPECT_EQ(snapshot(install), published);
    expect_old_install();
    expect_no_leftovers();
}

// Archives that would fill the disk, or hold what no update needs, are refused before any
// file of them is written, and leave the install as it was.
TEST_F(UpdateTest, RefusesArchivesBeyondTheLimits) {
    std::vector<ZipEntry> many;
    // One entry more than the 10000 that are allowed.
    for (int i = 0; i < 10001; ++i) many.push_back({"_internal/f" + std::to_string(i), ""});
    const struct {
        const char* what;
        std::string archive;
        std::string error;
    } cases[] = {
        {"a bomb: 1 MiB that unpacks to 1025 MiB", testing::make_zero_bomb(program, 1025),
         "The update archive unpacks to more than 1024 MiB."},
        {"a bomb that hides its size", testing::make_zero_bomb(program, 64, 1000),
         "The update archive is damaged."},
        {"10,001 entries", testing::make_zip(many),
         "The update archive holds more than 10000 files."},
        {"a link as the program",
         testing::make_zip({{program, "/bin/sh", 0120777}, {"_internal/ui/index.html", "x"}}),
         "The update archive holds a link."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish_file_feed(c.archive,
                          R"(, "sha256": ")" + sha256_hex(system, feed, c.archive) + "\"");
        // Taken inside the loop after publishing, which rewrites feed-url.txt in the install for
        // each case.
        const auto before = snapshot(install);
        EXPECT_EQ(update_error(), c.error);
        EXPECT_EQ(snapshot(install), before);
        EXPECT_TRUE(system.calls.empty()) << "the running program is left alone";
        expect_no_leftovers();
    }
}

TEST_F(UpdateTest, EndlessManifestIsRefusedAfterItsFirstMebibyte) {
    FeedServer server;
    write(install / "feed-url.txt", server.base() + "/feed/");
    const auto before = snapshot(install);
    // Once without a claimed size and once with one beyond 32 bits, so neither the missing claim
    // nor a number that large may get round the limit.
    for (const char* claimed : {"", "5000000000"}) {
        SCOPED_TRACE(claimed);
        server.set("/feed/stable.json", Route::endless_body(claimed));
        EXPECT_EQ(update_error(), "The update feed's answer is too large.");
        EXPECT_EQ(snapshot(install), before);
        expect_no_leftovers();
    }
    // 64 MiB for both rounds together. The limit is loose because the server can send more than
    // the updater reads before it notices that the connection is closed.
    EXPECT_LT(server.endless_bytes_sent(), 64u << 20) << "reading stopped early";
}

#if !defined(_WIN32)
// Over https with a certificate the system trusts (here: through SSL_CERT_FILE), the whole
// update runs against the loopback server, with an absolute archive address.
TEST_F(UpdateTest, HttpsFeedUpdatesFromLoopback) {
    // The certificate and key must exist before the server opens them, and SSL_CERT_FILE must be
    // set before the updater makes its first connection.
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
        // Progress is a fraction that must end at exactly 1.0.
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_EQ(server.requests(),
                  (std::vector<std::string>{"/feed/stable.json", "/cdn/app.zip"}));
    }
    ::unsetenv("SSL_CERT_FILE");
    // Without trusting that certificate, the same server is not believed.
    FeedServer server(std::make_unique<httplib::SSLServer>(certificate.c_str(),
                                                           (scratch.path() / "key.pem").c_str()));
    // The install is build 9 by now, so build 99 would be newer: "offline" can only mean that the
    // manifest was not accepted, while a believed one would lead on to the download.
    server.set("/feed/stable.json", Route::ok(R"({"build": 99, "url": "a.zip", "sha256": "00"})"));
    write(install / "feed-url.txt", server.base("https") + "/feed/");
    EXPECT_EQ(feed.prepare_update(install, 4), "offline");
}
#endif

}  // namespace
}  // namespace tintavo::feed
