// Applying an update: the archive unpacked into staging, then swapped into the install folder
// through three states (old files; old _internal moved aside to _internal.previous while the
// new files move in; new files), with the old _internal put back when the swap fails.
#include "feed/address.hpp"
#include "feed/feed.hpp"
#include "feed/zip_archive.hpp"
#include "support/utf.hpp"
#include "version/version.hpp"

namespace tintavo::feed {

namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path_to_utf8(path) + "'"; }

bool is_trusted_address(std::string_view address) {
    return starts_with_nocase(address, "https:") || starts_with_nocase(address, "file:");
}

}  // namespace

void Feed::apply_zip(const std::filesystem::path& zip_path, const std::filesystem::path& folder) {
    const auto staging = private_temp() / "GlasmereUpdate";
    system_.remove_all(staging);
    if (!system_.create_folders(staging))
        throw UpdateError("Could not create " + quoted(staging) + ".");
    extract_zip(zip_path, staging);

    const std::string program_name = system_.program_file_name(APP_NAME);
    if (!system_.is_file(staging / program_name) || !system_.is_folder(staging / "_internal")) {
        throw UpdateError("The update did not contain Tintavo.");
    }

    _close_running_app(folder);
    if (!system_.create_folders(folder))
        throw UpdateError("Could not create " + quoted(folder) + ".");

    const auto internal = folder / "_internal";
    const auto previous = folder / "_internal.previous";
    if (system_.exists(previous)) system_.remove_all(previous);
    if (system_.exists(internal) && !system_.rename_path(internal, previous)) {
        throw UpdateError("Could not move " + quoted(internal) + " aside.");
    }

    try {
        const auto staged = staging / "_internal";
        if (!system_.rename_path(staged, internal)) {
            // Another volume: copy, and leave no half-copied folder that would stop the
            // roll-back below.
            if (!system_.copy_folder(staged, internal)) {
                system_.remove_all(internal);
                throw UpdateError("Could not move the new " + quoted(internal) + " into place.");
            }
            system_.remove_all(staged);
        }
        const auto program = folder / program_name;
        if (!system_.copy_file_keeping_times(staging / program_name, program)) {
            throw UpdateError("Could not replace " + quoted(program) + ".");
        }
        if (system_.is_file(staging / "version.json") &&
            !system_.copy_file_keeping_times(staging / "version.json", folder / "version.json")) {
            throw UpdateError("Could not replace " + quoted(folder / "version.json") + ".");
        }
    } catch (...) {
        if (system_.exists(previous) && !system_.exists(internal)) {
            (void)system_.rename_path(previous, internal);
        }
        throw;
    }
    system_.remove_all(previous);
    system_.remove_all(staging);
}

std::string Feed::prepare_update(const std::filesystem::path& folder, double timeout_seconds,
                                 const Progress& progress) {
    const auto target = folder_or_install(folder);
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
    download(archive, destination, progress);
    if (expected != file_sha256(destination)) throw UpdateError("The download did not match.");
    apply_zip(destination, target);
    system_.remove_all(destination);
    return "updated";
}

}  // namespace tintavo::feed
