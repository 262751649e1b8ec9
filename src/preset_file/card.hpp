// The preset card: the 640x360 picture a viewer shows for a preset (thumbnail or violet field,
// a dark band, the name in white), drawn through GDI+ and returned as PNG bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/gdiplus.hpp"
#include "support/error.hpp"

namespace tintavo::preset_file {

// A failure of a preset operation; the text is what the log records.
class PresetError : public Error {
  public:
    using Error::Error;
};

inline constexpr int CARD_WIDTH = 640;
inline constexpr int CARD_HEIGHT = 360;

class PresetCard {
  public:
    PresetCard(platform::Files& files, platform::Gdiplus& gdiplus);

    // PNG bytes of the card; `thumbnail` is a data URL of a picture or "". A thumbnail that
    // does not decode is left out. Throws PresetError "picture", "bitmap", "graphics" or
    // "save". Leaves no temporary file behind.
    [[nodiscard]] std::string render_card(std::string_view title, std::string_view thumbnail);
    // The data URL's picture in a new temporary file (".png" when the header names png, else
    // ".jpg"), or an empty path when it is no picture data URL or its Base64 is broken.
    [[nodiscard]] std::filesystem::path thumbnail_file(std::string_view thumbnail);
    // The card drawn from a title and an optional picture file.
    [[nodiscard]] std::string gdi_card(std::string_view title,
                                       const std::filesystem::path& thumb_path);

  private:
    platform::Files& files_;
    platform::Gdiplus& gdiplus_;
};

// One filled rectangle in a solid colour (statuses are not looked at).
void fill(platform::Gdiplus& gdiplus, platform::GpGraphics* graphics, std::uint32_t argb, float x,
          float y, float w, float h);

}  // namespace tintavo::preset_file
