/*
 * Checks the PNG decoder and the crosshair picture reader built for stored settings, using
 * pictures generated in memory. A PngPlan or a pixel function goes through the PNG writer, and the
 * resulting bytes go to decode_png directly or, wrapped as a data URL, to read_crosshair_picture.
 * Expected pixels are computed from the same sample formula that fed the writer, so no picture
 * files are needed. The refusal tests compare whole messages, so a changed wording in the reader
 * shows up here. One further test covers the length limits that bounded_crosshair applies to a
 * stored record.
 */
#include "store/crosshair_picture.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fakes/png_writer.hpp"
#include "store/defaults.hpp"
#include "store/limits.hpp"
#include "store/png_reader.hpp"

namespace tintavo {
namespace {

using testing::png_url;
using testing::PngPlan;
using testing::write_png;

// A repeatable pattern that both the PNG writer and expected_pixel call, which is what lets them
// agree without a stored picture. The remainder keeps the value within the depth: x = 1, y = 0,
// channel 0 gives 37 at depth 8, but 37 % 4 = 1 at depth 2.
unsigned test_sample(int depth, int x, int y, int channel) {
    if (depth == 16) return static_cast<unsigned>(x * 4099 + y * 257 + channel * 9001) % 65536u;
    return static_cast<unsigned>(x * 37 + y * 11 + channel * 53) % (1u << depth);
}

// Depth 16 keeps the high byte. Smaller depths are stretched over 0 to 255, and the division
// leaves no remainder because 1, 3, 15 and 255 all divide 255: value 1 at depth 2 becomes 255 / 3
// = 85.
unsigned eight_bits(int depth, unsigned v) {
    if (depth == 16) return v >> 8;
    return v * 255 / ((1u << depth) - 1);
}

// One row of the format table. color is the PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with
// alpha, 6 RGBA. transparency asks for a tRNS chunk, whose content depends on that type.
struct Format {
    int color;
    int depth;
    bool interlaced;
    bool transparency;
};

// The straight RGBA the format's samples stand for, by the rules of the PNG format.
std::array<unsigned, 4> expected_pixel(const Format& f, const std::string& palette,
                                       const std::string& alpha, int x, int y) {
    auto s = [&](int channel) { return test_sample(f.depth, x, y, channel); };
    auto e = [&](int channel) { return eight_bits(f.depth, s(channel)); };
    switch (f.color) {
        case 0: {
            // The comparison uses raw samples, not the eight-bit ones. At depth 16 two different
            // samples can share a high byte, and only the exact one may turn clear.
            const bool clear = f.transparency && s(0) == test_sample(f.depth, 1, 0, 0);
            return {e(0), e(0), e(0), clear ? 0u : 255u};
        }
        case 2: {
            const bool clear = f.transparency && s(0) == test_sample(f.depth, 1, 0, 0) &&
                               s(1) == test_sample(f.depth, 1, 0, 1) &&
                               s(2) == test_sample(f.depth, 1, 0, 2);
            return {e(0), e(1), e(2), clear ? 0u : 255u};
        }
        case 3: {
            const unsigned i = s(0);
            // Palette bytes above 127 would turn negative where char is signed, so they pass
            // through unsigned char first.
            const auto at = [&](std::size_t k) { return static_cast<unsigned char>(palette[k]); };
            // Entries past the end of the alpha list are opaque.
            const unsigned a = i < alpha.size() ? static_cast<unsigned char>(alpha[i]) : 255u;
            return {at(i * 3), at(i * 3 + 1), at(i * 3 + 2), a};
        }
        case 4:
            return {e(0), e(0), e(0), e(1)};
        default:
            return {e(0), e(1), e(2), e(3)};
    }
}

// High byte first, as PNG stores its numbers. A tRNS colour takes two bytes per sample at every
// depth, so an eight-bit sample of 37 becomes 0 and 37.
std::string two_bytes(unsigned v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

TEST(PngReader, ReadsEveryColorTypeDepthAndInterlaceIntoStraightRgba) {
    const Format formats[] = {
        {0, 1, false, false},  {0, 2, false, false},  {0, 4, false, false}, {0, 8, false, false},
        {0, 16, false, false}, {0, 8, false, true},   {0, 16, false, true}, {2, 8, false, false},
        {2, 16, false, false}, {2, 8, false, true},   {3, 1, false, true},  {3, 2, false, false},
        {3, 4, false, true},   {3, 8, false, true},   {4, 8, false, false}, {4, 16, false, false},
        {6, 8, false, false},  {6, 16, false, false}, {6, 8, true, false},  {3, 2, true, true},
        {0, 16, true, false},  {0, 1, true, false},   {2, 16, true, true},  {4, 8, true, false},
    };
    constexpr int W = 13, H = 11;  // every Adam7 pass, some of them partial
    for (const Format& f : formats) {
        PngPlan plan;
        plan.width = W;
        plan.height = H;
        plan.color = f.color;
        plan.depth = f.depth;
        plan.interlaced = f.interlaced;
        // The lambda refers to f, so the plan must not outlive this turn of the loop.
        plan.sample = [&](int x, int y, int channel) {
            return test_sample(f.depth, x, y, channel);
        };
        // The palette has an entry for every value the depth can hold, so no sample points outside
        // it. At depth 4 that is 16 entries and 9 alpha values, which leaves samples 9 to 15 to
        // the opaque rule.
        if (f.color == 3) {
            for (unsigned i = 0; i < (1u << f.depth); ++i)
                for (unsigned c = 0; c < 3; ++c)
                    plan.palette += static_cast<char>((i * 71 + c * 97 + 13) % 256);
            // Fewer alpha values than entries: the rest stay opaque.
            if (f.transparency)
                for (unsigned i = 0; i < (1u << f.depth) / 2 + 1; ++i)
                    plan.transparency += static_cast<char>((i * 59 + 7) % 256);
        } else if (f.transparency) {
            // The colour of pixel (1, 0) is the transparent one.
            for (int channel = 0; channel < (f.color == 0 ? 1 : 3); ++channel)
                plan.transparency += two_bytes(test_sample(f.depth, 1, 0, channel));
        }
        const std::string label = "color " + std::to_string(f.color) + " depth " +
                                  std::to_string(f.depth) + (f.interlaced ? " interlaced" : "") +
                                  (f.transparency ? " tRNS" : "");
        RgbaPicture picture;
        // These checks are ASSERTs because the loops below index picture.rgba by the expected
        // size, and a wrong size could read past its end.
        ASSERT_NO_THROW(picture = decode_png(write_png(plan), 180, 180)) << label;
        ASSERT_EQ(picture.width, W) << label;
        ASSERT_EQ(picture.height, H) << label;
        bool clear_seen = false;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto want = expected_pixel(f, plan.palette, plan.transparency, x, y);
                // Rows follow each other without padding, four bytes per pixel. The last pixel
                // (12, 10) starts at (10 * 13 + 12) * 4 = 568 of 572 bytes.
                const std::size_t i = (static_cast<std::size_t>(y) * W + x) * 4;
                clear_seen = clear_seen || want[3] == 0;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(picture.rgba[i + c], want[c])
                        << label << " at " << x << "," << y << " channel " << c;
            }
        // Pixel (1, 0) supplies the transparent colour, so at least that pixel must come out
        // clear. Palette pictures are exempt, since their alpha values need not include zero: at
        // depth 1 they are 7 and 66.
        if (f.transparency && f.color != 3) {
            EXPECT_TRUE(clear_seen) << label;
        }
    }
}

TEST(CrosshairPicture, IsPremultipliedBgra) {
    const std::string url = png_url(testing::rgba_png(3, 2, [](int x, int y) {
        return std::array<unsigned, 4>{200u, static_cast<unsigned>(100 + x), 10u,
                                       static_cast<unsigned>(x * 100 + y * 27)};
    }));
    const CrosshairPicture picture = read_crosshair_picture(url);
    ASSERT_EQ(picture.width, 3);
    ASSERT_EQ(picture.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Adding 127 before dividing by 255 rounds to the nearest value. Pixel (1, 0) has
            // alpha 100, so blue is (10 * 100 + 127) / 255 = 4 and red is (200 * 100 + 127) / 255
            // = 78. Pixel (0, 0) has alpha 0, so its colours must vanish as well.
            const unsigned a = static_cast<unsigned>(x * 100 + y * 27);
            const std::uint8_t* p = picture.bgra.data() + (y * 3 + x) * 4;
            EXPECT_EQ(p[0], (10 * a + 127) / 255);
            EXPECT_EQ(p[1], ((100 + x) * a + 127) / 255);
            EXPECT_EQ(p[2], (200 * a + 127) / 255);
            EXPECT_EQ(p[3], a);
        }
}

// The fixed seed gives the same noise on every run, so the size of the file does not vary between
// runs. level goes on to the writer as the compression level.
std::string noise_png(int width, int height, int level) {
    std::mt19937 random(7);
    auto byte = [&random] { return static_cast<unsigned>(random() % 256); };
    return testing::rgba_png(
        width, height,
        [&](int, int) {
            return std::array<unsigned, 4>{byte(), byte(), byte(), byte()};
        },
        level);
}

// Flips one bit in a copy and leaves the checksums as they were, so the chunk holding that byte no
// longer matches its own. The index must lie inside the string.
std::string with_byte_changed(std::string png, std::size_t at) {
    png[at] = static_cast<char>(png[at] ^ 0x40);
    return png;
}

TEST(CrosshairPicture, RefusesWhatIsNoPngWithinTheLimits) {
    const auto solid = [](int, int) { return std::array<unsigned, 4>{1u, 2u, 3u, 255u}; };
    const std::string small = testing::rgba_png(4, 4, solid);
    const std::string too_large = "The crosshair picture must be at most 180×180 pixels and 64 KiB";
    std::string unknown_chunk = small;
    // The capital first letter marks a chunk as critical in PNG, so a reader that does not know it
    // may not skip it.
    unknown_chunk.insert(33, testing::png_chunk_bytes("ZZZZ", "x"));  // after IHDR
    // Byte 20 lies in the height field of the header. The expected message speaks of damage and
    // not of size, so the checksum has to be tested before the dimensions. Cutting 12 bytes
    // removes exactly the closing IEND chunk, while cutting at 40 ends inside the chunk after the
    // header.
    const struct {
        std::string url;
        std::string message;
    } cases[] = {
        {"", "The crosshair picture must be a PNG image."},
        {"data:image/jpeg;base64,/9j/4AAQ", "The crosshair picture must be a PNG image."},
        {"https://example.invalid/x.png", "The crosshair picture must be a PNG image."},
        {png_url("GIF89a\x01\x00\x01\x00"), "The crosshair picture must be a PNG image."},
        {"data:image/png;base64,A", "The crosshair picture's data is damaged."},
        {png_url(testing::rgba_png(181, 1, solid)), too_large + " (it is 181x1 pixels)."},
        {png_url(testing::rgba_png(1, 181, solid)), too_large + " (it is 1x181 pixels)."},
        {png_url(testing::rgba_png(200, 200, solid)), too_large + " (it is 200x200 pixels)."},
        // 180 x 180 pixels stored without compression: about 127 KiB.
        {png_url(noise_png(180, 180, Z_NO_COMPRESSION)), too_large + "."},
        {"data:image/png;base64," + std::string(PICTURE_URL_LIMIT, 'A'), too_large + "."},
        {png_url(with_byte_changed(small, 20)),
         "The crosshair picture could not be read: a chunk is damaged."},
        {png_url(small.substr(0, small.size() - 12)),
         "The crosshair picture could not be read: it ends early."},
        {png_url(small.substr(0, 40)), "The crosshair picture could not be read: it ends early."},
        {png_url(unknown_chunk),
         "The crosshair picture could not be read: it needs a feature this reader does not know."},
    };
    for (const auto& c : cases) {
        // An accepted picture is recorded as a failure without ending the loop, so the remaining
        // cases still run. An exception of another type is not caught here and fails the test.
        try {
            static_cast<void>(read_crosshair_picture(c.url));
            ADD_FAILURE() << "accepted: " << c.url.substr(0, 60);
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.url.substr(0, 60);
        }
    }
}

TEST(CrosshairPicture, TakesTheLargestPictureTheLimitsAllow) {
    // 180 x 180 and just under 64 KiB: noise compresses to nothing, so half of it is flat.
    std::mt19937 random(3);
    const std::string png = testing::rgba_png(180, 180, [&](int x, int y) {
        // The upper 90 rows have a random red channel, 16200 bytes of noise. The other channels
        // are regular and compress well.
        const bool flat = y >= 90;
        return std::array<unsigned, 4>{flat ? 9u : static_cast<unsigned>(random() % 256),
                                       static_cast<unsigned>(x), static_cast<unsigned>(y), 255u};
    });
    // Checks the test's own picture first. Over the limit, the read below would throw for a reason
    // that has nothing to do with 180 x 180 being allowed.
    ASSERT_LE(png.size(), PICTURE_MAX_BYTES);
    const CrosshairPicture picture = read_crosshair_picture(png_url(png));
    EXPECT_EQ(picture.width, 180);
    EXPECT_EQ(picture.height, 180);
    EXPECT_EQ(picture.bgra.size(), 180u * 180u * 4u);
}

TEST(PngReader, RefusesBrokenStructure) {
    const auto pixel = [](int x, int) { return std::array<unsigned, 4>{0u, 0u, 0u, x * 10u}; };
    const std::string png = testing::rgba_png(5, 3, pixel);
    // A palette picture whose pixels point past its two entries.
    PngPlan palette;
    palette.width = 4;
    palette.color = 3;
    palette.depth = 2;
    palette.palette = std::string(6, '\x10');
    // Samples run from 0 to 3 across the row while six palette bytes make two entries, so the
    // pixel at x = 2 is the first one out of range.
    palette.sample = [](int x, int, int) { return static_cast<unsigned>(x); };
    // RGB exists in PNG only at depths 8 and 16, so depth 4 makes a forbidden pair. The palette is
    // cleared so that the pair is the one thing wrong.
    PngPlan bad_depth = palette;
    bad_depth.color = 2;
    bad_depth.palette.clear();
    bad_depth.depth = 4;
    bad_depth.sample = [](int, int, int) { return 0u; };
    // The header of a picture one row taller or shorter than its data (8 + 25 bytes each).
    const std::string taller = testing::rgba_png(5, 4, pixel);
    const std::string shorter = testing::rgba_png(5, 2, pixel);
    // The 33 bytes hold the signature and the whole header chunk with its checksum. The spliced
    // file therefore has valid chunks, and only counting the pixel data (three rows against a
    // promised four) reveals the fault.
    const std::string short_data = taller.substr(0, 33) + png.substr(33);
    const std::string long_data = shorter.substr(0, 33) + png.substr(33);
    const struct {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {png.substr(8), "it is not a PNG picture"},
        {write_png(palette), "a pixel is not in its palette"},
        {write_png(bad_depth), "its colour format is not one of PNG's"},
        {with_byte_changed(png, png.size() - 1), "a chunk is damaged"},
        {short_data, "its data ends early"},
        {long_data, "its data is too long"},
    };
    // The damaged case changes the very last byte, part of IEND's checksum, so the closing chunk
    // must be verified too.
    for (const auto& c : cases) {
        try {
            static_cast<void>(decode_png(c.bytes, 180, 180));
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const PngError& e) {
            EXPECT_EQ(std::string(e.what()), c.reason);
        }
    }
}

TEST(CrosshairPicture, TheStoredSettingsKeepAPictureUpToItsLimitAndNoLonger) {
    // The prefix is 22 characters long, so the whole URL is exactly PICTURE_URL_LIMIT characters.
    const std::string longest = "data:image/png;base64," + std::string(PICTURE_URL_LIMIT - 22, 'A');
    Record crosshair =
        merged(DEFAULT_CROSSHAIR, {{"image", longest},
                                   {"offsetX", 3},
                                   {"offsetY", 4},
                                   {"hideWhileHeld", {{"vk", 2}, {"label", "Right"}}}});
    // Sixteen unknown keys join the picture, the offsets and hideWhileHeld. If those counted
    // towards the allowance for unknown keys, something would be missing from the result.
    for (int i = 0; i < 16; ++i) crosshair["later" + std::to_string(i)] = i;
    const Record kept = bounded_crosshair(crosshair);
    EXPECT_EQ(kept, crosshair) << "the new keys are not counted among the later ones";
    // One character over the limit drops the key altogether; the URL is not shortened, since a cut
    // picture would be useless. The overlong offsetX goes the same way, while its neighbour
    // offsetY stays.
    crosshair["image"] = longest + "A";
    crosshair["offsetX"] = std::string(300, '1');
    const Record cut = bounded_crosshair(crosshair);
    EXPECT_FALSE(cut.contains("image"));
    EXPECT_FALSE(cut.contains("offsetX"));
    EXPECT_EQ(cut["offsetY"], 4);
    EXPECT_FALSE(bounded_crosshair(DEFAULT_CROSSHAIR).contains("image"))
        << "a record without them stays as it was";
    EXPECT_EQ(bounded_crosshair(DEFAULT_CROSSHAIR), DEFAULT_CROSSHAIR);
}

TEST(PngReader, IgnoresATransparencyChunkThatDoesNotFitThePicture) {
    PngPlan rgba;
    rgba.width = 3;
    rgba.sample = [](int x, int, int channel) { return static_cast<unsigned>(x * 40 + channel); };
    const RgbaPicture plain = decode_png(write_png(rgba), 180, 180);
    // RGBA pixels carry their own alpha, so the extra chunk must not change a single byte of the
    // result.
    rgba.transparency = std::string(6, '\0');
    EXPECT_EQ(decode_png(write_png(rgba), 180, 180).rgba, plain.rgba);
    rgba.color = 2;
    rgba.transparency = std::string(4, '\0');  // RGB needs six bytes
    const RgbaPicture rgb = decode_png(write_png(rgba), 180, 180);
    // Starting at 3 and stepping by 4 visits just the alpha bytes.
    for (std::size_t i = 3; i < rgb.rgba.size(); i += 4) EXPECT_EQ(rgb.rgba[i], 255);

    PngPlan palette;
    palette.width = 2;
    palette.color = 3;
    palette.palette = std::string("\1\2\3\4\5\6", 6);
    palette.transparency = std::string("\x10\x20\x30", 3);  // one alpha more than entries
    palette.sample = [](int x, int, int) { return static_cast<unsigned>(x); };
    // The two entries take the first two alpha values, and the third has no entry to apply to.
    const RgbaPicture indexed = decode_png(write_png(palette), 180, 180);
    EXPECT_EQ(indexed.rgba, (std::vector<std::uint8_t>{1, 2, 3, 0x10, 4, 5, 6, 0x20}));
}

}  // namespace
}  // namespace tintavo
