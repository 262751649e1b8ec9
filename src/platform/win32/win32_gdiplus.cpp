// GDI+ through gdiplus.dll, loaded at run time: the flat functions are declared here with
// their documented signatures and fetched by name.
#include <windows.h>

#include "platform/gdiplus.hpp"
#include "platform/native.hpp"
#include "platform/win32/library.hpp"

namespace tintavo::platform {

namespace {

// Handed to GdiplusStartup by address, so field order and types must match what the library reads.
// In a 64-bit build the pointer sits at offset 8 after four bytes of padding, and the whole struct
// takes 24 bytes.
struct NativeStartupInput {
    UINT32 GdiplusVersion;
    void* DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
};

struct NativeRectF {
    float X, Y, Width, Height;
};

using StartupFn = int(WINAPI*)(ULONG_PTR*, const NativeStartupInput*, void*);
using ShutdownFn = void(WINAPI*)(ULONG_PTR);
using CreateBitmapFromScan0Fn = int(WINAPI*)(INT, INT, INT, INT, BYTE*, void**);
using CreateBitmapFromFileFn = int(WINAPI*)(const WCHAR*, void**);
using GetImageGraphicsContextFn = int(WINAPI*)(void*, void**);
using SetSmoothingModeFn = int(WINAPI*)(void*, INT);
using CreateSolidFillFn = int(WINAPI*)(DWORD, void**);
using FillRectangleFn = int(WINAPI*)(void*, void*, float, float, float, float);
using DrawImageRectIFn = int(WINAPI*)(void*, void*, INT, INT, INT, INT);
using CreateFontFamilyFromNameFn = int(WINAPI*)(const WCHAR*, void*, void**);
using CreateFontFn = int(WINAPI*)(const void*, float, INT, INT, void**);
using CreateStringFormatFn = int(WINAPI*)(INT, LANGID, void**);
using DrawStringFn = int(WINAPI*)(void*, const WCHAR*, INT, const void*, const NativeRectF*,
                                  const void*, const void*);
using SaveImageToFileFn = int(WINAPI*)(void*, const WCHAR*, const GUID*, const void*);
using DeleteObjectFn = int(WINAPI*)(void*);

// Text arrives as char16_t and is passed on by casting the pointer, which works only while both
// character types have the same width.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
// GdipSaveImageToFile rebuilds the GUID field by field; this catches a Clsid whose size has
// drifted from it.
static_assert(sizeof(Clsid) == sizeof(GUID));

// Works all or nothing: unless every export below was found, each status-returning call answers
// GP_WIN32_ERROR without touching its out parameters, so no null function pointer is ever called.
class Win32Gdiplus final : public Gdiplus {
  public:
    Win32Gdiplus() : dll_(L"gdiplus.dll") {
        bool ok = dll_.bind(startup_, "GdiplusStartup");
        // bind stands on the left of && so that it runs even after an earlier lookup failed. One
        // miss leaves ok false to the end: a missing GdipDrawString also blocks GdipFillRectangle.
        ok = dll_.bind(shutdown_, "GdiplusShutdown") && ok;
        ok = dll_.bind(scan0_, "GdipCreateBitmapFromScan0") && ok;
        ok = dll_.bind(from_file_, "GdipCreateBitmapFromFile") && ok;
        ok = dll_.bind(graphics_context_, "GdipGetImageGraphicsContext") && ok;
        ok = dll_.bind(smoothing_, "GdipSetSmoothingMode") && ok;
        ok = dll_.bind(solid_fill_, "GdipCreateSolidFill") && ok;
        ok = dll_.bind(fill_rectangle_, "GdipFillRectangle") && ok;
        ok = dll_.bind(draw_image_, "GdipDrawImageRectI") && ok;
        ok = dll_.bind(family_, "GdipCreateFontFamilyFromName") && ok;
        ok = dll_.bind(font_, "GdipCreateFont") && ok;
        ok = dll_.bind(string_format_, "GdipCreateStringFormat") && ok;
        ok = dll_.bind(draw_string_, "GdipDrawString") && ok;
        ok = dll_.bind(save_, "GdipSaveImageToFile") && ok;
        ok = dll_.bind(delete_brush_, "GdipDeleteBrush") && ok;
        ok = dll_.bind(delete_font_, "GdipDeleteFont") && ok;
        ok = dll_.bind(delete_family_, "GdipDeleteFontFamily") && ok;
        ok = dll_.bind(delete_format_, "GdipDeleteStringFormat") && ok;
        ok = dll_.bind(delete_graphics_, "GdipDeleteGraphics") && ok;
        ok = dll_.bind(dispose_image_, "GdipDisposeImage") && ok;
        usable_ = ok;
    }

