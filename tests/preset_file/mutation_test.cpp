// The preset reader meets damaged and hostile files: every mutation of a real preset picture
// either reads or fails with a PresetError, never worse.
#include <gtest/gtest.h>

#include <random>

#include "fakes/forwarding_seams.hpp"
#include "platform/native.hpp"
#include "preset_file/preset_file.hpp"

namespace tintavo::preset_file {
namespace {

TEST(PresetMutations, DamagedPicturesFailCleanly) {
    testing::ScratchFolder scratch;
    testing::ForwardingFiles disk;
    auto gdiplus = platform::make_native_gdiplus();
    PresetFiles files(disk, *gdiplus);
    const auto path = scratch.path() / "look.png";
    files.write_preset(path, pack_preset("Night", "", {{"brightness", 0.5}}, nullptr));
    const std::string original = *disk.read_file(path);
    // The chunk sits right before IEND: aim most changes at the file's last part.
    const std::size_t tail = original.size() > 400 ? original.size() - 400 : 0;

    std::mt19937 random(20261218);
    int read = 0, refused = 0;
    for (int round = 0; round < 600; ++round) {
        std::string bytes = original;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = tail + random() % (bytes.size() - tail);
            switch (random() % 3) {
                case 0:
                    bytes[at] = static_cast<char>(random());
                    break;
                case 1:
                    bytes.erase(at, 1 + random() % 16);
                    break;
                default:
                    bytes.resize(at);
                    break;
            }
            if (bytes.size() <= tail) break;
        }
        const auto damaged = scratch.path() / "damaged.png";
        ASSERT_TRUE(disk.write_file(damaged, bytes));
        try {
            (void)files.read_preset(damaged);
            ++read;
        } catch (const PresetError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(read + refused, 600);
}

}  // namespace
}  // namespace tintavo::preset_file
