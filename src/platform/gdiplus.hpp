// The Gdiplus seam: the few GDI+ flat functions the preset card draws with. Each member
// mirrors the flat function of the same name (GdiplusStartup, GdipCreateBitmapFromScan0, ...)
// one to one: same arguments, same order, a GDI+ status as result. The Windows backend calls
// gdiplus.dll; the Linux stand-in draws the same calls with cairo.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tintavo::platform {

// Opaque GDI+ objects owned by the backend. A bitmap is an image, as in GDI+.
struct GpImage;
struct GpGraphics;
struct GpBrush;
struct GpFontFamily;
struct GpFont;
struct GpStringFormat;
struct GpFontCollection;

using GpStatus = int;
inline constexpr GpStatus GP_OK = 0;
inline constexpr GpStatus GP_GENERIC_ERROR = 1;
inline constexpr GpStatus GP_INVALID_PARAMETER = 2;
inline constexpr GpStatus GP_OUT_OF_MEMORY = 3;
inline constexpr GpStatus GP_WIN32_ERROR = 7;
inline constexpr GpStatus GP_FILE_NOT_FOUND = 10;
inline constexpr GpStatus GP_UNKNOWN_IMAGE_FORMAT = 13;
inline constexpr GpStatus GP_FONT_FAMILY_NOT_FOUND = 14;

inline constexpr int PIXEL_FORMAT_32BPP_ARGB = 0x0026200A;
inline constexpr int SMOOTHING_MODE_ANTI_ALIAS = 4;
inline constexpr int FONT_STYLE_BOLD = 1;
inline constexpr int UNIT_PIXEL = 2;

struct GdiplusStartupInput {
    std::uint32_t GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    int SuppressBackgroundThread = 0;  // BOOL
    int SuppressExternalCodecs = 0;    // BOOL
};

struct GpRectF {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
};

struct Clsid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    friend bool operator==(const Clsid&, const Clsid&) = default;
};

// {557CF406-1A04-11D3-9A73-0000F81EF32E}
inline constexpr Clsid PNG_ENCODER_CLSID{
    0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

class Gdiplus {
  public:
    virtual ~Gdiplus() = default;

    // The start-up output record is never asked for (SuppressBackgroundThread stays 0).
    virtual GpStatus GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input) = 0;
    virtual void GdiplusShutdown(std::uintptr_t token) = 0;

    virtual GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, int format,
                                               std::uint8_t* scan0, GpImage** bitmap) = 0;
    virtual GpStatus GdipCreateBitmapFromFile(const std::filesystem::path& file,
                                              GpImage** bitmap) = 0;
    virtual GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) = 0;
    virtual GpStatus GdipSetSmoothingMode(GpGraphics* graphics, int mode) = 0;
    virtual GpStatus GdipCreateSolidFill(std::uint32_t argb, GpBrush** brush) = 0;
    virtual GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, float x, float y,
                                       float width, float height) = 0;
    virtual GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, int x, int y,
                                        int width, int height) = 0;
    // `name` is zero-terminated UTF-16.
    virtual GpStatus GdipCreateFontFamilyFromName(const char16_t* name,
                                                  GpFontCollection* collection,
                                                  GpFontFamily** family) = 0;
    virtual GpStatus GdipCreateFont(const GpFontFamily* family, float em_size, int style, int unit,
                                    GpFont** font) = 0;
    virtual GpStatus GdipCreateStringFormat(int flags, std::uint16_t language,
                                            GpStringFormat** format) = 0;
    // `text` is UTF-16; a length of -1 means up to its terminating zero.
    virtual GpStatus GdipDrawString(GpGraphics* graphics, const char16_t* text, int length,
                                    const GpFont* font, const GpRectF* layout,
                                    const GpStringFormat* format, const GpBrush* brush) = 0;
    // No encoder parameters are ever passed.
    virtual GpStatus GdipSaveImageToFile(GpImage* image, const std::filesystem::path& file,
                                         const Clsid* encoder) = 0;
    virtual GpStatus GdipDeleteBrush(GpBrush* brush) = 0;
    virtual GpStatus GdipDeleteFont(GpFont* font) = 0;
    virtual GpStatus GdipDeleteFontFamily(GpFontFamily* family) = 0;
    virtual GpStatus GdipDeleteStringFormat(GpStringFormat* format) = 0;
    virtual GpStatus GdipDeleteGraphics(GpGraphics* graphics) = 0;
    virtual GpStatus GdipDisposeImage(GpImage* image) = 0;
};

}  // namespace tintavo::platform
