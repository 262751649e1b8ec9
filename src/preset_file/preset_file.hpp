// Preset pictures: a look shared as a PNG card whose iTXt chunk carries the preset payload
// ({version, app, preset: {name, thumbnail, filters, crosshair}}), and the reader that takes
// such a picture or a plain JSON backup.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/gdiplus.hpp"
#include "preset_file/card.hpp"
#include "support/record.hpp"

namespace tintavo::preset_file {

inline constexpr std::string_view KEYWORD = "Tintavo";
// Pictures saved under the product's earlier name; read, never written.
inline constexpr std::string_view LEGACY_KEYWORD = "Glasmere";

// The name offered in the save dialog: no characters a Windows file name cannot hold, at most
// 40 characters, "Custom preset" when nothing is left, and ".png".
[[nodiscard]] std::string file_name(std::string_view name);

// The preset payload. Null filters or crosshair settings become empty objects.
[[nodiscard]] Record pack_preset(std::string_view name, std::string_view thumbnail,
                                 const Record& filters, const Record& crosshair);

// The text of the first iTXt chunk keyed KEYWORD or LEGACY_KEYWORD before IEND (inflated when
// compressed), or "" when there is none. Throws PresetError when it does not inflate or is
// not UTF-8.
[[nodiscard]] std::string png_text(std::string_view png);
// The picture with an uncompressed iTXt chunk keyed KEYWORD holding `text`, right before IEND.
[[nodiscard]] std::string insert_text(std::string_view png, std::string_view text);
// One PNG chunk: length, type, data and the CRC-32 of type and data.
[[nodiscard]] std::string png_chunk(std::string_view tag, std::string_view data);

// A preset or backup whose JSON is nested deeper than any reader takes; the text is the
// sentence the user reads.
class PresetNestingError : public PresetError {
  public:
    PresetNestingError()
        : PresetError("That file is nested too deeply to be a preset or backup.") {}
};

class PresetFiles {
  public:
    PresetFiles(platform::Files& files, platform::Gdiplus& gdiplus);

    // Draws the card, adds the payload's compact JSON and writes the picture through
    // "<path>.writing" renamed over the path. Throws PresetError; an existing picture at the
    // path stays untouched then.
    void write_preset(const std::filesystem::path& path, const Record& payload);
    // The JSON value a preset picture carries, or the value of a JSON file. Throws
    // PresetError, PresetNestingError for text nested deeper than MAX_JSON_DEPTH.
    [[nodiscard]] Record read_preset(const std::filesystem::path& path) const;

  private:
    platform::Files& files_;
    PresetCard card_;
};

}  // namespace tintavo::preset_file
