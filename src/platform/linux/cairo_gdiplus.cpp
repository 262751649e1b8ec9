// The GDI+ stand-in of the Linux build: the same flat calls drawn with cairo, fonts found
// through fontconfig (which maps a Windows family such as "Segoe UI" to the system's own
// face), pictures decoded from PNG, JPEG and WebP, and PNG written by cairo.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gdiplus.hpp"
#include "platform/linux/picture_decode.hpp"
#include "platform/native.hpp"
#include "support/utf.hpp"

namespace tintavo::platform {

// Owns one reference to the surface, dropped in GdipDisposeImage.
struct GpImage {
    cairo_surface_t* surface;
};
// The cairo context holds its own reference to the surface it draws on, so the image may be
// disposed of before its graphics.
struct GpGraphics {
    cairo_t* cr;
};
// Channels from 0 to 1, with the colours not multiplied by alpha, as cairo_set_source_rgba takes
// them.
struct GpBrush {
    double red, green, blue, alpha;
};
// Keeps the name that was asked for, not the face found for it, because GdipCreateFont matches
// again with the wanted style.
struct GpFontFamily {
    std::string name;
};
// Owns one reference to the face, dropped in GdipDeleteFont.
struct GpFont {
    cairo_font_face_t* face;
    double em_size;  // pixels
};
struct GpStringFormat {
    int flags;
};

namespace {

// Separate bits of GpStringFormat::flags: 0x5000 sets both this and the next one.
constexpr int STRING_FORMAT_NO_WRAP = 0x1000;
constexpr int STRING_FORMAT_NO_CLIP = 0x4000;
constexpr int UNIT_WORLD = 0;
constexpr GpStatus GP_NOT_IMPLEMENTED = 6;
constexpr GpStatus GP_UNSUPPORTED_VERSION = 17;
constexpr GpStatus GP_NOT_INITIALIZED = 18;

// The best face fontconfig has for the pattern, or nullptr when it has none.
FcPattern* match_font(const std::string& family, int style) {
    // The caller owns the returned pattern and must destroy it. The search pattern is destroyed
    // here on every path, since the match is a pattern of its own.
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT,
                        (style & FONT_STYLE_BOLD) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & 2) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions have to come before FcFontMatch: the first applies the system's aliases
    // and rules, the second fills in what the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FcChar8* file = nullptr;
    // A match without a file cannot be loaded, so it counts as none. The file text belongs to the
    // pattern and is not freed separately.
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
        FcPatternDestroy(match);
        return nullptr;
    }
    return match;
}

