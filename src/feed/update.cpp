// Applying an update. The archive is unpacked into staging, and its program and resource
// folder are written into the install folder under temporary names (".new") while the old
// ones still run. Then, under a journal file beside them, the old program and _internal move
// aside (".previous"), the new ones move in by rename, and version.json is replaced last.
// Every step is a rename within one folder, so whatever stops the updater leaves either the
// old or the new files whole in place, or a journal from which the next run completes (every
// new part in place) or undoes the swap.
#include <optional>

#include "feed/address.hpp"
#include "feed/cleanup.hpp"
#include "feed/feed.hpp"
#include "feed/zip_archive.hpp"
#include "support/record.hpp"
#include "support/utf.hpp"
#include "version/version.hpp"

namespace tintavo::feed {

namespace {

constexpr const char* JOURNAL = "update-journal.json";
constexpr int ATTEMPTS = 5;
constexpr std::chrono::milliseconds RETRY_PAUSE{200};

std::string quoted(const std::filesystem::path& path) { return "'" + path_to_utf8(path) + "'"; }

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

// The smaller of two known amounts of room.
std::optional<std::uint64_t> least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

}  // namespace

bool is_trusted_address(std::string_view address) {
    return starts_with_nocase(address, "https:") || starts_with_nocase(address, "file:");
}

template <typename Operation>
bool Feed::retried(Operation operation) {
    for (int attempt = 1;; ++attempt) {
        if (operation()) return true;
        if (attempt == ATTEMPTS) return false;
        processes_.sleep_for(RETRY_PAUSE);
    }
}

void Feed::place_new_files(const std::filesystem::path& staging,
                           const std::filesystem::path& folder) {
    const std::string program_name = environment_.program_file_name(APP_NAME);
    const auto internal_new = folder / "_internal.new";
    const auto program_new = folder / (program_name + ".new");
    const auto version_new = folder / "version.json.new";
    for (const auto& left : {internal_new, program_new, version_new}) {
        if (!files_.remove_all(left)) throw UpdateError("Could not remove " + quoted(left) + ".");
    }
    // Another volume: the rename fails and the folder is copied.
    const auto staged = staging / "_internal";
    if (!files_.rename_path(staged, internal_new) && !files_.copy_folder(staged, internal_new)) {
        throw UpdateError("Could not write " + quoted(internal_new) + ".");
    }
    if (!retried(
            [&] { return files_.copy_file_keeping_times(staging / program_name, program_new); })) {
        throw UpdateError("Could not write " + quoted(program_new) + ".");
    }
    if (files_.is_file(staging / "version.json") &&
        !files_.copy_file_keeping_times(staging / "version.json", version_new)) {
        throw UpdateError("Could not write " + quoted(version_new) + ".");
    }
}

void Feed::complete_swap(const std::filesystem::path& folder) {
    const std::string program_name = environment_.program_file_name(APP_NAME);
    const auto version_new = folder / "version.json.new";
    if (files_.exists(version_new) &&
        !retried([&] { return files_.replace_file(version_new, folder / "version.json"); })) {
        throw UpdateError("Could not replace " + quoted(folder / "version.json") + ".");
    }
    if (!files_.remove_all(folder / JOURNAL)) {
        throw UpdateError("Could not remove " + quoted(folder / JOURNAL) + ".");
    }
    // A program that still holds its old file keeps it until the next update clears it.
    (void)files_.remove_all(folder / "_internal.previous");
    (void)files_.remove_all(folder / (program_name + ".previous"));
}

bool Feed::undo_swap(const std::filesystem::path& folder, bool had_program, bool had_internal) {
    const std::string program_name = environment_.program_file_name(APP_NAME);
    struct Part {
        std::filesystem::path path;
        bool had;
    };
    const Part parts[] = {{folder / "_internal", had_internal},
                          {folder / program_name, had_program}};
    // First every new part back to its ".new" name, which keeps marking the swap as one to
    // undo should this stop half-way; then the old parts back in place.
    for (const Part& part : parts) {
        const auto aside = with_suffix(part.path, ".previous");
        const auto fresh = with_suffix(part.path, ".new");
        if ((files_.exists(aside) || !part.had) && files_.exists(part.path) &&
            !files_.exists(fresh) &&
            !retried([&] { return files_.rename_path(part.path, fresh); })) {
            return false;
        }
    }
    for (const Part& part : parts) {
        const auto aside = with_suffix(part.path, ".previous");
        if (files_.exists(aside) && !files_.exists(part.path) &&
            !retried([&] { return files_.rename_path(aside, part.path); })) {
            return false;
        }
    }
    if (!files_.remove_all(folder / JOURNAL)) return false;
    for (const char* left : {"_internal.new", "version.json.new"}) {
        (void)files_.remove_all(folder / left);
    }
    (void)files_.remove_all(folder / (program_name + ".new"));
    return true;
}

void Feed::swap_in(const std::filesystem::path& folder) {
    const std::string program_name = environment_.program_file_name(APP_NAME);
    const auto internal = folder / "_internal";
    const auto program = folder / program_name;
    const bool had_internal = files_.exists(internal);
    const bool had_program = files_.exists(program);
    // What an earlier, completed update could not remove must go before the journal names
    // these as the old install's.
    for (const auto& stale :
         {with_suffix(internal, ".previous"), with_suffix(program, ".previous")}) {
        if (!retried([&] { return files_.remove_all(stale); })) {
            throw UpdateError("Could not remove " + quoted(stale) + ".");
        }
    }
    const auto journal = folder / JOURNAL;
    const auto journal_tmp = with_suffix(journal, ".tmp");
    const Record entry{{"program", had_program}, {"internal", had_internal}};
    if (!files_.write_file(journal_tmp, entry.dump()) ||
        !files_.replace_file(journal_tmp, journal)) {
        (void)files_.remove_all(journal_tmp);
        throw UpdateError("Could not write " + quoted(journal) + ".");
    }

    bool swapped = false;
    const Cleanup undo([&] {
        if (!swapped) (void)undo_swap(folder, had_program, had_internal);
    });
    auto move = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (!retried([&] { return files_.rename_path(from, to); })) {
            throw UpdateError("Could not move " + quoted(from) + " to " + quoted(to) + ".");
        }
    };
    if (had_internal) move(internal, with_suffix(internal, ".previous"));
    if (had_program) move(program, with_suffix(program, ".previous"));
    move(with_suffix(internal, ".new"), internal);
    move(with_suffix(program, ".new"), program);
    const auto version_new = folder / "version.json.new";
    if (files_.exists(version_new) &&
        !retried([&] { return files_.replace_file(version_new, folder / "version.json"); })) {
        throw UpdateError("Could not replace " + quoted(folder / "version.json") + ".");
    }
    swapped = true;
    complete_swap(folder);
}

