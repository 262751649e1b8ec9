/*
 * Runs the updater as a child process on a small install folder and checks its exit code, its two
 * output streams and the files it leaves. SetUp lays out an install of build 7, and a test then
 * publishes a feed, from a folder or a loopback server, and puts its address in feed-url.txt
 * before it starts the updater. The archive offered is build 9, with new contents for the same
 * three files, so a finished update can be told from an untouched install. The exit codes seen
 * here are 0 for updated or current, 1 for an error and 3 for offline.
 */
#include <gtest/gtest.h>

#include <map>

#include "fakes/forwarding_seams.hpp"
#include "feed/feed.hpp"
#include "feed/feed_server.hpp"
#include "platform/native.hpp"
#include "platform/windows.hpp"
#include "support/utf.hpp"
#if defined(_WIN32)
#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <cstdlib>

#include "feed/test_certificate.hpp"
#endif

namespace tintavo {
namespace {

using testing::FeedServer;
using testing::Route;

// exit_code stays -1 when the updater could not be started, which matches none of the codes the
// tests expect.
struct UpdaterRun {
    int exit_code = -1;
    std::string output;
    std::string errors;
};

// Lets the same expected text with plain \n match output that has \r\n line ends.
std::string without_line_ends(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Members are initialised in the order they are declared, and later ones use earlier ones: feed
// dereferences http and windows, install needs scratch, and program needs system. Keep that order
// when adding or moving members.
class UpdaterTest : public ::testing::Test {
  protected:
    testing::ScratchFolder scratch;
    testing::ForwardingSeams system;
    std::unique_ptr<platform::Http> http = platform::make_native_http();
    std::unique_ptr<platform::Windows> windows = platform::make_native_windows();
    feed::Feed feed{system, system, system, *http, *windows};
    std::filesystem::path install = scratch.path() / "install";
    std::string program = system.program_file_name("Tintavo");

    // Runs before each test, so no test sees an install that another one has updated. Build 7 is
    // the number a feed has to exceed to offer an update.
    void SetUp() override {
        ASSERT_TRUE(system.create_folders(install / "_internal"));
        write(install / program, "old program");
        write(install / "_internal" / "page.html", "old page");
        write(install / "version.json", R"({"version": "1.0.7", "build": 7})");
    }
    void write(const std::filesystem::path& path, const std::string& text) {
        ASSERT_TRUE(system.write_file(path, text)) << path;
    }
    std::string read(const std::filesystem::path& path) {
        // A missing file yields a text that no test writes, so a comparison fails with a readable
        // message.
        return system.read_file(path).value_or("(missing)");
    }

    UpdaterRun run(std::vector<std::string> arguments) {
        // The updater has to lie in the same folder as the executable that executable_path()
        // names.
        const auto updater = system.executable_path().parent_path() / TINTAVO_UPDATE_NAME;
        arguments.insert(arguments.begin(), path_to_utf8(updater));
        const auto result = system.run_command(arguments);
        if (!result) {
            // ADD_FAILURE records the failure without leaving the function, so a result still has
            // to be returned.
            ADD_FAILURE() << "could not start " << updater;
            return {};
        }
        return {result->exit_code, without_line_ends(result->output),
                without_line_ends(result->errors)};
    }
    UpdaterRun run_in_install(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"--folder", path_to_utf8(install)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return run(arguments);
    }

    // The entries have the same paths as the files from SetUp, so an update replaces all three.
    // 0755 is the octal file mode that makes the program executable.
    std::string archive() {
        return testing::make_zip({{program, "new program", 0755},
                                  {"_internal/page.html", "new page"},
                                  {"version.json", R"({"version": "1.1.0", "build": 9})"}});
    }
    std::string checksum(const std::string& bytes) {
        // file_sha256 takes a path, so the bytes go through a temporary file, which is removed
        // once the hash is known.
        const auto path = system.create_temp_file(".zip", bytes);
        const std::string hex = feed.file_sha256(path);
        (void)system.remove_all(path);
        return hex;
    }
    void expect_updated(const UpdaterRun& result) {
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        EXPECT_EQ(result.output, "updated\n");
        EXPECT_EQ(result.errors, "") << "no progress bar when standard error is no terminal";
        EXPECT_EQ(read(install / program), "new program");
        EXPECT_EQ(read(install / "_internal" / "page.html"), "new page");
        // The build must now be the 9 from the archive's version.json, not the 7 from SetUp.
        EXPECT_EQ(feed.local_release(install).build, 9);
    }
};

TEST_F(UpdaterTest, UpdatesFromAFileFeed) {
    const auto folder = scratch.path() / "feed";
    ASSERT_TRUE(system.create_folders(folder));
    const std::string zip = archive();
    write(folder / "app.zip", zip);
    // The url is relative to the feed, so app.zip is looked up beside stable.json.
    write(folder / "stable.json",
          R"({"build": 9, "url": "app.zip", "sha256": ")" + checksum(zip) + "\"}");
    write(install / "feed-url.txt", testing::file_url(folder));
    expect_updated(run_in_install());
    // The install now has build 9, the same as the feed, so a second run has nothing to do and
    // still ends with 0.
    const UpdaterRun again = run_in_install();
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.output, "current\n");
}

TEST_F(UpdaterTest, AnswersFromALoopbackFeed) {
    FeedServer server;
    write(install / "feed-url.txt", server.base() + "/feed/");

    // The feed's build equals the installed one, so the answer is "current" and the entry gets by
    // without a checksum.
    server.set("/feed/stable.json", Route::ok(R"({"build": 7, "url": "app.zip"})"));
    UpdaterRun result = run_in_install();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "current\n");

