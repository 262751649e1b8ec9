/*
 * Reads the update feed, downloads and hashes files, and manages the small settings files in the
 * program's folder. A folder argument left empty stands for install_dir. fetch_manifest yields the
 * Manifest that is_newer compares with the Release from local_release, and its url and sha256 are
 * of the kind download and file_sha256 deal in. Failures the user should see are thrown as
 * UpdateError, while a feed that is absent, offline or malformed simply yields no manifest.
 */
#include "feed/feed.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "feed/address.hpp"
#include "feed/cleanup.hpp"
#include "platform/sha256.hpp"
#include "support/record.hpp"
#include "support/utf.hpp"
#include "version/version.hpp"

namespace tintavo::feed {

namespace {

// Bytes asked for in one read. Progress is reported after each read, so this also bounds how far
// it moves at a time.
constexpr std::size_t DOWNLOAD_BLOCK = 131072;
constexpr std::size_t CHECKSUM_BLOCK = 262144;
constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{30};
// How long to wait for a process to disappear after it was ended by force.
constexpr std::chrono::seconds END_WAIT{5};

// Rounds up and never goes below 1 ms, so a tiny, zero or negative timeout does not become 0:
// 0.0015 s gives 2 ms.
std::chrono::milliseconds to_milliseconds(double seconds) {
    return std::chrono::milliseconds(
        static_cast<long long>(std::ceil(std::max(seconds, 0.001) * 1000)));
}

// Unlike the failures that count as offline, one the user must hear of.
class AnswerTooLarge final : public UpdateError {
  public:
    using UpdateError::UpdateError;
};

// The value of key as text; "" when absent or null.
std::string text_at(const Record& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return as_text(*it);
}

// A missing file, malformed JSON and JSON that is no object all give nullopt, so callers need only
// one fallback.
std::optional<Record> read_json_object(const platform::Files& files,
                                       const std::filesystem::path& path) {
    const auto text = files.read_file(path);
    if (!text) return std::nullopt;
    try {
        Record value = parse_json(*text);
        if (value.is_object()) return value;
    } catch (const ValueError&) {
    }
    return std::nullopt;
}

}  // namespace

// An absolute name wins and the base is ignored. Otherwise exactly one slash joins the two:
// "base//" and "/beta.json" give "base/beta.json".
std::string join_url(std::string_view base, std::string_view name) {
    if (is_absolute_address(name)) return std::string(name);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return std::string(base) + "/" + std::string(name);
}

// The platform's own program name decides: a name ending in ".exe" selects the Windows updater.
std::string updater_file_name(const platform::Environment& environment) {
    const std::string program = environment.program_file_name(APP_NAME);
    return program.ends_with(".exe") ? "TintavoUpdate.exe" : "tintavo-update";
}

// Only build numbers are compared, never the version texts, and an equal build is not newer. A
// manifest without a url offers nothing to download and so never counts.
bool is_newer(const std::optional<Manifest>& remote, const Release& local) {
    return remote && !remote->url.empty() && remote->build > local.build;
}

Feed::Feed(platform::Files& files, platform::Processes& processes,
           platform::Environment& environment, platform::Http& http, platform::Windows& windows)
    : files_(files),
      processes_(processes),
      environment_(environment),
      http_(http),
      windows_(windows) {}

std::filesystem::path Feed::install_dir() const {
    const auto local = environment_.environment("LOCALAPPDATA");
    // A variable that is set but empty is treated like a missing one; otherwise the install path
    // would be relative.
    const std::filesystem::path root =
        local && !local->empty() ? path_from_utf8(*local) : environment_.home_folder();
    return root / "Programs" / path_from_utf8(APP_NAME);
}

std::filesystem::path Feed::folder_or_install(const std::filesystem::path& folder) const {
    return folder.empty() ? install_dir() : folder;
}

// Throws when there is no private folder, so the caller never receives an empty path.
std::filesystem::path Feed::private_temp() const {
    const auto folder = files_.private_temp_folder();
    if (folder.empty()) throw UpdateError("There is no private temporary folder for the update.");
    return folder;
}

// Starts from the version and build compiled into the program and lets version.json replace each
// one separately. A file with only a version keeps the compiled build.
Release Feed::local_release(const std::filesystem::path& folder) const {
    const Record record = read_json_object(files_, folder_or_install(folder) / "version.json")
                              .value_or(Record::object());
    Release release{std::string(VERSION), BUILD};
    if (const std::string version = text_at(record, "version"); !version.empty()) {
        release.version = version;
    }
    if (const auto it = record.find("build"); it != record.end()) {
        try {
            // An empty string leaves the compiled build in place, as does a value as_integer
            // rejects.
            if (!(it->is_string() && it->get<std::string>().empty()))
                release.build = as_integer(*it);
        } catch (const ValueError&) {
        }
    }
    return release;
}

// Case and surrounding space do not matter, so " Beta " reads as beta. A missing file or any other
// word means stable.
std::string Feed::read_channel(const std::filesystem::path& folder) const {
    const auto text = files_.read_file(folder_or_install(folder) / "channel.txt");
    return text && lower_ascii(trim_space(*text)) == "beta" ? "beta" : "stable";
}

void Feed::write_channel(const std::filesystem::path& folder, std::string_view channel) {
    const auto target = folder_or_install(folder);
    // Any channel other than exactly "beta" is stored as stable, so the file only ever gets one of
    // the two words.
    if (!files_.create_folders(target) ||
        !files_.write_file(target / "channel.txt", channel == "beta" ? "beta" : "stable")) {
        throw UpdateError("Could not save the update channel in '" + path_to_utf8(target) + "'.");
    }
}

std::string Feed::feed_base(const std::filesystem::path& folder) const {
    const auto text = files_.read_file(folder_or_install(folder) / "feed-url.txt");
    // Without the file the base is empty, which fetch_manifest takes as no feed at all.
    return text ? trim_space(*text) : std::string();
}

// Returns nullopt for an empty base, a failed request, malformed JSON, a reply that is no object
// or a build that is no integer. An answer over MANIFEST_LIMIT is thrown instead, so that it is
// not mistaken for being offline.
std::optional<Manifest> Feed::fetch_manifest(std::string_view base, std::string_view channel,
                                             double timeout_seconds) {
    if (base.empty()) return std::nullopt;
    const std::string address = join_url(base, channel == "beta" ? "beta.json" : "stable.json");
    const AnswerTooLarge too_large("The update feed's answer is too large.");
    std::string body;
    try {
        auto response = open_address(http_, address, to_milliseconds(timeout_seconds));
        // Refuses early when the announced length is too big. A missing length counts as 0 and
        // passes, so the loop below has to check the real bytes too.
        if (response->content_length().value_or(0) > MANIFEST_LIMIT) throw too_large;
        std::vector<char> buffer(65536);
        while (const std::size_t n = response->read(buffer.data(), buffer.size())) {
            // The body never exceeds the limit, so the subtraction cannot wrap. With 10 bytes of
            // room left, a block of 10 fits and one of 11 is refused before it is appended.
            if (n > MANIFEST_LIMIT - body.size()) throw too_large;
            body.append(buffer.data(), n);
        }
    } catch (const AnswerTooLarge&) {
        // This handler has to stand before the general one, which would otherwise turn the
        // oversized answer into nullopt.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;  // unreachable, refused or unreadable: all count as offline
    }
    Record record;
    try {
        record = parse_json(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!record.is_object()) return std::nullopt;
    Manifest manifest;
    // An absent, null or empty build keeps the Manifest's default, but one that is present and
    // unreadable rejects the whole manifest.
    if (const auto it = record.find("build");
        it != record.end() && !it->is_null() &&
        !(it->is_string() && it->get<std::string>().empty())) {
        try {
            manifest.build = as_integer(*it);
        } catch (const ValueError&) {
            return std::nullopt;
        }
    }
    manifest.version = text_at(record, "version");
    manifest.url = text_at(record, "url");
    manifest.sha256 = text_at(record, "sha256");
    manifest.notes = text_at(record, "notes");
    // A size that is no whole positive number says nothing; the limit holds either way.
    if (const auto it = record.find("size"); it != record.end() && it->is_number_integer()) {
        if (const auto size = it->get<long long>(); size > 0) {
            manifest.size = static_cast<std::uint64_t>(size);
        }
    }
    return manifest;
}

// Hashes block by block, so memory use does not grow with the file, and returns the digest in
// lower-case hex.
std::string Feed::file_sha256(const std::filesystem::path& path) const {
    const auto in = files_.open_reader(path);
    if (!in) throw UpdateError("Could not read '" + path_to_utf8(path) + "'.");
    auto hash = platform::make_sha256();
    std::vector<char> block(CHECKSUM_BLOCK);
    while (const std::size_t n = in->read(block.data(), block.size())) {
        hash->update(std::string_view(block.data(), n));
    }
    // A read of 0 ends the loop on failure as well as at the end. Without this test, a file read
    // only in part would still get a digest.
    if (in->failed()) throw UpdateError("Could not read '" + path_to_utf8(path) + "'.");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : hash->finish()) {
        // High half first: byte 175 is 10 * 16 + 15 and becomes "af".
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

// Replaces whatever is at dest and leaves a file there only when the whole answer was written and
// finished. On any error the partial file is removed and the exception goes on to the caller.
void Feed::download(std::string_view url, const std::filesystem::path& dest,
                    const Progress& progress, std::uint64_t limit) {
    // A caller can lower the limit but not raise it above DOWNLOAD_LIMIT.
    limit = std::min(limit, DOWNLOAD_LIMIT);
    if (dest.has_parent_path() && !files_.create_folders(dest.parent_path())) {
        throw UpdateError("Could not create '" + path_to_utf8(dest.parent_path()) + "'.");
    }
    const UpdateError too_large("The update download is larger than " + std::to_string(limit) +
                                " bytes.");
    const UpdateError unwritable("Could not write '" + path_to_utf8(dest) + "'.");
    (void)files_.remove_all(dest);
    bool kept = false;
    // Declared outside the try block, so the writer inside it is destroyed before the partial file
    // is removed. An open file may refuse removal on Windows.
    const Cleanup remove_partial([&] {
        if (!kept) (void)files_.remove_all(dest);
    });
    try {
        auto response = open_address(http_, url, DOWNLOAD_TIMEOUT);
        const std::uint64_t total = response->content_length().value_or(0);
        // Stops before a file is created when the announced length is already too big; a length of
        // 0 here may also mean that none was announced.
        if (total > limit) throw too_large;
        auto out = files_.create_writer(dest, 0600);
        if (!out) throw unwritable;
        std::vector<char> block(DOWNLOAD_BLOCK);
        std::uint64_t received = 0;
        while (const std::size_t n = response->read(block.data(), block.size())) {
            // Reading stops here: an answer that never ends is never written past the limit.
            if (n > limit - received) throw too_large;
            if (!out->write(std::string_view(block.data(), n))) throw unwritable;
            received += n;
            // With 131072 of 524288 bytes received this reports 0.25. Without an announced length
            // there is no fraction, so it reports 0 each time and avoids dividing by zero.
            if (progress) progress(total > 0 ? static_cast<double>(received) / total : 0.0);
        }
        if (!out->finish()) throw unwritable;
        // Set only after finish succeeds, since a failure there also makes the file unusable; from
        // here on the clean-up leaves it alone.
        kept = true;
    } catch (const platform::HttpError& e) {
        // Network failures change type here, so callers of download meet them as UpdateError like
        // the other failures.
        throw UpdateError(e.what());
    }
}

// Processes are dealt with one after another, so each may take up to wait plus END_WAIT. One that
// ends within wait is never terminated.
void Feed::close_running_app(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
    const auto target = folder_or_install(folder);
    const auto program = target / environment_.program_file_name(APP_NAME);
    // The closing handler restores the display, saves and stops its engine: it gets its time,
    // and only a program that has not ended by then is ended by force.
    for (const auto& process : windows_.request_close(platform::PANEL_WINDOW, program)) {
        if (process->wait_for_exit(wait)) continue;
        process->terminate();
        // A program file stays held until the system has ended its process.
        (void)process->wait_for_exit(END_WAIT);
    }
}

}  // namespace tintavo::feed