bool Feed::finish_interrupted_install(const std::filesystem::path& folder) {
    const auto journal = folder / JOURNAL;
    (void)files_.remove_all(with_suffix(journal, ".tmp"));
    if (!files_.exists(journal)) return true;
    // The journal is written whole by one rename; one that cannot be read names both parts,
    // which is what every install but the first has.
    bool had_program = true;
    bool had_internal = true;
    if (const auto text = files_.read_file(journal)) {
        try {
            const Record entry = parse_json(*text);
            if (entry.is_object()) {
                had_program = entry.value("program", true);
                had_internal = entry.value("internal", true);
            }
        } catch (const std::exception&) {
        }
    }
    const std::string program_name = environment_.program_file_name(APP_NAME);
    const bool new_in_place = !files_.exists(folder / "_internal.new") &&
                              !files_.exists(folder / (program_name + ".new")) &&
                              files_.exists(folder / "_internal") &&
                              files_.exists(folder / program_name);
    if (new_in_place) {
        try {
            complete_swap(folder);
            return true;
        } catch (const UpdateError&) {
            return false;
        }
    }
    return undo_swap(folder, had_program, had_internal);
}

void Feed::apply_zip(const std::filesystem::path& zip_path, const std::filesystem::path& folder) {
    if (!finish_interrupted_install(folder)) {
        throw UpdateError("An earlier update of " + quoted(folder) + " could not be finished.");
    }
    const auto staging = private_temp() / "GlasmereUpdate";
    (void)files_.remove_all(staging);
    const std::string program_name = environment_.program_file_name(APP_NAME);
    bool placed = false;
    const Cleanup remove_temporary([&] {
        (void)files_.remove_all(staging);
        // While a journal is left, the ".new" parts tell the next run which way to go.
        if (!placed && !files_.exists(folder / JOURNAL)) {
            for (const auto& left : {folder / "_internal.new", folder / (program_name + ".new"),
                                     folder / "version.json.new"}) {
                (void)files_.remove_all(left);
            }
        }
    });
    if (!files_.create_folders(staging))
        throw UpdateError("Could not create " + quoted(staging) + ".");
    if (!files_.create_folders(folder))
        throw UpdateError("Could not create " + quoted(folder) + ".");

    // The files are unpacked once into staging and written once more beside the old install.
    ArchiveLimits limits;
    limits.free_bytes = least(files_.free_space(staging), files_.free_space(folder));
    extract_zip(files_, zip_path, staging, limits);
    if (!files_.is_file(staging / program_name) || !files_.is_folder(staging / "_internal")) {
        throw UpdateError("The update did not contain Tintavo.");
    }

    place_new_files(staging, folder);
    close_running_app(folder);
    swap_in(folder);
    placed = true;
}

std::string Feed::prepare_update(const std::filesystem::path& folder, double timeout_seconds,
                                 const Progress& progress, const UpdateSteps& steps) {
    const auto target = folder_or_install(folder);
    (void)finish_interrupted_install(target);
    const std::string base = feed_base(target);
    const auto remote = fetch_manifest(base, read_channel(target), timeout_seconds);
    const Release local = local_release(target);
    if (!remote) return base.empty() ? "current" : "offline";
    if (!is_newer(remote, local)) return "current";

    // Downloaded code runs only when it came over an authenticated channel and matches the
    // checksum the manifest gives.
    const std::string archive = join_url(base, remote->url);
    if (!is_trusted_address(base) || !is_trusted_address(archive)) {
        throw UpdateError("The update feed must use https.");
    }
    const std::string expected = lower_ascii(remote->sha256);
    if (expected.empty()) throw UpdateError("The update has no checksum.");

    const auto destination = private_temp() / "Glasmere-update.zip";
    const Cleanup remove_download([&] { (void)files_.remove_all(destination); });
    if (steps.downloading) steps.downloading(*remote);
    download(archive, destination, progress, remote->size.value_or(DOWNLOAD_LIMIT));
    if (expected != file_sha256(destination)) throw UpdateError("The download did not match.");
    if (steps.installing) steps.installing();
    apply_zip(destination, target);
    return "updated";
}

}  // namespace tintavo::feed
