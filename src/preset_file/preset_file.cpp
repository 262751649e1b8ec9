/*
 * Builds preset payloads, stores them inside PNG cards and reads them back. Writing draws the
 * card, embeds the whole payload as compact JSON and only then touches the disk. Reading goes by
 * the first bytes of the file, not its extension, to choose between embedded text and plain JSON.
 * Parse errors are passed on as PresetError or the nesting type derived from it.
 */
#include "preset_file/preset_file.hpp"

#include "support/json_text.hpp"
#include "support/utf.hpp"

namespace tintavo::preset_file {

namespace {

constexpr std::string_view DEFAULT_NAME = "Custom preset";
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// Text made up only of chars gives an empty view; past that test the second search is sure to find
// something. With " ." the text "..a b. " has first 2 and last 4, so 3 characters, "a b", remain.
std::string_view trim_chars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// The value as text, or "" when it is missing or null.
std::string text_of(const Record& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return as_text(*it);
}

// Why a file could not be read, in the system's words where it has them.
std::string read_failure(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    std::string reason;
    if (ec) {
        reason = ec.message();
    } else if (std::filesystem::is_directory(status)) {
        reason = "Is a directory";
    } else {
        reason = "Could not read the file";
    }
    return reason + ": '" + path_to_utf8(path) + "'";
}

}  // namespace

// Forbidden characters go before the trim, since removing them can expose blanks or dots at the
// ends. "My: look." becomes "My look." and then "My look.png".
std::string file_name(std::string_view name) {
    std::string kept;
    for (const char c : trim_space(name)) {
        // Working byte by byte keeps UTF-8 intact, because these ASCII characters never occur
        // inside a multibyte sequence.
        if (std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos) kept.push_back(c);
    }
    std::string cut = first_code_points(trim_chars(kept, " ."), 40);
    if (cut.empty()) cut = DEFAULT_NAME;
    return cut + ".png";
}

Record pack_preset(std::string_view name, std::string_view thumbnail, const Record& filters,
                   const Record& crosshair) {
    // Trimmed before the cut, so leading blanks do not use up the 32 code points.
    std::string title = first_code_points(trim_space(name), 32);
    if (title.empty()) title = DEFAULT_NAME;
    Record preset = Record::object();
    preset["name"] = title;
    preset["thumbnail"] = std::string(thumbnail);
    preset["filters"] = filters.is_null() ? Record::object() : filters;
    preset["crosshair"] = crosshair.is_null() ? Record::object() : crosshair;
    Record payload = Record::object();
    payload["version"] = 1;
    payload["app"] = "Tintavo";
    payload["preset"] = std::move(preset);
    return payload;
}

PresetFiles::PresetFiles(platform::Files& files, platform::Gdiplus& gdiplus)
    : files_(files), card_(files, gdiplus) {}

void PresetFiles::write_preset(const std::filesystem::path& path, const Record& payload) {
    // A payload without a usable preset object is still written: the card then shows the default
    // name and no picture, while the embedded JSON remains the payload as given.
    const Record preset =
        payload.is_object() && payload.contains("preset") && payload["preset"].is_object()
            ? payload["preset"]
            : Record::object();
    std::string title = text_of(preset, "name");
    if (title.empty()) title = DEFAULT_NAME;
    const std::string picture =
        insert_text(card_.render_card(title, text_of(preset, "thumbnail")), dump_compact(payload));

    if (path.has_parent_path() && !files_.create_folders(path.parent_path())) {
        throw PresetError("Could not create the folder '" + path_to_utf8(path.parent_path()) + "'");
    }
    // The temporary name stays in the target's folder, so the final step is a replacement within
    // one folder and the old picture remains until the new one is fully written.
    auto writing = path;
    writing += ".writing";
    if (!files_.write_file(writing, picture)) {
        throw PresetError("Could not write '" + path_to_utf8(writing) + "'");
    }
    if (!files_.replace_file(writing, path)) {
        throw PresetError("Could not replace '" + path_to_utf8(path) + "'");
    }
}

Record PresetFiles::read_preset(const std::filesystem::path& path) const {
    const auto data = files_.read_file(path);
    if (!data) throw PresetError(read_failure(path));
    try {
        if (std::string_view(*data).starts_with(PNG_SIGNATURE)) {
            const std::string text = png_text(*data);
            if (text.empty()) throw PresetError("That picture is not a Tintavo preset.");
            return parse_json(text);
        }
        // Only an object or array is accepted, and it must start at the very first byte; leading
        // blanks lead to the refusal at the end.
        if (!data->empty() && (data->front() == '{' || data->front() == '[')) {
            return parse_json(*data);
        }
    } catch (const NestingError&) {
        // Keeps this case apart by type, while callers that catch PresetError still receive it.
        throw PresetNestingError();
    } catch (const ValueError& e) {
        throw PresetError(e.what());
    }
    throw PresetError("Choose a Tintavo preset picture or a JSON backup.");
}

}  // namespace tintavo::preset_file
