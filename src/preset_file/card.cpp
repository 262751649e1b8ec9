/*
 * Draws a preset card through GDI+ and returns it as PNG bytes in memory. render_card turns the
 * data URL into a temporary picture file, passes its path to gdi_card and removes the file
 * afterwards. gdi_card paints background, top field, picture, name band and name in that order, so
 * later layers cover or tint earlier ones, then saves the bitmap to a second temporary file and
 * reads that back. Each drawing has its own GDI+ session, and scope guards do the cleanup, so it
 * also happens on a throw.
 */
#include "preset_file/card.hpp"

#include "support/base64.hpp"
#include "support/utf.hpp"

namespace tintavo::preset_file {

using namespace platform;

namespace {

// Colours are 0xAARRGGBB. NAME_BAND has alpha 0xCC, 204 of 255 or 80 percent, so a fifth of what
// lies under it shows through; the others are opaque.
constexpr std::uint32_t BACKGROUND = 0xFF120E22;
constexpr std::uint32_t TOP_FIELD = 0xFF5B3EE0;
constexpr std::uint32_t NAME_BAND = 0xCC07080D;
constexpr std::uint32_t NAME_TEXT = 0xFFF4F5F8;
// Field and band together fill the card, 268 + 92 = 360, so changing one height means changing the
// other.
constexpr float TOP_FIELD_HEIGHT = 268;
constexpr float BAND_HEIGHT = 92;
// Left, top, width, height. 28 + 584 = 612 leaves 28 pixels on the right of a 640 card too, and
// 286 to 338 lies within the band.
constexpr GpRectF NAME_BOX{28, 286, 584, 52};
constexpr float NAME_SIZE = 28;

// Everything one card holds, released in a fixed order however drawing ends.
struct CardObjects {
    CardObjects(Gdiplus& g, Files& f, std::uintptr_t t) : gdiplus(g), files(f), token(t) {}
    // A copy would delete the same handles and end the session twice.
    CardObjects(const CardObjects&) = delete;
    CardObjects& operator=(const CardObjects&) = delete;

    Gdiplus& gdiplus;
    Files& files;
    std::uintptr_t token;
    GpImage* bitmap = nullptr;
    GpImage* thumbnail = nullptr;
    GpGraphics* graphics = nullptr;
    GpFontFamily* family = nullptr;
    GpFont* font = nullptr;
    GpStringFormat* format = nullptr;
    // Empty until the output file exists, so an earlier failure leaves nothing to remove.
    std::filesystem::path png_file;

