/*
 * Checks how presets are named, packed into JSON, stored in a PNG text chunk and read back,
 * including the error text for input the reader refuses. Most reading tests assemble a picture by
 * hand from SIGNATURE, IHDR, itxt and IEND, write it to a scratch folder through the fixture and
 * pass its path to read_preset. Those pictures hold no pixel data, since only their chunks matter
 * here. The chunks come from the module's own png_chunk, whose CRC is compared with reference_crc
 * in the round-trip test.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "fakes/forwarding_seams.hpp"
#include "platform/native.hpp"
#include "preset_file/preset_file.hpp"
#include "support/utf.hpp"

namespace tintavo::preset_file {
namespace {

// CRC-32 as PNG defines it, computed bit by bit, to check the module's chunks.
std::uint32_t reference_crc(std::string_view bytes) {
    // The register starts as all ones and is inverted at the end, so empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= std::uint8_t(ch);
        // Takes the lowest bit first; 0xEDB88320 is the CRC-32 polynomial in that reversed bit
        // order.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t be32(std::string_view s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) |
           (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

const std::string SIGNATURE("\x89PNG\r\n\x1a\n", 8);
// A 1x1 RGBA header. The length of 13 is needed because the data starts with a zero byte, where a
// plain literal would end at once.
const std::string IHDR = png_chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13));
const std::string IEND = png_chunk("IEND", "");

// Lays out an iTXt chunk: keyword, zero, compression flag, compression method, language tag,
// translated keyword, text. The two optional fields are filled here, while the module writes them
// empty, so the reader has to find their ends rather than skip a fixed number of bytes.
std::string itxt(std::string_view keyword, std::string_view text, bool compressed = false) {
    std::string data(keyword);
    data.push_back('\0');
    data.push_back(compressed ? '\1' : '\0');
    data.push_back('\0');
    data += std::string("en\0Preset\0", 10);  // a language tag and a translated keyword
    if (compressed) {
        uLongf size = compressBound(uLong(text.size()));
        std::string packed(size, '\0');
        compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                 reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
        // compress has set size to the bytes used; without the cut the chunk would end in padding.
        packed.resize(size);
        data += packed;
    } else {
        data += text;
    }
    return png_chunk("iTXt", data);
}

// Forbidden characters are dropped, not replaced, spaces and dots are trimmed from both ends, and
// a name with nothing left becomes the default. The accented case has ten two-byte letters and 30
// digits: 40 characters in 50 bytes, all kept.
TEST(FileName, CleansTheNameForTheSaveDialog) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Night: Ops?", "Night Ops.png"},
        {"...", "Custom preset.png"},
        {"", "Custom preset.png"},
        {"  \t a/b\\c*d\"e<f>g|h  ", "abcdefgh.png"},
        {" .x. ", "x.png"},
        {"12345678901234567890123456789012345678901234567890",
         "1234567890123456789012345678901234567890.png"},
        // The cut counts characters, and nothing is trimmed after it.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "123456789012345678901234567890 end",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "123456789012345678901234567890.png"},
        {"123456789012345678901234567890123456789 x",
         "123456789012345678901234567890123456789 .png"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_name(c.name), c.expected) << c.name;
}

// A blank name becomes the default and a null crosshair an empty object. The dump is compared as
// text, so the order of the keys counts too.
TEST(PackPreset, BuildsThePayloadInOrder) {
    const Record filters = {{"brightness", 0.2}};
    const Record payload = pack_preset("   ", "data:image/png;base64,AA==", filters, nullptr);
    EXPECT_EQ(payload.dump(),
              R"({"version":1,"app":"Tintavo","preset":{"name":"Custom preset",)"
              R"("thumbnail":"data:image/png;base64,AA==","filters":{"brightness":0.2},)"
              R"("crosshair":{}}})");
    // The name in the payload is cut at 32 characters, not at 40 as in the file name. Trimming
    // comes first, or the result would be a space and 31 letters.
    const std::string forty(40, 'n');
    EXPECT_EQ(pack_preset(" " + forty + " ", "", nullptr, nullptr)["preset"]["name"],
              std::string(32, 'n'));
}

class PresetFileTest : public ::testing::Test {
  protected:
    // files is built from disk and gdiplus, so it has to stay declared after them.
    testing::ScratchFolder scratch;
    testing::ForwardingFiles disk;
    std::unique_ptr<platform::Gdiplus> gdiplus = platform::make_native_gdiplus();
    PresetFiles files{disk, *gdiplus};

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = scratch.path() / name;
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions
        // returning void.
        EXPECT_TRUE(disk.write_file(path, bytes));
        return path;
    }
    // Returns a marker when the read succeeds, so a missing error shows up as a plain text
    // mismatch. Other exception types pass through and fail the test.
    std::string read_error(const std::filesystem::path& path) {
        try {
            (void)files.read_preset(path);
        } catch (const PresetError& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(PresetFileTest, WrittenPresetReadsBackEqualWithAnAsciiChunkBeforeIend) {
    // The name mixes characters of two, three and four UTF-8 bytes; the last lies beyond U+FFFF
    // and needs two JSON escapes.
    const Record payload =
        pack_preset("Nachtsicht \xc3\x9c \xe2\x80\x93 \xf0\x9f\x8e\xaf", "",
                    {{"brightness", 0.1}, {"hue", -12}}, {{"enabled", true}, {"color", "#FF0000"}});
    // Neither folder exists yet, so write_preset has to create both.
    const auto path = scratch.path() / "nested" / "folder" / "look.png";
    files.write_preset(path, payload);

    EXPECT_EQ(files.read_preset(path), payload);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".writing"));

    const std::string png = *disk.read_file(path);
    ASSERT_EQ(png.substr(0, 8), SIGNATURE);
    // IEND has no data, so it takes exactly 12 bytes at the end of the file.
    const std::size_t iend = png.size() - 12;
    ASSERT_EQ(png.substr(iend + 4, 4), "IEND");
    // Walk to the chunk that stands right before IEND.
    std::size_t at = 8, previous = 0;
    while (at < iend) {
        previous = at;
        // Steps over length, type, data and CRC. Landing exactly on iend, as asserted below, shows
        // that the lengths of all chunks add up.
        at += 12 + be32(png, at);
    }
    ASSERT_EQ(at, iend);
    const std::uint32_t length = be32(png, previous);
    ASSERT_EQ(png.substr(previous + 4, 4), "iTXt");
    const std::string data = png.substr(previous + 8, length);
    // Seven letters and five zeros: the keyword's end, compression flag, compression method, and
    // the ends of the empty language tag and translated keyword.
    EXPECT_EQ(data.substr(0, 12), std::string("Tintavo\0\0\0\0\0", 12));
    for (const char c : data) EXPECT_LT(std::uint8_t(c), 0x80) << "the chunk is pure ASCII";
    EXPECT_NE(data.find("\\u00dc"), std::string::npos);
    // U+1F3AF as a surrogate pair: 0xF3AF is left after subtracting 0x10000, its upper bits give
    // 0xD83C and its lower ten 0xDFAF.
    EXPECT_NE(data.find("\\ud83c\\udfaf"), std::string::npos);
    // The CRC stands behind the data and covers the type and the data, but not the length.
    EXPECT_EQ(be32(png, previous + 8 + length),
              reference_crc(png.substr(previous + 4, 4 + length)));
}

TEST_F(PresetFileTest, ReplacesAnExistingPictureAndKeepsItWhenWritingFails) {
    const auto path = write("look.png", "old picture");
    files.write_preset(path, pack_preset("New", "", nullptr, nullptr));
    EXPECT_EQ(files.read_preset(path)["preset"]["name"], "New");

    // A folder where the ".writing" file should go makes the write fail.
    const auto blocked = write("blocked.png", "old picture");
    std::filesystem::create_directory(blocked.string() + ".writing");
    EXPECT_THROW(files.write_preset(blocked, pack_preset("New", "", nullptr, nullptr)),
                 PresetError);
    // The old bytes survive because the new picture goes to the ".writing" file first and the
    // target is not touched until that has worked.
    EXPECT_EQ(*disk.read_file(blocked), "old picture");
}

TEST_F(PresetFileTest, ReadsTheChunksOfOtherWriters) {
    // The escapes come back as real letters in the dumps expected below, which shows that the text
    // was parsed and not just passed on.
    const std::string json = R"({"preset":{"name":"\u00e9t\u00e9"}})";
    const struct {
        const char* name;
        std::string png;
        std::string expected;  // JSON of the result, or the error text
    } cases[] = {
        {"compressed", SIGNATURE + IHDR + itxt("Tintavo", json, true) + IEND,
         R"({"preset":{"name":"été"}})"},
        {"earlier keyword", SIGNATURE + IHDR + itxt("Glasmere", json) + IEND,
         R"({"preset":{"name":"été"}})"},
        {"other keyword passed over",
         SIGNATURE + IHDR + itxt("Comment", "[1]") + itxt("Tintavo", "[2]") + IEND, "[2]"},
        {"first qualifying chunk wins",
         SIGNATURE + IHDR + itxt("Glasmere", "[1]") + itxt("Tintavo", "[2]") + IEND, "[1]"},
        {"chunk behind IEND", SIGNATURE + IHDR + IEND + itxt("Tintavo", json),
         "That picture is not a Tintavo preset."},
        {"no chunk", SIGNATURE + IHDR + IEND, "That picture is not a Tintavo preset."},
        {"keyword without its zero", SIGNATURE + IHDR + png_chunk("iTXt", "Tintavo") + IEND,
         "That picture is not a Tintavo preset."},
        {"too short after the keyword",
         SIGNATURE + IHDR + png_chunk("iTXt", std::string("Tintavo\0\0\0\0", 11)) + IEND,
         "That picture is not a Tintavo preset."},
        {"file ending inside the keyword", SIGNATURE + IHDR + itxt("Tintavo", json).substr(0, 14),
         "That picture is not a Tintavo preset."},
        {"does not inflate",
         SIGNATURE + IHDR + png_chunk("iTXt", std::string("Tintavo\0\1\0\0\0not zlib", 20)) + IEND,
         "Error -3 while decompressing data: incorrect header check"},
    };
    // Success and failure are compared with the same expected text, so a case that reads where it
    // should fail, or the reverse, is a mismatch either way.
    for (const auto& c : cases) {
        const auto path = write("case.png", c.png);
        try {
            EXPECT_EQ(files.read_preset(path).dump(), c.expected) << c.name;
        } catch (const PresetError& e) {
            EXPECT_EQ(e.what(), c.expected) << c.name;
        }
    }
}

// Compressed text inflates to at most 16 MiB: a hostile picture of a megabyte would otherwise
// make the reader hold a gigabyte.
TEST_F(PresetFileTest, RefusesCompressedTextBeyondTheLimit) {
    constexpr std::size_t limit = std::size_t{16} << 20;
    // Valid JSON of exactly the given size, which must be at least 2: an empty array padded with
    // spaces. At the limit it reads as an empty array, and one byte more is refused.
    const auto padded = [](std::size_t size) { return "[" + std::string(size - 2, ' ') + "]"; };
    EXPECT_EQ(files.read_preset(
                  write("at.png", SIGNATURE + IHDR + itxt("Tintavo", padded(limit), true) + IEND)),
              Record::array());
    EXPECT_EQ(read_error(write("past.png",
                               SIGNATURE + IHDR + itxt("Tintavo", padded(limit + 1), true) + IEND)),
              "The preset text is too large.");
}

// A few kilobytes of brackets would otherwise overflow the stack of whatever copies the value.
TEST_F(PresetFileTest, RefusesNestingPastTheLimit) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string too_deep = "That file is nested too deeply to be a preset or backup.";
    // The outermost array holds a single element, hence size 1. One level more is refused, which
    // pins the limit exactly.
    EXPECT_EQ(files.read_preset(write("at.json", nested(MAX_JSON_DEPTH))).size(), 1u);
    EXPECT_EQ(read_error(write("past.json", nested(MAX_JSON_DEPTH + 1))), too_deep);
    // 4 million brackets compress to a picture of a few kilobytes.
    const std::string picture =
        SIGNATURE + IHDR + itxt("Tintavo", std::string(4'000'000, '['), true) + IEND;
    EXPECT_LT(picture.size(), 64u * 1024);
    EXPECT_EQ(read_error(write("deep.png", picture)), too_deep);
    // Nesting has its own error type, which read_error above also catches as a PresetError.
    EXPECT_THROW((void)files.read_preset(write("deep2.png", picture)), PresetNestingError);
}

// The very first byte decides: a file starting with a brace or bracket goes to the JSON parser, so
// a byte order mark or a leading space is refused, while a line break at the end does no harm.
TEST_F(PresetFileTest, ReadsJsonFilesAndRefusesEverythingElse) {
    EXPECT_EQ(files.read_preset(write("list.json", "[1, 2]")), Record::array({1, 2}));
    EXPECT_EQ(files.read_preset(write("backup.json", "{\"profiles\": []}\r\n"))["profiles"],
              Record::array());
    const std::string refused = "Choose a Tintavo preset picture or a JSON backup.";
    EXPECT_EQ(read_error(write("bom.json", "\xef\xbb\xbf{}")), refused);
    EXPECT_EQ(read_error(write("space.json", " {}")), refused);
    EXPECT_EQ(read_error(write("notes.txt", "just some notes")), refused);
    EXPECT_EQ(read_error(write("empty.json", "")), refused);
    // The parser's own words for broken JSON and bad UTF-8.
    EXPECT_NE(read_error(write("broken.json", "{\"a\": ")), refused);
    EXPECT_NE(read_error(write("latin1.json", "{\"a\": \"\xe9\"}")), "(no error)");
    // The error names the file that could not be read.
    EXPECT_NE(read_error(scratch.path() / "missing.png").find("missing.png"), std::string::npos);
}

TEST(InsertText, NeedsAnIendChunk) {
    // The second input holds the letters at its very start, with no room for the four length bytes
    // that come before a chunk's type.
    for (const std::string& png : {SIGNATURE + IHDR, std::string("IEND...")}) {
        try {
            (void)insert_text(png, "{}");
            ADD_FAILURE() << "inserted into a picture without IEND";
        } catch (const PresetError& e) {
            EXPECT_STREQ(e.what(), "Could not finish the preset picture.");
        }
    }
    // The last IEND counts, even when the text holds those letters.
    const std::string twice = SIGNATURE + IHDR + itxt("x", "IEND") + IEND;
    EXPECT_EQ(png_text(insert_text(twice, "[3]")), "[3]");
    EXPECT_EQ(insert_text(twice, "[3]"),
              twice.substr(0, twice.size() - 12) +
                  png_chunk("iTXt", std::string("Tintavo\0\0\0\0\0", 12) + "[3]") + IEND);
}

}  // namespace
}  // namespace tintavo::preset_file