    // The route stalls, so the run relies on its half-second timeout to end. That counts as
    // offline, with its own exit code, and not as an error.
    server.set("/feed/stable.json", Route::stalled());
    result = run_in_install({"--timeout", "0.5"});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "offline\n");

    // The same plain http feed could answer "current" above, but a newer build is refused.
    // /feed/app.zip has no route here, and the message checked is about https, not about a failed
    // download.
    server.set("/feed/stable.json", Route::ok(R"({"build": 9, "url": "app.zip", "sha256": ")" +
                                              checksum(archive()) + "\"}"));
    result = run_in_install();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "error: The update feed must use https.\n");
    EXPECT_EQ(read(install / program), "old program");

    // Requests from all three runs are covered, since they share one server.
    for (const auto& agent : server.agents()) EXPECT_EQ(agent, "Tintavo");
}

#if !defined(_WIN32)
// --window on the Linux build: the window's texts as lines, then the result word as ever.
TEST_F(UpdaterTest, TheWindowShowsTheDownloadTheSwapAndTheResult) {
    const auto folder = scratch.path() / "feed";
    ASSERT_TRUE(system.create_folders(folder));
    const std::string zip = archive();
    write(folder / "app.zip", zip);
    write(folder / "stable.json",
          R"({"build": 9, "version": "1.1.0", "url": "app.zip", "sha256": ")" + checksum(zip) +
              "\"}");
    write(install / "feed-url.txt", testing::file_url(folder));
    const UpdaterRun result = run_in_install({"--window"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output, "updated\n");
    // The window's lines go to standard error, so standard output still holds just the result word
    // for a calling program.
    EXPECT_EQ(result.errors,
              "Downloading 1.1.0\u2026\nDownloading 1.1.0\u2026 100%\nInstalling\u2026\n"
              "Tintavo 1.1.0 is installed.\n");
    EXPECT_EQ(read(install / program), "new program");
}

TEST_F(UpdaterTest, TheWindowSaysWhyARefusalLeftTheInstallAsItWas) {
    const auto folder = scratch.path() / "feed";
    ASSERT_TRUE(system.create_folders(folder));
    write(folder / "app.zip", archive());
    // 64 letters "a" have the form of a SHA-256 in hex but do not match the archive, so the
    // refusal comes from comparing the download and not from a malformed entry.
    write(folder / "stable.json",
          R"({"build": 9, "version": "1.1.0", "url": "app.zip", "sha256": ")" +
              std::string(64, 'a') + "\"}");
    write(install / "feed-url.txt", testing::file_url(folder));
    // Maps each file's path to its contents, so an added, a lost and a changed file all make two
    // snapshots differ. The first one is taken after feed-url.txt is written, or that file would
    // count as a change.
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(install))
            if (entry.is_regular_file()) files[entry.path().string()] = read(entry.path());
        return files;
    };
    const auto before = snapshot();
    const UpdaterRun result = run_in_install({"--window"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "");
    // Searches within the text, as other window lines may come before the reason.
    EXPECT_NE(result.errors.find("The update failed: The download did not match.\n"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(snapshot(), before) << "byte for byte as it was";
}
#endif

TEST_F(UpdaterTest, RefusesBadArguments) {
    // In turn: a timeout that is no number, a negative one, an option without its value, and an
    // unknown option.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--timeout", "soon"},
                                                      {"--timeout", "-1"},
                                                      {"--folder"},
                                                      {"--frobnicate"}}) {
        const UpdaterRun result = run(arguments);
        EXPECT_EQ(result.exit_code, 1) << arguments[0];
        EXPECT_EQ(result.output, "");
        // rfind with position 0 can match at the start alone, so this checks for the prefix.
        EXPECT_EQ(result.errors.rfind("error: ", 0), 0u) << result.errors;
    }
}

