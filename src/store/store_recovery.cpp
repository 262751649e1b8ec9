// What a start finds left in the settings folder: an unreadable state file, kept aside
// rather than saved over, and the temporary saves of processes that ended mid-save.
#include <chrono>
#include <cstdio>

#include "store/store.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

constexpr int ASIDE_NAMES = 1000;

// Today's date (UTC) as YYYY-MM-DD.
std::string today() {
    const std::chrono::year_month_day day{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// The process id of a temporary save's name ("state.json.<pid>.tmp", or ".copy.tmp" for the
// copy from the earlier folder), or nothing for any other name.
std::optional<unsigned long> temporary_owner(std::string_view name) {
    constexpr std::string_view stem = "state.json.";
    if (!name.starts_with(stem)) return std::nullopt;
    name.remove_prefix(stem.size());
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    const std::string_view tail = name.substr(digits);
    if (digits == 0 || digits > 10 || (tail != ".tmp" && tail != ".copy.tmp")) return std::nullopt;
    return std::stoul(std::string(name.substr(0, digits)));
}

}  // namespace

std::optional<std::string> Store::take_notice() {
    std::lock_guard guard(lock_);
    std::optional<std::string> out = std::move(notice_);
    notice_.reset();
    return out;
}

void Store::keep_unreadable(const std::filesystem::path& path, const std::string& reason) {
    std::filesystem::path kept;
    {
        // Never over an earlier kept file: each gets a name of its own.
        std::lock_guard guard(files_.save_lock());
        const std::string stem = path_to_utf8(path.filename()) + ".unreadable-" + today();
        for (int n = 1; n <= ASIDE_NAMES && kept.empty(); ++n) {
            const std::filesystem::path aside =
                path.parent_path() / path_from_utf8(n == 1 ? stem : stem + "-" + std::to_string(n));
            if (files_.exists(aside)) continue;
            if (!files_.rename_path(path, aside)) break;
            kept = aside;
        }
    }
    const std::string name = path_to_utf8((kept.empty() ? path : kept).filename());
    std::string entry = "settings: " + path_to_utf8(path) + " could not be read (" + reason + "); ";
    if (kept.empty()) {
        // Left in place, it must not be saved over: this run keeps its changes in memory only.
        saves_held_ = true;
        entry += "it could not be moved aside, so nothing is saved this run";
    } else {
        entry += "it was kept as " + name + " and the defaults are in use";
    }
    // Beside the state file, as log_path() has it: asking that again would prepare the folder
    // again, and with no state file there it would copy the earlier product's in.
    (void)files_.append_file(path.parent_path() / "log.txt", entry + "\r\n");
    std::lock_guard guard(lock_);
    notice_ = "Your settings file could not be read; it was kept as " + name;
}

void Store::remove_left_temporaries(const std::filesystem::path& folder) {
    const unsigned long own = processes_.process_id();
    for (const std::filesystem::path& name : files_.folder_entries(folder)) {
        const auto owner = temporary_owner(path_to_utf8(name));
        if (!owner || *owner == own || processes_.process_running(*owner)) continue;
        const std::filesystem::path left = folder / name;
        if (files_.is_file(left)) (void)files_.remove_all(left);
    }
}

}  // namespace tintavo
