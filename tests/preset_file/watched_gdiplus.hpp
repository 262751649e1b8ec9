// The real GDI+ of the build with one call made to fail on demand, and a count of the objects
// made and released, so tests can see that every path cleans up.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/gdiplus.hpp"
#include "platform/native.hpp"

namespace tintavo::testing {

// Wraps the real implementation: creators go through made and deleters through released, and both
// change the balance in live only when the real call reports GP_OK. A test names the call to fail
// in failing, runs the code under test, then reads the counters.
class WatchedGdiplus final : public platform::Gdiplus {
  public:
    WatchedGdiplus() : real_(platform::make_native_gdiplus()) {}

    // Compared by exact name in GdiplusStartup, GdipSaveImageToFile and every creator that goes
    // through made. The drawing calls and the deleters do not look at it, so naming one of them
    // leaves the run unchanged.
    std::string failing;              // the flat function that fails, "" for none
    // A kind gets its entry at its first success and keeps it at 0 after the last release, so a
    // non-empty map does not mean that something is still held.
    std::map<std::string, int> live;  // objects made and not yet released, by kind
    // Counts successful starts only, while shutdowns counts each call. After a start that failed,
    // both stay 0 as long as the caller does not shut down what never started.
    int startups = 0;
    int shutdowns = 0;

    using GpStatus = platform::GpStatus;
    GpStatus GdiplusStartup(std::uintptr_t* token,
                            const platform::GdiplusStartupInput* input) override {
        // Returns before the real call, so the token is not written and startups stays as it was.
        if (failing == "GdiplusStartup") return platform::GP_GENERIC_ERROR;
        const GpStatus status = real_->GdiplusStartup(token, input);
        if (status == platform::GP_OK) ++startups;
        return status;
    }
    void GdiplusShutdown(std::uintptr_t token) override {
        // Counted before forwarding because the call returns no status to go by.
        ++shutdowns;
        real_->GdiplusShutdown(token);
    }
    GpStatus GdipCreateBitmapFromScan0(int w, int h, int stride, int format, std::uint8_t* scan0,
                                       platform::GpImage** bitmap) override {
        // Bitmaps from memory and from a file share the kind "image" because GdipDisposeImage
        // releases both. The lambda may capture by reference because made runs it before
        // returning.
        return made("image", "GdipCreateBitmapFromScan0", [&] {
            return real_->GdipCreateBitmapFromScan0(w, h, stride, format, scan0, bitmap);
        });
    }
    GpStatus GdipCreateBitmapFromFile(const std::filesystem::path& file,
                                      platform::GpImage** bitmap) override {
        return made("image", "GdipCreateBitmapFromFile",
                    [&] { return real_->GdipCreateBitmapFromFile(file, bitmap); });
    }
    GpStatus GdipGetImageGraphicsContext(platform::GpImage* image,
                                         platform::GpGraphics** graphics) override {
        return made("graphics", "GdipGetImageGraphicsContext",
                    [&] { return real_->GdipGetImageGraphicsContext(image, graphics); });
    }
    GpStatus GdipSetSmoothingMode(platform::GpGraphics* graphics, int mode) override {
        return real_->GdipSetSmoothingMode(graphics, mode);
    }
    GpStatus GdipCreateSolidFill(std::uint32_t argb, platform::GpBrush** brush) override {
        return made("brush", "GdipCreateSolidFill",
                    [&] { return real_->GdipCreateSolidFill(argb, brush); });
    }
    GpStatus GdipFillRectangle(platform::GpGraphics* graphics, platform::GpBrush* brush, float x,
                               float y, float w, float h) override {
        return real_->GdipFillRectangle(graphics, brush, x, y, w, h);
    }
    GpStatus GdipDrawImageRectI(platform::GpGraphics* graphics, platform::GpImage* image, int x,
                                int y, int w, int h) override {
        return real_->GdipDrawImageRectI(graphics, image, x, y, w, h);
    }
    GpStatus GdipCreateFontFamilyFromName(const char16_t* name,
                                          platform::GpFontCollection* collection,
                                          platform::GpFontFamily** family) override {
        return made("family", "GdipCreateFontFamilyFromName",
                    [&] { return real_->GdipCreateFontFamilyFromName(name, collection, family); });
    }
    GpStatus GdipCreateFont(const platform::GpFontFamily* family, float size, int style, int unit,
                            platform::GpFont** font) override {
        return made("font", "GdipCreateFont",
                    [&] { return real_->GdipCreateFont(family, size, style, unit, font); });
    }
    GpStatus GdipCreateStringFormat(int flags, std::uint16_t language,
                                    platform::GpStringFormat** format) override {
        return made("format", "GdipCreateStringFormat",
                    [&] { return real_->GdipCreateStringFormat(flags, language, format); });
    }
    GpStatus GdipDrawString(platform::GpGraphics* graphics, const char16_t* text, int length,
                            const platform::GpFont* font, const platform::GpRectF* layout,
                            const platform::GpStringFormat* format,
                            const platform::GpBrush* brush) override {
        // Counts attempts: it goes up before the real call and whatever status that call returns.
        ++strings_drawn;
        return real_->GdipDrawString(graphics, text, length, font, layout, format, brush);
    }
    GpStatus GdipSaveImageToFile(platform::GpImage* image, const std::filesystem::path& file,
                                 const platform::Clsid* encoder) override {
        // Stored before the check for failure, so a test can still see which path was asked for
        // when the save is made to fail.
        saved_to = file;
        // The real save is not reached, so this path writes no file.
        if (failing == "GdipSaveImageToFile") return platform::GP_WIN32_ERROR;
        return real_->GdipSaveImageToFile(image, file, encoder);
    }
    GpStatus GdipDeleteBrush(platform::GpBrush* b) override {
        // The argument is evaluated first, so the real delete has already run when released looks
        // at its status.
        return released("brush", real_->GdipDeleteBrush(b));
    }
    GpStatus GdipDeleteFont(platform::GpFont* f) override {
        return released("font", real_->GdipDeleteFont(f));
    }
    GpStatus GdipDeleteFontFamily(platform::GpFontFamily* f) override {
        return released("family", real_->GdipDeleteFontFamily(f));
    }
    GpStatus GdipDeleteStringFormat(platform::GpStringFormat* f) override {
        return released("format", real_->GdipDeleteStringFormat(f));
    }
    GpStatus GdipDeleteGraphics(platform::GpGraphics* g) override {
        return released("graphics", real_->GdipDeleteGraphics(g));
    }
    GpStatus GdipDisposeImage(platform::GpImage* i) override {
        return released("image", real_->GdipDisposeImage(i));
    }

    // Sums over the kinds: two images and one brush give 3, and 0 is expected once all were
    // released.
    [[nodiscard]] int live_objects() const {
        int n = 0;
        for (const auto& [kind, count] : live) n += count;
        return n;
    }

    int strings_drawn = 0;
    std::filesystem::path saved_to;

  private:
    template <typename Call>
    GpStatus made(const std::string& kind, const std::string& function, Call call) {
        // Failing before the call means no real object exists that the caller would have to
        // release, and the output pointer is left untouched.
        if (failing == function) return platform::GP_GENERIC_ERROR;
        const GpStatus status = call();
        if (status == platform::GP_OK) ++live[kind];
        return status;
    }
    GpStatus released(const std::string& kind, GpStatus status) {
        // A delete that fails leaves the object counted as live, so it shows up in live_objects.
        if (status == platform::GP_OK) --live[kind];
        return status;
    }

    std::unique_ptr<platform::Gdiplus> real_;
};

}  // namespace tintavo::testing