// Measures with the font currently set on the context, so that must be chosen first. The advance
// includes trailing spaces, which the extents' ink width would leave out.
double advance(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Greedy word wrap into lines no wider than `width`, as GDI+ wraps by default: breaks at
// spaces, a word wider than a line is broken between characters, "\n" always breaks.
std::vector<std::string> wrap(cairo_t* cr, const std::string& text, double width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The comparison includes the end of the text, so an empty text gives one empty line and "a\n"
    // gives "a" and an empty line.
    while (start <= text.size()) {
        // With no newline left, find returns npos and the minimum turns it into the end of the
        // text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string rest = text.substr(start, end - start);
        while (advance(cr, rest) > width) {
            // Longest prefix ending before a space that fits; else the most characters that do.
            std::size_t cut = 0;
            for (std::size_t space = rest.find(' '); space != std::string::npos;
                 space = rest.find(' ', space + 1)) {
                // Prefixes only get wider, so the first one that does not fit ends the search and
                // cut keeps the last that did.
                if (advance(cr, rest.substr(0, space)) > width) break;
                cut = space;
            }
            // Drops the space at the break: "red green" cut at 3 gives "red" and goes on with
            // "green".
            std::size_t skip = 1;
            if (cut == 0) {
                const std::size_t points = code_points(rest);
                // At least one character is taken even when it is wider than the line; otherwise
                // nothing would be removed and the loop would never end.
                std::size_t fit = 1;
                while (fit < points && advance(cr, first_code_points(rest, fit + 1)) <= width) {
                    ++fit;
                }
                // Turns a count of code points back into bytes, so a multi-byte UTF-8 character is
                // never split. No space was used up, so nothing is skipped.
                cut = first_code_points(rest, fit).size();
                skip = 0;
            }
            lines.push_back(rest.substr(0, cut));
            rest = rest.substr(std::min(rest.size(), cut + skip));
        }
        lines.push_back(rest);
        start = end + 1;
    }
    return lines;
}

// Handles are plain structs made with new and passed to the caller, who gives each back to the
// matching delete or dispose call. Failures come back as a status, and the output pointer is then
// left untouched. Of the calls, only the two that create bitmaps check that startup has happened.
class CairoGdiplus final : public Gdiplus {
  public:
    // Startups are counted, and each gets a new token beginning at 1.
    GpStatus GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input) override {
        if (input == nullptr || token == nullptr) return GP_INVALID_PARAMETER;
        if (input->GdiplusVersion != 1) return GP_UNSUPPORTED_VERSION;
        if (!FcInit()) return GP_GENERIC_ERROR;
        *token = ++tokens_;
        ++started_;
        return GP_OK;
    }
    void GdiplusShutdown(std::uintptr_t /*token*/) override {
        // The token is not looked at: after two startups and one shutdown bitmaps can still be
        // created. The check keeps a surplus shutdown from taking the count below zero.
        if (started_ > 0) --started_;
    }

    GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, int format,
                                       std::uint8_t* scan0, GpImage** bitmap) override {
        if (started_ == 0) return GP_NOT_INITIALIZED;
        if (bitmap == nullptr || width <= 0 || height <= 0) return GP_INVALID_PARAMETER;
        // The card only draws into a bitmap that owns its pixels.
        if (format != PIXEL_FORMAT_32BPP_ARGB || scan0 != nullptr || stride != 0) {
            return GP_NOT_IMPLEMENTED;
        }
        // The new surface starts out fully transparent.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        // Cairo reports failure through an error object, not nullptr, so the status must be asked
        // for, and the object is destroyed all the same.
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return GP_OUT_OF_MEMORY;
        }
        *bitmap = new GpImage{surface};
        return GP_OK;
    }

    GpStatus GdipCreateBitmapFromFile(const std::filesystem::path& file,
                                      GpImage** bitmap) override {
        if (started_ == 0) return GP_NOT_INITIALIZED;
        if (bitmap == nullptr) return GP_INVALID_PARAMETER;
        std::ifstream in(file, std::ios::binary);
        if (!in) return GP_FILE_NOT_FOUND;
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // The new GpImage takes over the decoded surface, and GdipDisposeImage releases it.
        cairo_surface_t* surface = linux_backend::decode_picture(bytes);
        if (surface == nullptr) return GP_UNKNOWN_IMAGE_FORMAT;
        *bitmap = new GpImage{surface};
        return GP_OK;
    }

    GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) override {
        if (image == nullptr || graphics == nullptr) return GP_INVALID_PARAMETER;
        // As with surfaces, a failed context is an object with an error status, never nullptr.
        cairo_t* cr = cairo_create(image->surface);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(cr);
            return GP_OUT_OF_MEMORY;
        }
        *graphics = new GpGraphics{cr};
        return GP_OK;
    }

    // The setting also reaches text, because GdipDrawString reads it back from the context.
    GpStatus GdipSetSmoothingMode(GpGraphics* graphics, int mode) override {
        if (graphics == nullptr) return GP_INVALID_PARAMETER;
        // GDI+: 3 none, 4 anti-alias; the others map to cairo's default.
        cairo_set_antialias(graphics->cr, mode == 3   ? CAIRO_ANTIALIAS_NONE
                                          : mode == 4 ? CAIRO_ANTIALIAS_GOOD
                                                      : CAIRO_ANTIALIAS_DEFAULT);
        return GP_OK;
    }

    GpStatus GdipCreateSolidFill(std::uint32_t argb, GpBrush** brush) override {
        if (brush == nullptr) return GP_INVALID_PARAMETER;
        // Picks one byte of the colour and scales it to 0 to 1. For 0x80FF0000 red is 255 / 255 =
        // 1, green and blue are 0 and alpha is 128 / 255, about 0.5. The shifts below follow the
        // struct's order of red, green, blue, alpha.
        auto channel = [argb](int shift) { return ((argb >> shift) & 0xFF) / 255.0; };
        *brush = new GpBrush{channel(16), channel(8), channel(0), channel(24)};
        return GP_OK;
    }

    GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, float x, float y, float width,
                               float height) override {
        if (graphics == nullptr || brush == nullptr) return GP_INVALID_PARAMETER;
        cairo_t* cr = graphics->cr;
        // The source is set on each fill, so nothing has to be saved and restored. With cairo's
        // default operator a brush with alpha below 1 blends over what is there.
        cairo_set_source_rgba(cr, brush->red, brush->green, brush->blue, brush->alpha);
        cairo_rectangle(cr, x, y, width, height);
        cairo_fill(cr);
        return GP_OK;
    }

    GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, int x, int y, int width,
                                int height) override {
        if (graphics == nullptr || image == nullptr) return GP_INVALID_PARAMETER;
        const int source_width = cairo_image_surface_get_width(image->surface);
        const int source_height = cairo_image_surface_get_height(image->surface);
        // Drawing nothing counts as success. Going on with a size of 0 would scale by 0, which
        // puts the cairo context into an error state that it keeps.
        if (source_width <= 0 || source_height <= 0 || width == 0 || height == 0) return GP_OK;
        cairo_t* cr = graphics->cr;
        cairo_save(cr);
        // The clip is set before the transform, so it is in canvas pixels. Without it the paint
        // below would spread the repeated edge pixels over the whole canvas.
        cairo_rectangle(cr, x, y, width, height);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        // Each axis has its own factor, so proportions are not kept: a 200 by 100 picture drawn
        // into 50 by 50 is scaled by 0.25 and 0.5.
        cairo_scale(cr, static_cast<double>(width) / source_width,
                    static_cast<double>(height) / source_height);
        cairo_set_source_surface(cr, image->surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // Edge pixels repeat outward instead of fading into the canvas when scaled.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        // Takes back the clip, the transform and the source, so later calls draw in plain pixels
        // again.
        cairo_restore(cr);
        return GP_OK;
    }

    GpStatus GdipCreateFontFamilyFromName(const char16_t* name, GpFontCollection* collection,
                                          GpFontFamily** family) override {
        if (name == nullptr || family == nullptr) return GP_INVALID_PARAMETER;
        if (collection != nullptr) return GP_NOT_IMPLEMENTED;
        const std::string family_name = utf16_to_utf8(name);
        // Only a probe, in the regular style. Fontconfig offers its nearest face for an unknown
        // name, so failure here means that it had no usable font at all.
        FcPattern* match = match_font(family_name, 0);
        if (match == nullptr) return GP_FONT_FAMILY_NOT_FOUND;
        FcPatternDestroy(match);
        *family = new GpFontFamily{family_name};
        return GP_OK;
    }

    GpStatus GdipCreateFont(const GpFontFamily* family, float em_size, int style, int unit,
                            GpFont** font) override {
        if (family == nullptr || font == nullptr || em_size <= 0) return GP_INVALID_PARAMETER;
        // Pixels and world units are one here: the graphics is never transformed.
        if (unit != UNIT_PIXEL && unit != UNIT_WORLD) return GP_NOT_IMPLEMENTED;
        // Matched again because bold and italic may live in other files than the regular face.
        FcPattern* match = match_font(family->name, style);
        if (match == nullptr) return GP_FONT_FAMILY_NOT_FOUND;
        // The face keeps what it needs of the pattern, so the pattern can be destroyed before the
        // face's status is checked.
        cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
        FcPatternDestroy(match);
        if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face);
            return GP_GENERIC_ERROR;
        }
        *font = new GpFont{face, em_size};
        return GP_OK;
    }

    GpStatus GdipCreateStringFormat(int flags, std::uint16_t /*language*/,
                                    GpStringFormat** format) override {
        if (format == nullptr) return GP_INVALID_PARAMETER;
        *format = new GpStringFormat{flags};
        return GP_OK;
    }

    GpStatus GdipDrawString(GpGraphics* graphics, const char16_t* text, int length,
                            const GpFont* font, const GpRectF* layout, const GpStringFormat* format,
                            const GpBrush* brush) override {
        if (graphics == nullptr || text == nullptr || font == nullptr || layout == nullptr ||
            brush == nullptr) {
            return GP_INVALID_PARAMETER;
        }
        // A negative length means the text ends at its null character; otherwise exactly that many
        // UTF-16 units are read, so the caller must have them.
        const std::u16string_view units =
            length < 0 ? std::u16string_view(text)
                       : std::u16string_view(text, static_cast<std::size_t>(length));
        // Without a format the text is both wrapped and clipped.
        const int flags = format != nullptr ? format->flags : 0;
        cairo_t* cr = graphics->cr;
        // The font, its options, the clip and the colour set below last for this call only.
        cairo_save(cr);
        cairo_set_font_face(cr, font->face);
        cairo_set_font_size(cr, font->em_size);
        cairo_font_options_t* options = cairo_font_options_create();
        // Text takes its smoothing from the font options, not from the context's own setting, so
        // that has to be carried over. Grey smoothing is chosen over subpixel smoothing, which
        // would tint the edges in the picture.
        cairo_font_options_set_antialias(options, cairo_get_antialias(cr) == CAIRO_ANTIALIAS_NONE
                                                      ? CAIRO_ANTIALIAS_NONE
                                                      : CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
        if (!(flags & STRING_FORMAT_NO_CLIP)) {
            cairo_rectangle(cr, layout->X, layout->Y, layout->Width, layout->Height);
            cairo_clip(cr);
        }
        // GDI+'s default format keeps a sixth of the em free on either side of the text.
        const double padding = font->em_size / 6.0;
        // For an em of 12 pixels the padding is 2, so a layout 100 wide leaves 96 for each line.
        const double width = layout->Width - 2 * padding;
        const std::string utf8 = utf16_to_utf8(units);
        // A width of zero or less must not reach wrap: even an empty rest would be wider than a
        // negative width, and its loop would never end.
        const auto lines = (flags & STRING_FORMAT_NO_WRAP) || width <= 0
                               ? std::vector<std::string>{utf8}
                               : wrap(cr, utf8, width);
        cairo_font_extents_t extents;
        cairo_font_extents(cr, &extents);
        cairo_set_source_rgba(cr, brush->red, brush->green, brush->blue, brush->alpha);
        // Cairo places text by its baseline while the layout gives the top edge. With Y at 10, an
        // ascent of 11 and a line height of 14, the baselines are 21, then 35. The extents depend
        // on the font and size set above.
        double baseline = layout->Y + extents.ascent;
        for (const auto& line : lines) {
            cairo_move_to(cr, layout->X + padding, baseline);
            cairo_show_text(cr, line.c_str());
            baseline += extents.height;
        }
        cairo_restore(cr);
        return GP_OK;
    }

    GpStatus GdipSaveImageToFile(GpImage* image, const std::filesystem::path& file,
                                 const Clsid* encoder) override {
        if (image == nullptr || encoder == nullptr) return GP_INVALID_PARAMETER;
        // PNG is the one encoder here; any other gets the same status as a missing file.
        if (!(*encoder == PNG_ENCODER_CLSID)) return GP_FILE_NOT_FOUND;
        // Finishes pending drawing before the pixels are read, as a graphics on this image may
        // still be open.
        cairo_surface_flush(image->surface);
        return cairo_surface_write_to_png(image->surface, file.c_str()) == CAIRO_STATUS_SUCCESS
                   ? GP_OK
                   : GP_WIN32_ERROR;
    }

    // A null brush is accepted, because deleting nullptr does nothing. The deletes that must first
    // release a cairo object through the handle refuse null instead.
    GpStatus GdipDeleteBrush(GpBrush* brush) override {
        delete brush;
        return GP_OK;
    }
    GpStatus GdipDeleteFont(GpFont* font) override {
        if (font == nullptr) return GP_INVALID_PARAMETER;
        cairo_font_face_destroy(font->face);
        delete font;
        return GP_OK;
    }
    GpStatus GdipDeleteFontFamily(GpFontFamily* family) override {
        delete family;
        return GP_OK;
    }
    GpStatus GdipDeleteStringFormat(GpStringFormat* format) override {
        delete format;
        return GP_OK;
    }
    // Drops the context's reference to the surface; the image stays usable until it is disposed
    // of.
    GpStatus GdipDeleteGraphics(GpGraphics* graphics) override {
        if (graphics == nullptr) return GP_INVALID_PARAMETER;
        cairo_destroy(graphics->cr);
        delete graphics;
        return GP_OK;
    }
    GpStatus GdipDisposeImage(GpImage* image) override {
        if (image == nullptr) return GP_INVALID_PARAMETER;
        cairo_surface_destroy(image->surface);
        delete image;
        return GP_OK;
    }

  private:
    // Atomic, so startup, shutdown and the checks may come from different threads. This one only
    // grows, so a token is not handed out again after a shutdown.
    std::atomic<std::uintptr_t> tokens_{0};
    std::atomic<int> started_{0};
};

}  // namespace

std::unique_ptr<Gdiplus> make_native_gdiplus() { return std::make_unique<CairoGdiplus>(); }

}  // namespace tintavo::platform
