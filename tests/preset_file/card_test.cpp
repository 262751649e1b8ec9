/*
 * Renders preset cards, decodes the resulting PNG bytes and compares chosen pixels with the
 * colours that the field, the thumbnail and the band should give there. The fixture hands the card
 * two seams: one notes the temporary files made, the other counts GDI+ objects, startups and drawn
 * strings and can make a named GDI+ function fail. A test renders first and then calls
 * expect_no_files_left, because that check reads what the seams gathered during the render.
 * Parameterised tests run the same steps over picture formats and over failing functions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "fakes/forwarding_seams.hpp"
#include "platform/native.hpp"
#include "preset_file/card.hpp"
#include "preset_file/png_image.hpp"
#include "preset_file/watched_gdiplus.hpp"

namespace tintavo::preset_file {
namespace {

using testing::Picture;
using testing::Rgba;

// An 8x16 picture in four quadrants (red, blue / green, yellow), as JPEG and lossless WebP.
constexpr const char* QUADRANTS_JPEG =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAIBAQEBAQIBAQECAgICAgQDAgICAgUEBAMEBgUGBgYFBgYGBwkIBgcJ"
    "BwYGCAsICQoKCgoKBggLDAsKDAkKCgr/2wBDAQICAgICAgUDAwUKBwYHCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoK"
    "CgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgr/wAARCAAQAAgDAREAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAA"
    "AAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAk"
    "M2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKT"
    "lJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QA"
    "HwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdh"
    "cRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hp"
    "anN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk"
    "5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwD80f2qv+YD/wBvX/tGv6o/Zl/81X/3I/8Au4f2p+0M/wCaZ/7n"
    "f/dQ/oe/4J1/8zh/3D//AG5r/mv8UP8AmE/7if8Ath/j/wDQX/5qH/uU/wDdk//Z";
constexpr const char* QUADRANTS_WEBP =
    "UklGRjQAAABXRUJQVlA4TCgAAAAvB8ADAB8gEEjaH3qN+RcQFPk/2vwHXySAMNtokpM8yXtOIaL/ccoV";

// Builds the same four quadrants as the two constants above, but from raw pixels, so the PNG cases
// have exact colours with no loss from a codec.
std::string quadrants_png() {
    Picture picture{8, 16, std::vector<std::uint8_t>(8 * 16 * 4)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool left = x < 4, top = y < 8;
            const Rgba c = top ? (left ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255})
                               : (left ? Rgba{0, 255, 0, 255} : Rgba{255, 255, 0, 255});
            // Four bytes a pixel, row by row: pixel (4, 8), the first yellow one, starts at (8 * 8
            // + 4) * 4 = 272.
            std::uint8_t* p = &picture.rgba[(y * 8 + x) * 4];
            p[0] = std::uint8_t(c.r), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.b),
            p[3] = 255;
        }
    }
    return testing::encode_png(picture);
}

// Packs three bytes at a time into 24 bits and writes them as four 6-bit letters. A last group of
// one byte ends in "==", one of two bytes in "=": the single byte "M" (0x4D) gives 19 and 16, so
// "TQ==".
std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to an unsigned byte matters where char is signed: a byte from 0x80 up would
        // otherwise sign-extend and set bits that belong to its neighbours.
        unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= std::uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// Records the temporary files made, to see their names and that none is left.
class TempWatchingFiles final : public testing::ForwardingFiles {
  public:
    // In order of creation, which lets a test tell the thumbnail's file from the card's own.
    std::vector<std::filesystem::path> made;
    std::filesystem::path create_temp_file(std::string_view suffix,
                                           std::string_view bytes) override {
        // The path is noted only once the forwarded call has returned, so a call that throws adds
        // nothing.
        made.push_back(ForwardingFiles::create_temp_file(suffix, bytes));
        return made.back();
    }
};

// Allows each colour channel to be off by the tolerance, but alpha must be exactly 255: the card
// is opaque everywhere it is sampled.
void expect_near(const Rgba& got, const Rgba& want, int tolerance, const char* where) {
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
    EXPECT_EQ(got.a, 255) << where;
}

// The band (0xCC07080D) over an opaque colour.
Rgba under_band(Rgba c) {
    // 204 is the band's alpha 0xCC and 51 the remaining 255 - 204; adding 127 rounds to the
    // nearest value. Red 255 under the band gives (7 * 204 + 255 * 51 + 127) / 255 = 57.
    auto mix = [](int band, int below) { return (band * 204 + below * 51 + 127) / 255; };
    return {mix(0x07, c.r), mix(0x08, c.g), mix(0x0D, c.b), 255};
}

// The field seen above the band when no thumbnail could be drawn, so the tests also use it as the
// sign of a thumbnail left out.
constexpr Rgba VIOLET{0x5B, 0x3E, 0xE0, 255};
// Compared only through under_band, since the samples without a thumbnail meet this colour beneath
// the band.
constexpr Rgba BACKGROUND{0x12, 0x0E, 0x22, 255};

class CardTest : public ::testing::Test {
  protected:
    // Both seams are declared before the card, because members are built in this order and the
    // card is constructed from them.
    TempWatchingFiles files;
    testing::WatchedGdiplus gdiplus;
    PresetCard card{files, gdiplus};

    // decode_png throws on anything it can't read, so a render that returns no proper PNG fails
    // the test before any pixel is compared.
    Picture render(const std::string& title, const std::string& thumbnail) {
        const std::string png = card.render_card(title, thumbnail);
        return testing::decode_png(png);
    }

    // Covers every render made so far in the test, as the seams keep adding up; calling it once
    // after a loop is enough. Besides the files it checks that GDI+ objects were released and that
    // each startup had its shutdown.
    void expect_no_files_left() {
        for (const auto& path : files.made) {
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
        }
        EXPECT_EQ(gdiplus.live_objects(), 0);
        EXPECT_EQ(gdiplus.startups, gdiplus.shutdowns);
    }

    // Whether this system has a face for "Segoe UI" at all (Wine's fresh prefix has none).
    bool has_name_font() {
        // A separate native instance keeps this probe out of the counts held by the fixture's
        // gdiplus. GDI+ has to be started before a font family can be asked for.
        auto real = platform::make_native_gdiplus();
        std::uintptr_t token = 0;
        platform::GdiplusStartupInput input;
        if (real->GdiplusStartup(&token, &input) != platform::GP_OK) return false;
        platform::GpFontFamily* family = nullptr;
        const bool found =
            real->GdipCreateFontFamilyFromName(u"Segoe UI", nullptr, &family) == platform::GP_OK;
        // Only a successful call hands over a family that must be deleted, and that has to happen
        // before the shutdown.
        if (found) real->GdipDeleteFontFamily(family);
        real->GdiplusShutdown(token);
        return found;
    }
};

TEST_F(CardTest, WithoutThumbnailShowsVioletFieldOverDarkBackgroundAndBand) {
    const Picture picture = render("Night Ops", "");
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 360);
    expect_near(picture.at(5, 5), VIOLET, 1, "top field");
    expect_near(picture.at(634, 266), VIOLET, 1, "top field's last row");
    expect_near(picture.at(5, 300), under_band(BACKGROUND), 2, "band left of the name");
    expect_near(picture.at(634, 359), under_band(BACKGROUND), 2, "band's corner");
    // A render with a thumbnail makes two files, so a count of one shows that the empty string was
    // not written out as a picture.
    EXPECT_TRUE(files.made.size() == 1) << "only the card's own PNG file";
    expect_no_files_left();
}

TEST_F(CardTest, DrawsTheNameInWhiteInsideItsBox) {
    if (!has_name_font()) GTEST_SKIP() << "no face for Segoe UI here: the card has no name";
    const Picture named = render("WWWW MMMM", "");
    int bright = 0;
    int outside = 0;
    for (int y = 268; y < 360; ++y) {
        for (int x = 0; x < 640; ++x) {
            const Rgba c = named.at(x, y);
            // Only lettering passes this threshold: even pure white under the band comes to no
            // more than 61 in any channel.
            if (c.r <= 200 || c.g <= 200 || c.b <= 200) continue;
            // The layout box is 584 by 52 pixels, from (28, 286) up to but not including (612,
            // 338). Bright pixels elsewhere in the scanned rows are counted as spilled text.
            const bool in_box = x >= 28 && x < 612 && y >= 286 && y < 338;
            ++(in_box ? bright : outside);
        }
    }
    EXPECT_GT(bright, 200) << "bold 28 px letters cover hundreds of pixels";
    EXPECT_EQ(outside, 0) << "the text stays inside its layout box";
    EXPECT_EQ(gdiplus.strings_drawn, 1);
    expect_no_files_left();
}

// One thumbnail format: the data URL passed in, the suffix expected on its temporary file, and how
// far the colours may drift. JPEG is lossy and gets 24, the lossless formats 2.
struct ThumbnailCase {
    const char* name;
    std::string data_url;
    const char* suffix;
    int tolerance;
    bool readable = true;  // GDI+ reads no WebP: there the card keeps its violet field
};

#if defined(_WIN32)
constexpr bool WEBP_READABLE = false;
#else
constexpr bool WEBP_READABLE = true;
#endif

class CardThumbnailTest : public CardTest, public ::testing::WithParamInterface<ThumbnailCase> {};

TEST_P(CardThumbnailTest, StretchesThePictureOverTheWholeCard) {
    const ThumbnailCase& c = GetParam();
    const Picture picture = render("Quadrants", c.data_url);
    // The first file is the thumbnail's and the second the card's PNG; the assertion also guards
    // the index below.
    ASSERT_EQ(files.made.size(), 2u);
    EXPECT_EQ(files.made[0].extension(), c.suffix);
    expect_no_files_left();
    // An unreadable format still gets its temporary file, which is why the file checks come before
    // this early return.
    if (!c.readable) {
        expect_near(picture.at(160, 90), VIOLET, 1, "left out");
        return;
    }
    // Stretched without keeping the aspect: the 8x16 quadrants meet at (320, 180).
    expect_near(picture.at(160, 90), {255, 0, 0, 255}, c.tolerance, "top left");
    // The 8x16 source is scaled by 80 across and 22.5 down, so (480, 90) falls on source point (6,
    // 4), the middle of the blue quadrant. The lower samples use y = 250 to stay above the band.
    expect_near(picture.at(480, 90), {0, 0, 255, 255}, c.tolerance, "top right");
    expect_near(picture.at(160, 250), {0, 255, 0, 255}, c.tolerance, "bottom left");
    expect_near(picture.at(480, 250), {255, 255, 0, 255}, c.tolerance, "bottom right");
    // Near the edges: GDI+ blends the outermost source pixel with the canvas.
    expect_near(picture.at(20, 10), {255, 0, 0, 255}, c.tolerance, "top-left corner");
    expect_near(picture.at(520, 10), {0, 0, 255, 255}, c.tolerance, "top-right corner");
    // Green under the band works out as {6, 57, 10}, which shows that the band is drawn after the
    // thumbnail.
    expect_near(picture.at(20, 320), under_band({0, 255, 0, 255}), c.tolerance, "band over it");
    expect_near(picture.at(520, 320), under_band({255, 255, 0, 255}), c.tolerance, "band's end");
}

// The last argument names each case after its format. GoogleTest needs these names to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, CardThumbnailTest,
    ::testing::Values(
        ThumbnailCase{"png", "data:image/png;base64," + base64(quadrants_png()), ".png", 2},
        ThumbnailCase{"jpeg", std::string("data:image/jpeg;base64,") + QUADRANTS_JPEG, ".jpg", 24},
        ThumbnailCase{"webp", std::string("data:image/webp;base64,") + QUADRANTS_WEBP, ".jpg", 2,
                      WEBP_READABLE},
        // Line breaks inside the Base64 are skipped.
        ThumbnailCase{"wrapped",
                      "data:image/png;base64," + base64(quadrants_png()).insert(20, "\r\n"), ".png",
                      2}),
    [](const auto& param) { return std::string(param.param.name); });

// The five inputs go wrong at different stages: media type, missing comma, Base64, picture data,
// and a URL that is no data URL. The 21 Base64 letters make five full groups and one letter over,
// whose 6 bits can't fill a byte.
TEST_F(CardTest, BadThumbnailsLeaveTheVioletFieldWithoutError) {
    const std::string png64 = base64(quadrants_png());
    for (const std::string& thumbnail :
         {std::string("data:text/plain;base64,") + png64,             // not an image
          std::string("data:image/png;base64") + png64,               // no comma
          "data:image/png;base64," + png64.substr(0, 21),             // broken ending
          std::string("data:image/png;base64,bm90IGEgcGljdHVyZQ=="),  // not a picture
          std::string("https://example.invalid/x.png")}) {
        const Picture picture = render("Bad", thumbnail);
        expect_near(picture.at(160, 90), VIOLET, 1, thumbnail.c_str());
    }
    expect_no_files_left();
}

// The GDI+ function made to fail, and the exact text the resulting PresetError must carry.
struct FailureCase {
    const char* function;
    const char* error;
};

class CardFailureTest : public CardTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CardFailureTest, FailsWithItsStepAndCleansUp) {
    gdiplus.failing = GetParam().function;
    const std::string thumbnail = "data:image/png;base64," + base64(quadrants_png());
    try {
        (void)card.render_card("Name", thumbnail);
        FAIL() << "drawing should have failed";
    } catch (const PresetError& e) {
        // Only a PresetError is caught here; an exception of another type leaves the test body and
        // fails the test.
        EXPECT_STREQ(e.what(), GetParam().error);
    }
    expect_no_files_left();
    if (std::string(GetParam().function) == "GdipSaveImageToFile") {
        EXPECT_FALSE(gdiplus.saved_to.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, CardFailureTest,
                         ::testing::Values(FailureCase{"GdiplusStartup", "picture"},
                                           FailureCase{"GdipCreateBitmapFromScan0", "bitmap"},
                                           FailureCase{"GdipGetImageGraphicsContext", "graphics"},
                                           FailureCase{"GdipSaveImageToFile", "save"}),
                         [](const auto& param) { return std::string(param.param.function); });

// These steps are optional, unlike those in CardFailureTest: the card is still rendered at full
// size, without its name or without its thumbnail.
TEST_F(CardTest, MissingFontOrThumbnailLoadOnlyLeavesThatOut) {
    for (const char* function :
         {"GdipCreateFontFamilyFromName", "GdipCreateFont", "GdipCreateBitmapFromFile"}) {
        gdiplus.failing = function;
        // The same gdiplus serves all three rounds, so the count is reset to keep one round's
        // strings out of the next check.
        gdiplus.strings_drawn = 0;
        const Picture picture = render("Name", "data:image/png;base64," + base64(quadrants_png()));
        EXPECT_EQ(picture.width, 640) << function;
        if (std::string(function) == "GdipCreateBitmapFromFile") {
            // With the thumbnail loaded this point would be red, so violet proves it was left out.
            expect_near(picture.at(160, 90), VIOLET, 1, function);
        } else {
            EXPECT_EQ(gdiplus.strings_drawn, 0) << function;
        }
    }
    expect_no_files_left();
}

}  // namespace
}  // namespace tintavo::preset_file
