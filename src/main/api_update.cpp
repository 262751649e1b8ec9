// The update notice in the state record, the one-click update, and the diagnostics report.
#include "feed/feed.hpp"
#include "feed/update_notice.hpp"
#include "main/api.hpp"
#include "support/error.hpp"
#include "support/utf.hpp"

namespace tintavo {

namespace {

// Makes the updater show its progress in a window of its own, and start the program again.
constexpr const char* WINDOW_ARGUMENT = "--window";

}  // namespace

Record Api::update_record() const {
    if (!update_notice_) return nullptr;
    const std::optional<feed::Manifest> newer = update_notice_->newer();
    if (!newer) return nullptr;
    return Record{{"version", newer->version}, {"build", newer->build}, {"notes", newer->notes}};
}

Record Api::update_now() {
    if (!processes_) throw Error("The updater cannot be started from here.");
    const std::filesystem::path updater =
        environment_.executable_path().parent_path() / feed::updater_file_name(environment_);
    if (!files_.is_file(updater))
        throw Error("The updater is missing: " + path_to_utf8(updater.filename()) +
                    " should be beside Tintavo.");
    if (!processes_->start_detached({path_to_utf8(updater), WINDOW_ARGUMENT}))
        throw Error("The updater could not be started.");
    log_.log("update: the updater was started.");
    return Record{{"ok", true}};
}

std::string Api::diagnostics() {
    if (!diagnostics_) throw Error("The diagnostics report is not available here.");
    return diagnostics_();
}

Record Api::open_log_folder() {
    if (!processes_) throw Error("The log folder cannot be opened from here.");
    const std::filesystem::path folder = store_.log_path().parent_path();
    (void)files_.create_folders(folder);
    if (!processes_->open_folder(folder)) throw Error("The log folder could not be opened.");
    return Record{{"ok", true}};
}

}  // namespace tintavo
