/*
 * Runs run_probes on four probes, one of which blocks and one of which throws, and runs
 * without_user_files over a table of messages with quoted text. The blocked probe waits on a Gate
 * shared with the test, which opens it after run_probes has returned, so the time limit is what
 * ends the wait for that probe. Lines are compared through line_text, which checks name, status
 * and detail together.
 */
#include "diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tintavo::diagnostics {
namespace {

using namespace std::chrono_literals;

// A probe thread that never answers until the test lets it go.
struct Gate {
    std::mutex lock;
    std::condition_variable open_signal;
    bool open = false;
    void wait() {
        std::unique_lock guard(lock);
        // The condition covers a release that came before this wait, and a wake-up without a
        // release.
        open_signal.wait(guard, [this] { return open; });
    }
    void release() {
        {
            // The inner scope gives the lock back before notify_all, so a woken thread need not
            // wait for it.
            std::lock_guard guard(lock);
            open = true;
        }
        open_signal.notify_all();
    }
};

TEST(RunProbes, GathersLinesInOrderAndReportsAStuckOrFailingProbeAsFailed) {
    // Shared ownership, because the stuck probe's thread may still be inside wait when the test
    // body ends; its lambda keeps the Gate alive.
    auto gate = std::make_shared<Gate>();
    const std::vector<Probe> probes = {
        {"First",
         [] {
             return std::vector<Line>{{"First", true, "fine"}};
         }},
        {"Stuck",
         [gate] {
             gate->wait();
             return std::vector<Line>{{"Stuck", true, "late"}};
         }},
        {"Thrower", []() -> std::vector<Line> { throw std::runtime_error("it broke"); }},
        {"Many",
         [] {
             return std::vector<Line>{{"Many", true, ""}, {"Many part", false, "0x80040154"}};
         }},
    };
    const std::vector<Line> lines = run_probes(probes, 300ms);
    gate->release();  // the stuck probe's thread ends on its own
    // Four probes give five lines, since Many returns two.
    ASSERT_EQ(lines.size(), 5u);
    const char* expected[] = {"First: OK fine", "Stuck: FAILED no answer within 0.3 s",
                              "Thrower: FAILED it broke", "Many: OK",
                              "Many part: FAILED 0x80040154"};
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(line_text(lines[i]), expected[i]);
}

TEST(WithoutUserFiles, KeepsOnlyPathsInsideTheTwoFolders) {
    const std::filesystem::path app_data = "/home/p/.config/Tintavo";
    // One case below spells this folder in lower case and must still be kept.
    const std::filesystem::path install = "C:\\Users\\p\\AppData\\Local\\Programs\\Tintavo";
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"share: could not write '/home/p/Desktop/look.png'.", "share: could not write '<file>'."},
        {"import: 'D:\\games\\looks.json' is no backup", "import: '<file>' is no backup"},
        {"save: '/home/p/.config/Tintavo/state.json' kept",
         "save: '/home/p/.config/Tintavo/state.json' kept"},
        {"update: 'c:\\users\\p\\appdata\\local\\programs\\tintavo\\Tintavo.exe'",
         "update: 'c:\\users\\p\\appdata\\local\\programs\\tintavo\\Tintavo.exe'"},
        {"icon: the name 'Warm Day' is kept", "icon: the name 'Warm Day' is kept"},
        {"two '/a/b' and '/c/d' paths", "two '<file>' and '<file>' paths"},
        {"an unended 'quote /x/y", "an unended 'quote /x/y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_user_files(c.in, app_data, install), c.out) << c.in;
}

}  // namespace
}  // namespace tintavo::diagnostics