    // The shutdown comes after the deletes because GDI+ objects must not outlive their session,
    // and the graphics goes before the bitmap it draws on. Null handles are skipped, so this works
    // from whatever point gdi_card stopped at.
    ~CardObjects() {
        if (format != nullptr) gdiplus.GdipDeleteStringFormat(format);
        if (font != nullptr) gdiplus.GdipDeleteFont(font);
        if (family != nullptr) gdiplus.GdipDeleteFontFamily(family);
        if (graphics != nullptr) gdiplus.GdipDeleteGraphics(graphics);
        if (thumbnail != nullptr) gdiplus.GdipDisposeImage(thumbnail);
        if (bitmap != nullptr) gdiplus.GdipDisposeImage(bitmap);
        gdiplus.GdiplusShutdown(token);
        if (!png_file.empty()) files.remove_all(png_file);
    }
};

}  // namespace

void fill(Gdiplus& gdiplus, GpGraphics* graphics, std::uint32_t argb, float x, float y, float w,
          float h) {
    GpBrush* brush = nullptr;
    gdiplus.GdipCreateSolidFill(argb, &brush);
    gdiplus.GdipFillRectangle(graphics, brush, x, y, w, h);
    gdiplus.GdipDeleteBrush(brush);
}

PresetCard::PresetCard(Files& files, Gdiplus& gdiplus) : files_(files), gdiplus_(gdiplus) {}

std::filesystem::path PresetCard::thumbnail_file(std::string_view thumbnail) {
    const auto comma = thumbnail.find(',');
    if (!thumbnail.starts_with("data:image/") || comma == std::string_view::npos) return {};
    // Only the part before the comma is searched, so letters in the Base64 data cannot choose the
    // suffix.
    const std::string_view header = thumbnail.substr(0, comma);
    // GDI+ reads the format from the content; the extension only names the file.
    const std::string_view suffix = header.find("png") != std::string_view::npos ? ".png" : ".jpg";
    const auto bytes = decode_base64(thumbnail.substr(comma + 1));
    if (!bytes) return {};
    return files_.create_temp_file(suffix, *bytes);
}

std::string PresetCard::render_card(std::string_view title, std::string_view thumbnail) {
    const auto thumb_path = thumbnail_file(thumbnail);
    // Declared after thumb_path, so it is destroyed first and its reference still holds. By then
    // gdi_card has disposed of the loaded image, which matters because GDI+ keeps the file open
    // while that image exists.
    struct RemoveAfter {
        Files& files;
        const std::filesystem::path& path;
        ~RemoveAfter() {
            if (!path.empty()) files.remove_all(path);
        }
    } remove_after{files_, thumb_path};
    return gdi_card(title, thumb_path);
}

std::string PresetCard::gdi_card(std::string_view title, const std::filesystem::path& thumb_path) {
    const GdiplusStartupInput input{};  // version 1, no callback, background thread on
    std::uintptr_t token = 0;
    if (gdiplus_.GdiplusStartup(&token, &input) != GP_OK) throw PresetError("picture");
    // Built only once startup has succeeded, so its shutdown has a session to end.
    CardObjects objects(gdiplus_, files_, token);

    if (gdiplus_.GdipCreateBitmapFromScan0(CARD_WIDTH, CARD_HEIGHT, 0, PIXEL_FORMAT_32BPP_ARGB,
                                           nullptr, &objects.bitmap) != GP_OK) {
        objects.bitmap = nullptr;
        throw PresetError("bitmap");
    }
    if (gdiplus_.GdipGetImageGraphicsContext(objects.bitmap, &objects.graphics) != GP_OK) {
        objects.graphics = nullptr;
        throw PresetError("graphics");
    }
    GpGraphics* graphics = objects.graphics;
    gdiplus_.GdipSetSmoothingMode(graphics, SMOOTHING_MODE_ANTI_ALIAS);

    fill(gdiplus_, graphics, BACKGROUND, 0, 0, CARD_WIDTH, CARD_HEIGHT);
    fill(gdiplus_, graphics, TOP_FIELD, 0, 0, CARD_WIDTH, TOP_FIELD_HEIGHT);
    if (!thumb_path.empty()) {
        if (gdiplus_.GdipCreateBitmapFromFile(thumb_path, &objects.thumbnail) == GP_OK &&
            objects.thumbnail != nullptr) {
            // Stretched to the card without keeping proportions: a 320x320 picture becomes 2 times
            // as wide but 1.125 times as tall.
            gdiplus_.GdipDrawImageRectI(graphics, objects.thumbnail, 0, 0, CARD_WIDTH, CARD_HEIGHT);
        } else {
            objects.thumbnail = nullptr;  // a picture that does not load is left out
        }
    }
    fill(gdiplus_, graphics, NAME_BAND, 0, TOP_FIELD_HEIGHT, CARD_WIDTH, BAND_HEIGHT);

    const std::u16string family_name = u"Segoe UI";
    if (gdiplus_.GdipCreateFontFamilyFromName(family_name.c_str(), nullptr, &objects.family) ==
        GP_OK) {
        if (gdiplus_.GdipCreateFont(objects.family, NAME_SIZE, FONT_STYLE_BOLD, UNIT_PIXEL,
                                    &objects.font) == GP_OK) {
            gdiplus_.GdipCreateStringFormat(0, 0, &objects.format);
            GpBrush* brush = nullptr;
            gdiplus_.GdipCreateSolidFill(NAME_TEXT, &brush);
            const std::u16string text = utf8_to_utf16(title);
            // Length -1 makes GDI+ read up to the terminating zero.
            gdiplus_.GdipDrawString(graphics, text.c_str(), -1, objects.font, &NAME_BOX,
                                    objects.format, brush);
            gdiplus_.GdipDeleteBrush(brush);
        } else {
            objects.font = nullptr;  // no font: the card has no name
        }
    } else {
        objects.family = nullptr;
    }

    // Stored in objects at once, so the file is removed even when saving fails.
    objects.png_file = files_.create_temp_file(".png", "");
    if (objects.png_file.empty() || gdiplus_.GdipSaveImageToFile(objects.bitmap, objects.png_file,
                                                                 &PNG_ENCODER_CLSID) != GP_OK) {
        throw PresetError("save");
    }
    // Has to happen before objects is destroyed, since its destructor deletes the file.
    auto bytes = files_.read_file(objects.png_file);
    if (!bytes) throw PresetError("save");
    return std::move(*bytes);
}

}  // namespace tintavo::preset_file
