// Damaged update archives fail with an UpdateError and write nothing outside the folder.
#include <gtest/gtest.h>

#include <random>

#include "fakes/forwarding_seams.hpp"
#include "feed/feed.hpp"
#include "feed/feed_server.hpp"
#include "feed/zip_archive.hpp"

namespace tintavo::feed {
namespace {

TEST(ArchiveMutations, DamagedArchivesFailCleanly) {
    testing::ScratchFolder scratch;
    testing::ForwardingFiles files;
    const std::string original = testing::make_zip({{"Tintavo.exe", std::string(300, 'x')},
                                                    {"_internal/ui/index.html", "<html>"},
                                                    {"version.json", R"({"build": 9})"}});
    // A fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 random(20261218);
    int extracted = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = original;
        // The condition draws a new number each time round; the first pass always runs and a
        // fourth never does, so one to three bytes are overwritten.
        for (int i = 0; i < 1 + static_cast<int>(random() % 3); ++i) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        const auto zip = scratch.path() / "damaged.zip";
        // A folder of its own keeps one round's files from affecting the next.
        const auto target = scratch.path() / "out" / std::to_string(round);
        ASSERT_TRUE(files.write_file(zip, bytes));
        ASSERT_TRUE(files.create_folders(target));
        try {
            extract_zip(files, zip, target);
            ++extracted;
        } catch (const UpdateError&) {
            // Only UpdateError counts as a refusal; an exception of another type leaves the loop
            // and fails the test.
            ++refused;
        }
    }
    // Some damaged archives may still extract, so only the refusals have a minimum.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(extracted + refused, 300);
    // Everything written stayed below the folders given.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "out" || name == "damaged.zip") << name;
    }
}

}  // namespace
}  // namespace tintavo::feed