#if defined(_WIN32)
// A real program in the install folder that takes 3 s to close: the updater waits for its
// process to end on its own before it replaces the program file.
TEST_F(UpdaterTest, WaitsForTheRunningProgramToCloseBeforeReplacingIt) {
    const auto helper = system.executable_path().parent_path() / TINTAVO_SLOW_CLOSE_NAME;
    // The helper takes the place of the program file itself. Windows does not let a running
    // program's file be overwritten, so the update depends on the process having ended.
    ASSERT_TRUE(system.remove_all(install / program));
    ASSERT_TRUE(system.copy_file_keeping_times(helper, install / program));
    const auto marker = scratch.path() / "closed.txt";
    // The quotes keep paths with spaces in one piece; the helper exits with 2 unless it gets
    // exactly one argument. CreateProcessW may write to the command line, so it needs a buffer
    // that can be changed.
    std::wstring command =
        L"\"" + (install / program).wstring() + L"\" \"" + marker.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION running{};
    ASSERT_TRUE(::CreateProcessW((install / program).c_str(), command.data(), nullptr, nullptr,
                                 FALSE, 0, nullptr, nullptr, &startup, &running));
    ::CloseHandle(running.hThread);
    // Waits up to 200 times 50 ms, or 10 seconds, for the window. Until it exists there is nothing
    // that could receive the request to close.
    for (int i = 0; i < 200 && ::FindWindowW(L"TintavoPanel", L"Tintavo") == nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(::FindWindowW(L"TintavoPanel", L"Tintavo"), nullptr) << "the program's window";

    const auto folder = scratch.path() / "feed";
    ASSERT_TRUE(system.create_folders(folder));
    const std::string zip = archive();
    write(folder / "app.zip", zip);
    write(folder / "stable.json",
          R"({"build": 9, "url": "app.zip", "sha256": ")" + checksum(zip) + "\"}");
    write(install / "feed-url.txt", testing::file_url(folder));
    const auto start = std::chrono::steady_clock::now();
    const UpdaterRun result = run_in_install();
    const auto took = std::chrono::steady_clock::now() - start;

    expect_updated(result);
    // The helper sleeps 3000 ms before it closes; the bound lies 100 ms lower.
    EXPECT_GE(took, std::chrono::milliseconds(2900)) << "the close was waited for";
    EXPECT_EQ(read(marker), "closed") << "the program ran its closing steps to the end";
    // A timeout of 0 asks whether the process has ended without waiting for it. The open handle
    // keeps the exit code readable after the end.
    EXPECT_EQ(::WaitForSingleObject(running.hProcess, 0), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(::GetExitCodeProcess(running.hProcess, &code));
    EXPECT_EQ(code, 0u) << "ended by itself, not by force";
    ::TerminateProcess(running.hProcess, 1);  // only if the checks above failed
    ::CloseHandle(running.hProcess);
}
#endif

#if !defined(_WIN32)
TEST_F(UpdaterTest, UpdatesFromAnHttpsLoopbackFeed) {
    // Puts certificate.pem and key.pem in the scratch folder; both must be there before the server
    // is built from them. SSL_CERT_FILE must be set before the updater starts, so that the child
    // process can inherit it and accept this certificate.
    testing::make_loopback_certificate(scratch.path());
    const auto certificate = scratch.path() / "certificate.pem";
    ::setenv("SSL_CERT_FILE", certificate.c_str(), 1);
    {
        FeedServer server(std::make_unique<httplib::SSLServer>(
            certificate.c_str(), (scratch.path() / "key.pem").c_str()));
        // The checksum and the route use the same string, so the hash covers exactly the bytes
        // that are served.
        const std::string zip = archive();
        server.set("/feed/stable.json",
                   Route::ok(R"({"build": 9, "url": "builds/app.zip", "sha256": ")" +
                             checksum(zip) + "\"}"));
        // "builds/app.zip" is resolved against the feed's folder, which gives this path.
        server.set("/feed/builds/app.zip", Route::ok(zip));
        write(install / "feed-url.txt", server.base("https") + "/feed/");
        expect_updated(run_in_install());
    }
    ::unsetenv("SSL_CERT_FILE");
}
#endif

}  // namespace
}  // namespace tintavo
