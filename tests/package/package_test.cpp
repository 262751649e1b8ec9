// The package the build leaves in dist/: the update archive goes through our own apply_zip
// into an install folder, and the programs carry the subsystem, icon and version they ship with.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/forwarding_seams.hpp"
#include "fakes/forwarding_windows.hpp"
#include "feed/feed.hpp"
#include "platform/http.hpp"
#include "platform/native.hpp"
#include "version/version.hpp"

namespace tintavo {
namespace {

namespace fs = std::filesystem;

const fs::path PACKAGE_DIR = TINTAVO_PACKAGE_DIR;
const fs::path PACKAGE_ZIP = TINTAVO_PACKAGE_ZIP;

// Reads the whole file without translating line ends. A file that cannot be opened comes back as
// an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent folders first, because an ofstream does not create them and would write
// nothing.
void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads a little-endian number by starting at the highest byte: 78 56 34 12 gives 0x12345678. `at`
// throws when the four bytes run past the end.
std::uint32_t load_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

// IMAGE_OPTIONAL_HEADER.Subsystem: 2 GUI, 3 console.
int pe_subsystem(const fs::path& program) {
    const std::string bytes = read_bytes(program);
    // A DOS header is 0x40 bytes long and its last four, at 0x3c, hold the offset of the PE
    // header. Anything shorter or without the MZ mark gives -1.
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return -1;
    const std::size_t pe = load_u32(bytes, 0x3c);
    // The length 4 is given because the signature holds two zero bytes, at which a plain C string
    // would end.
    if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return -1;
    // Skips the 4-byte signature and the 20-byte file header. The subsystem is a 16-bit field 68
    // bytes into the optional header, in 32-bit and 64-bit programs alike.
    const std::size_t optional = pe + 4 + 20;
    return static_cast<std::uint8_t>(bytes.at(optional + 68)) |
           (static_cast<std::uint8_t>(bytes.at(optional + 69)) << 8);
}

// Little-endian UTF-16 for ASCII text, the form version resources use: "Ti" becomes 54 00 69 00.
std::string utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Stages in the test's own folder.
class PackageSystem final : public testing::ForwardingSeams {
  public:
    explicit PackageSystem(fs::path temp) : temp_(std::move(temp)) {}
    fs::path private_temp_folder() override { return temp_; }

  private:
    fs::path temp_;
};

// Watches the updater's closing of a running program instead of ending every Tintavo.exe of
// this Wine prefix.
class PackageWindows final : public testing::ForwardingWindows {
  public:
    // Notes the program it was asked to close and returns an empty list, so the updater gets no
    // running process to deal with.
    std::vector<std::unique_ptr<platform::RunningProcess>> request_close(
        const platform::WindowName&, const fs::path& program) override {
        closed.push_back(program);
        return {};
    }

    std::vector<fs::path> closed;
};

// `scratch` comes first because `system` takes a path from it, and `feed` comes last because it is
// built on all the others. One PackageSystem fills three of the feed's parameters.
class Package : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(PACKAGE_ZIP))
            << PACKAGE_ZIP << " is missing: build the dist target";
        fs::create_directories(scratch.path() / "temp");
    }
    testing::ScratchFolder scratch;
    PackageSystem system{scratch.path() / "temp"};
    std::unique_ptr<platform::Http> http = platform::make_native_http();
    PackageWindows windows;
    feed::Feed feed{system, system, system, *http, windows};
};