    GpStatus GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input) override {
        // token keeps its old value on this path, so the caller must go by the status and not by
        // the token.
        if (!usable_) return GP_WIN32_ERROR;
        const NativeStartupInput native{input->GdiplusVersion, input->DebugEventCallback,
                                        input->SuppressBackgroundThread,
                                        input->SuppressExternalCodecs};
        // The library writes into a local of its own type, which spares a cast of the caller's
        // pointer. If startup fails without writing a token, the caller gets 0.
        ULONG_PTR value = 0;
        const int status = startup_(&value, &native, nullptr);
        *token = value;
        return status;
    }
    void GdiplusShutdown(std::uintptr_t token) override {
        // There is no status to return, so without the library this does nothing. Objects made
        // through GDI+ must be deleted before the call, and the token must come from a successful
        // GdiplusStartup.
        if (usable_) shutdown_(token);
    }

    GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, int format,
                                       std::uint8_t* scan0, GpImage** bitmap) override {
        // GDI+ does not copy a caller's pixel buffer: when scan0 is not null, that memory must
        // stay valid until the bitmap is disposed of.
        return usable_ ? scan0_(width, height, stride, format, scan0, out(bitmap)) : GP_WIN32_ERROR;
    }
    GpStatus GdipCreateBitmapFromFile(const std::filesystem::path& file,
                                      GpImage** bitmap) override {
        return usable_ ? from_file_(file.c_str(), out(bitmap)) : GP_WIN32_ERROR;
    }
    GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) override {
        return usable_ ? graphics_context_(image, out(graphics)) : GP_WIN32_ERROR;
    }
    GpStatus GdipSetSmoothingMode(GpGraphics* graphics, int mode) override {
        return usable_ ? smoothing_(graphics, mode) : GP_WIN32_ERROR;
    }
    GpStatus GdipCreateSolidFill(std::uint32_t argb, GpBrush** brush) override {
        // Alpha is the top byte: 0x80FF0000 gives red at about half opacity.
        return usable_ ? solid_fill_(argb, out(brush)) : GP_WIN32_ERROR;
    }
    GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, float x, float y, float width,
                               float height) override {
        return usable_ ? fill_rectangle_(graphics, brush, x, y, width, height) : GP_WIN32_ERROR;
    }
    GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, int x, int y, int width,
                                int height) override {
        return usable_ ? draw_image_(graphics, image, x, y, width, height) : GP_WIN32_ERROR;
    }
    GpStatus GdipCreateFontFamilyFromName(const char16_t* name, GpFontCollection* collection,
                                          GpFontFamily** family) override {
        return usable_ ? family_(reinterpret_cast<const WCHAR*>(name), collection, out(family))
                       : GP_WIN32_ERROR;
    }
    GpStatus GdipCreateFont(const GpFontFamily* family, float em_size, int style, int unit,
                            GpFont** font) override {
        return usable_ ? font_(family, em_size, style, unit, out(font)) : GP_WIN32_ERROR;
    }
    GpStatus GdipCreateStringFormat(int flags, std::uint16_t language,
                                    GpStringFormat** format) override {
        return usable_ ? string_format_(flags, language, out(format)) : GP_WIN32_ERROR;
    }
    GpStatus GdipDrawString(GpGraphics* graphics, const char16_t* text, int length,
                            const GpFont* font, const GpRectF* layout, const GpStringFormat* format,
                            const GpBrush* brush) override {
        if (!usable_) return GP_WIN32_ERROR;
        // layout is dereferenced here and must not be null. Copying by field keeps the call
        // independent of how GpRectF is laid out in memory.
        const NativeRectF rect{layout->X, layout->Y, layout->Width, layout->Height};
        // A length of -1 tells GDI+ that the text ends at its null; otherwise it counts UTF-16
        // units, so a character outside the basic plane counts as 2.
        return draw_string_(graphics, reinterpret_cast<const WCHAR*>(text), length, font, &rect,
                            format, brush);
    }
    GpStatus GdipSaveImageToFile(GpImage* image, const std::filesystem::path& file,
                                 const Clsid* encoder) override {
        if (!usable_) return GP_WIN32_ERROR;
        // encoder must not be null: its fields are copied into a real GUID, the eight tail bytes
        // one at a time, instead of casting between two unrelated types.
        GUID guid{};
        guid.Data1 = encoder->data1;
        guid.Data2 = encoder->data2;
        guid.Data3 = encoder->data3;
        for (int i = 0; i < 8; ++i) guid.Data4[i] = encoder->data4[i];
        return save_(image, file.c_str(), &guid, nullptr);
    }
    // The six release methods share call, as their native functions have the same signature. A
    // released handle must not be used again.
    GpStatus GdipDeleteBrush(GpBrush* brush) override { return call(delete_brush_, brush); }
    GpStatus GdipDeleteFont(GpFont* font) override { return call(delete_font_, font); }
    GpStatus GdipDeleteFontFamily(GpFontFamily* family) override {
        return call(delete_family_, family);
    }
    GpStatus GdipDeleteStringFormat(GpStringFormat* format) override {
        return call(delete_format_, format);
    }
    GpStatus GdipDeleteGraphics(GpGraphics* graphics) override {
        return call(delete_graphics_, graphics);
    }
    GpStatus GdipDisposeImage(GpImage* image) override { return call(dispose_image_, image); }

  private:
    // Views the caller's typed pointer slot as void**, so the library stores the new handle
    // straight into it and no copy back is needed.
    template <typename T>
    static void** out(T** slot) {
        return reinterpret_cast<void**>(slot);
    }
    GpStatus call(DeleteObjectFn function, void* object) const {
        return usable_ ? function(object) : GP_WIN32_ERROR;
    }

    // The function pointers below point into this library, so it must stay loaded for as long as
    // they can be called.
    win32::Library dll_;
    bool usable_ = false;
    StartupFn startup_ = nullptr;
    ShutdownFn shutdown_ = nullptr;
    CreateBitmapFromScan0Fn scan0_ = nullptr;
    CreateBitmapFromFileFn from_file_ = nullptr;
    GetImageGraphicsContextFn graphics_context_ = nullptr;
    SetSmoothingModeFn smoothing_ = nullptr;
    CreateSolidFillFn solid_fill_ = nullptr;
    FillRectangleFn fill_rectangle_ = nullptr;
    DrawImageRectIFn draw_image_ = nullptr;
    CreateFontFamilyFromNameFn family_ = nullptr;
    CreateFontFn font_ = nullptr;
    CreateStringFormatFn string_format_ = nullptr;
    DrawStringFn draw_string_ = nullptr;
    SaveImageToFileFn save_ = nullptr;
    DeleteObjectFn delete_brush_ = nullptr;
    DeleteObjectFn delete_font_ = nullptr;
    DeleteObjectFn delete_family_ = nullptr;
    DeleteObjectFn delete_format_ = nullptr;
    DeleteObjectFn delete_graphics_ = nullptr;
    DeleteObjectFn dispose_image_ = nullptr;
};

}  // namespace

// An export that could not be bound does not show here: the object is still returned, and its
// calls report GP_WIN32_ERROR.
std::unique_ptr<Gdiplus> make_native_gdiplus() { return std::make_unique<Win32Gdiplus>(); }

}  // namespace tintavo::platform
