// The release feed: which build is installed, which channel the user follows, and the
// updater that brings a newer build of that channel into the install folder.
//
// The install folder holds the program (Tintavo.exe, or tintavo on POSIX), its resource folder
// _internal, and version.json, channel.txt and feed-url.txt. The feed base names a folder with
// stable.json and beta.json: {"build", "version", "url", "sha256"}.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/processes.hpp"
#include "platform/windows.hpp"
#include "support/error.hpp"

namespace tintavo::feed {

// A failure of the update the user should read.
class UpdateError : public Error {
  public:
    using Error::Error;
};

struct Release {
    std::string version;
    long long build = 0;
};

struct Manifest {
    long long build = 0;
    std::string version;
    std::string url;                    // as given: absolute, or relative to the feed base
    std::string sha256;                 // "" when the manifest gives none
    std::optional<std::uint64_t> size;  // the archive's size in bytes, when given
    std::string notes;                  // what the build brings, as plain text; "" when none
};

// The stages of an update as the updater passes them, for a view of its progress: a newer
// build was found and its download begins, then the download is done and the swap begins.
struct UpdateSteps {
    std::function<void(const Manifest&)> downloading;
    std::function<void()> installing;
};

// Receives the fraction of the archive downloaded so far (0 when its size is not announced).
using Progress = std::function<void(double)>;

// `name` unchanged when it is an absolute address (https:, http:, file:, any letter case),
// else the base without trailing slashes, "/", and the name without leading slashes.
[[nodiscard]] std::string join_url(std::string_view base, std::string_view name);
// True when the remote manifest names an archive of a higher build than the local one.
[[nodiscard]] bool is_newer(const std::optional<Manifest>& remote, const Release& local);
// The updater's file name beside the program: TintavoUpdate.exe where programs end in .exe,
// tintavo-update elsewhere.
[[nodiscard]] std::string updater_file_name(const platform::Environment& environment);
// Whether code may come from the address: https: or file:, in any letter case.
[[nodiscard]] bool is_trusted_address(std::string_view address);

class Feed {
  public:
    // `windows` asks a running copy of the program to close before its files are replaced.
    Feed(platform::Files& files, platform::Processes& processes, platform::Environment& environment,
         platform::Http& http, platform::Windows& windows);

    // LOCALAPPDATA (else the home folder) / Programs / Tintavo.
    [[nodiscard]] std::filesystem::path install_dir() const;

    // Every `folder` below defaults to the install folder when empty.
    [[nodiscard]] Release local_release(const std::filesystem::path& folder = {}) const;
    [[nodiscard]] std::string read_channel(const std::filesystem::path& folder = {}) const;
    // Writes "beta" for "beta", else "stable". Throws UpdateError.
    void write_channel(const std::filesystem::path& folder, std::string_view channel);
    [[nodiscard]] std::string feed_base(const std::filesystem::path& folder = {}) const;

    // The channel's manifest, or nothing when there is no base or it cannot be fetched or read.
    // Throws UpdateError for an answer above 1 MiB.
    [[nodiscard]] std::optional<Manifest> fetch_manifest(std::string_view base,
                                                         std::string_view channel,
                                                         double timeout_seconds = 4);
    // Lower-case hexadecimal SHA-256 of the file. Throws UpdateError.
    [[nodiscard]] std::string file_sha256(const std::filesystem::path& path) const;
    // Streams the address into `dest` in 128 KiB blocks, refusing more than `limit` bytes
    // (512 MiB at most) before and while reading; nothing is left at `dest` on failure.
    // Throws UpdateError.
    void download(std::string_view url, const std::filesystem::path& dest,
                  const Progress& progress = {}, std::uint64_t limit = DOWNLOAD_LIMIT);
    // Asks the running program of `folder` to close, waits up to `wait` for each of its
    // processes to end, and force-ends only what is still running then.
    void close_running_app(const std::filesystem::path& folder,
                           std::chrono::milliseconds wait = CLOSE_WAIT);
    // Unpacks the archive into staging (refusing it whole when it is too large or holds a
    // link), writes the new program and resource folder beside the old ones, closes the
    // running program, and swaps them in under a journal, version.json last; any failure puts
    // the old program and resource folder back. Staging is removed in every case. Throws
    // UpdateError.
    void apply_zip(const std::filesystem::path& zip_path, const std::filesystem::path& folder);
    // Completes or undoes an install that an earlier run left half done (its journal is still
    // in the folder): completed when every new part is in place, else undone. False when the
    // folder is still half done (the journal stays for the next run).
    bool finish_interrupted_install(const std::filesystem::path& folder);
    // "updated", "current" or "offline". Throws UpdateError.
    [[nodiscard]] std::string prepare_update(const std::filesystem::path& folder = {},
                                             double timeout_seconds = 4,
                                             const Progress& progress = {},
                                             const UpdateSteps& steps = {});

    static constexpr std::uint64_t MANIFEST_LIMIT = std::uint64_t{1} << 20;
    static constexpr std::uint64_t DOWNLOAD_LIMIT = std::uint64_t{512} << 20;
    static constexpr std::chrono::milliseconds CLOSE_WAIT{10000};

  private:
    [[nodiscard]] std::filesystem::path folder_or_install(const std::filesystem::path& f) const;
    [[nodiscard]] std::filesystem::path private_temp() const;
    // Runs the file operation up to five times, 200 ms apart: a program that is still ending
    // holds its files for a moment (a sharing violation on Windows).
    template <typename Operation>
    bool retried(Operation operation);
    void place_new_files(const std::filesystem::path& staging, const std::filesystem::path& folder);
    void swap_in(const std::filesystem::path& folder);
    bool undo_swap(const std::filesystem::path& folder, bool had_program, bool had_internal);
    void complete_swap(const std::filesystem::path& folder);

    platform::Files& files_;
    platform::Processes& processes_;
    platform::Environment& environment_;
    platform::Http& http_;
    platform::Windows& windows_;
};

}  // namespace tintavo::feed