TEST_F(Package, ApplyZipInstallsTheArchiveOverAnOlderRelease) {
    const fs::path install = scratch.path() / "Programs" / "Tintavo";
    // Sets up an older install: a page file that must disappear with the old `_internal`, a
    // version file that must be replaced, and a channel choice next to them that must survive.
    write_bytes(install / "_internal" / "ui" / "retired.js", "old");
    write_bytes(install / "version.json", R"({"version": "1.0.6", "build": 6})");
    write_bytes(install / "channel.txt", "beta");

    feed.apply_zip(PACKAGE_ZIP, install);

    EXPECT_EQ(read_bytes(install / "Tintavo.exe"), read_bytes(PACKAGE_DIR / "Tintavo.exe"));
    for (const char* file : {"ui/index.html", "assets/logo.ico"}) {
        EXPECT_EQ(read_bytes(install / "_internal" / file),
                  read_bytes(PACKAGE_DIR / "_internal" / file))
            << file;
    }
    EXPECT_FALSE(fs::exists(install / "_internal" / "ui" / "retired.js"));
    // The folder name for the replaced `_internal` must not be left behind after a successful
    // update.
    EXPECT_FALSE(fs::exists(install / "_internal.previous"));
    EXPECT_EQ(read_bytes(install / "channel.txt"), "beta");
    // Read back from the install folder, so the seeded 1.0.6, build 6 would show here if the
    // archive's version file had not replaced it.
    const feed::Release release = feed.local_release(install);
    EXPECT_EQ(release.version, VERSION);
    EXPECT_EQ(release.build, BUILD);
    EXPECT_EQ(windows.closed, std::vector<fs::path>{install / "Tintavo.exe"});
    EXPECT_FALSE(fs::exists(scratch.path() / "temp" / "GlasmereUpdate"));
}

TEST_F(Package, TheFolderAndTheArchiveHoldTheSameRelease) {
    const feed::Release release = feed.local_release(PACKAGE_DIR);
    EXPECT_EQ(release.version, VERSION);
    EXPECT_EQ(release.build, BUILD);
}

TEST(PackagePrograms, TintavoIsAGuiProgramAndTheUpdaterAConsoleProgram) {
    EXPECT_EQ(pe_subsystem(PACKAGE_DIR / "Tintavo.exe"), 2);
    EXPECT_EQ(pe_subsystem(PACKAGE_DIR / "TintavoUpdate.exe"), 3);
}

TEST(PackagePrograms, BothCarryTheReleaseInTheirVersionResource) {
    // In a version resource the value follows its key, a 16-bit zero and padding to four bytes.
    // Here no padding is needed: 6 bytes of lengths and type, 28 of key and 2 of terminator make
    // 36. For OriginalFilename the sum is 6 + 32 + 2 = 40.
    const std::string product =
        utf16("ProductVersion") + std::string(2, '\0') +
        utf16(std::string(VERSION) + " (build " + std::to_string(BUILD) + ")");
    for (const char* name : {"Tintavo.exe", "TintavoUpdate.exe"}) {
        const std::string bytes = read_bytes(PACKAGE_DIR / name);
        EXPECT_NE(bytes.find(product), std::string::npos) << name;
        EXPECT_NE(bytes.find(utf16("OriginalFilename") + std::string(2, '\0') + utf16(name)),
                  std::string::npos)
            << name;
    }
}

TEST(PackagePrograms, TintavoCarriesTheLogoAsItsIcon) {
    // Every image of logo.ico, byte for byte, in the program's resources.
    const std::string icon = read_bytes(TINTAVO_ICON);
    ASSERT_GE(icon.size(), 6u);
    // The image count follows two 16-bit fields in the icon's 6-byte header. Its low byte is
    // enough for up to 255 images.
    const std::size_t count = static_cast<std::uint8_t>(icon[4]);
    ASSERT_GT(count, 0u);
    const std::string program = read_bytes(PACKAGE_DIR / "Tintavo.exe");
    for (std::size_t i = 0; i < count; ++i) {
        // Directory entries take 16 bytes each, so the second begins at 22. Within an entry the
        // image's size is at 8 and its offset in the file at 12.
        const std::size_t entry = 6 + 16 * i;
        const std::string image =
            icon.substr(load_u32(icon, entry + 12), load_u32(icon, entry + 8));
        EXPECT_NE(program.find(image), std::string::npos) << "image " << i;
    }
    // 18 is 6 + 12, the offset field of the first entry. The first 64 bytes of that image are
    // enough to show that the updater does not carry it.
    EXPECT_EQ(
        read_bytes(PACKAGE_DIR / "TintavoUpdate.exe").find(icon.substr(load_u32(icon, 18), 64)),
        std::string::npos);
}

}  // namespace
}  // namespace tintavo
