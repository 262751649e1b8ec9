// An update archive of any bytes: apply_zip unpacks it into staging and installs it, or throws
// UpdateError, on files held in memory. Every file or folder the updater makes lies inside
// staging while the archive is unpacked, and inside staging or the install folder after; no
// link is ever made; when the archive is refused the install is unchanged; and nothing of
// staging, the download or the swap is left behind either way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "feed/feed.hpp"
#include "memory_system.hpp"

using namespace tintavo;
namespace fs = std::filesystem;

namespace {

// The path in one spelling: no "." or ".." parts, no trailing separator.
fs::path norm(const fs::path& path) {
    const std::string& text = path.native();
    // Looks for the spellings that normalising would change: doubled separators, dot parts in the
    // middle, and a separator or dot part at the end.
    const bool plain = text.find("//") == std::string::npos &&
                       text.find("/./") == std::string::npos &&
                       text.find("/../") == std::string::npos && !text.ends_with("/") &&
                       !text.ends_with("/.") && !text.ends_with("/..");
    if (plain) return path;  // most paths are already plain: spare the allocations
    fs::path out = path.lexically_normal();
    // lexically_normal keeps a trailing separator, which shows as an empty file name:
    // "/fuzz/temp/" becomes "/fuzz/temp" here. The second condition leaves the bare root "/"
    // whole.
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

// Both in one spelling, so a prefix of the text is a prefix of the path.
bool below(const std::string& path, const std::string& folder) {
    // The character after the prefix must be a separator, or "/fuzz/temp2" would pass as lying
    // below "/fuzz/temp". A folder is not below itself. The root already ends in its separator, so
    // it needs no further one.
    return path.size() > folder.size() && path.starts_with(folder) &&
           (folder.ends_with('/') || path[folder.size()] == '/');
}

bool inside(const fs::path& path, const fs::path& folder) {
    return below(norm(path).native(), norm(folder).native());
}

bool at_or_inside(const fs::path& path, const fs::path& folder) {
    const fs::path p = norm(path);
    const fs::path f = norm(folder);
    return p == f || below(p.native(), f.native());
}

// Reads from its own copy of the bytes, so a file changed or removed after open_reader does not
// disturb a reader in use.
class MemoryReader final : public platform::FileReader {
  public:
    explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(char* buffer, std::size_t size) override {
        // Testing the position first keeps the unsigned subtraction from wrapping. Near the end
        // the read is short, and at the end it returns 0.
        const std::size_t n =
            position_ >= bytes_.size() ? 0 : std::min<std::size_t>(size, bytes_.size() - position_);
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    bool seek(std::uint64_t offset) override {
        // Seeking exactly to the end is allowed and makes the next read return 0; a refused seek
        // leaves the position where it was.
        if (offset > bytes_.size()) return false;
        position_ = offset;
        return true;
    }
    std::uint64_t size() const override { return bytes_.size(); }
    std::uint64_t position() const override { return position_; }
    bool failed() const override { return false; }

  private:
    std::string bytes_;
    std::uint64_t position_ = 0;
};

// Files and folders in memory, watched as the updater makes them.
class MemoryFiles final : public fuzzing::MemorySystem {
  public:
    const fs::path root{"/fuzz"};
    const fs::path temp = root / "temp";
    const fs::path staging = temp / "GlasmereUpdate";
    const fs::path install = root / "Programs" / "Tintavo";
    const fs::path zip = root / "update.zip";
    std::set<fs::path> folders;
    mutable bool unpacking = false;

    // Rebuilds the whole state, since the object outlives a single input and a result must not
    // depend on the input before it. The install starts as a small earlier version whose contents
    // can be compared afterwards.
    void reset(std::string_view archive) {
        files.clear();
        folders = {root, temp, root / "Programs", install, install / "_internal"};
        const std::string program = program_file_name("Tintavo");
        files[norm(install / program)] = "old program";
        files[norm(install / "_internal" / "page.html")] = "old page";
        files[norm(install / "version.json")] = R"({"build": 7})";
        files[norm(zip)] = std::string(archive);
        unpacking = true;
    }

    fs::path private_temp_folder() override { return temp; }
    std::optional<std::uint64_t> free_space(const fs::path&) const override {
        // Reports 4 GiB free whatever is already stored.
        return std::uint64_t{1} << 32;
    }

    bool create_folders(const fs::path& folder) override {
        made(folder);
        // Walks from the leaf up to the root, so missing parents are added too: "/fuzz/temp/a/b"
        // also records "/fuzz/temp/a". A file met on the way makes the call fail.
        for (fs::path f = norm(folder); f != f.root_path(); f = f.parent_path()) {
            if (files.contains(f)) return false;
            folders.insert(f);
        }
        return true;
    }
    bool is_folder(const fs::path& path) const override { return folders.contains(norm(path)); }
    bool is_file(const fs::path& path) const override {
        // The first question after unpacking is whether staging holds the program.
        if (path.parent_path() == staging) unpacking = false;
        return files.contains(norm(path));
    }
    bool exists(const fs::path& path) const override { return is_file(path) || is_folder(path); }
    std::optional<std::string> read_file(const fs::path& path) const override {
        const auto it = files.find(norm(path));
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    bool write_file(const fs::path& path, std::string_view bytes) override {
        // Checked before the refusals below, so even an attempt that would fail is caught when it
        // aims at a forbidden place.
        made(path);
        const fs::path p = norm(path);
        // As on a real disk, a file cannot take a folder's path and its parent must exist; an
        // existing file is overwritten.
        if (folders.contains(p) || !folders.contains(p.parent_path())) return false;
        files[p] = std::string(bytes);
        return true;
    }
    bool copy_file_keeping_times(const fs::path& from, const fs::path& to) override {
        const auto bytes = read_file(from);
        // Files in memory carry no times, so copying the bytes is all there is to do.
        return bytes && write_file(to, *bytes);
    }
    bool replace_file(const fs::path& from, const fs::path& to) override {
        const auto bytes = read_file(from);
        if (!bytes || folders.contains(norm(to))) return false;
        made(to);
        files[norm(to)] = *bytes;
        files.erase(norm(from));
        return true;
    }
    bool rename_path(const fs::path& from_path, const fs::path& to_path) override {
        const fs::path from = norm(from_path);
        const fs::path to = norm(to_path);
        // The target must be free and its parent present. move_below relies on the free target,
        // because its merges do not overwrite existing keys.
        if (exists(to) || !folders.contains(to.parent_path())) return false;
        made(to);
        if (const auto it = files.find(from); it != files.end()) {
            files[to] = it->second;
            files.erase(from);
            return true;
        }
        if (!folders.contains(from)) return false;
        move_below(from, to, true);
        return true;
    }
    bool copy_folder(const fs::path& from_path, const fs::path& to_path) override {
        const fs::path from = norm(from_path);
        const fs::path to = norm(to_path);
        if (!folders.contains(from) || exists(to)) return false;
        made(to);
        move_below(from, to, false);
        return true;
    }
    // Erases the path itself and whatever lies below it, in both containers. A path that matches
    // nothing still counts as success.
    bool remove_all(const fs::path& path) override {
        // Keys are kept in one spelling: only the argument needs it.
        const std::string p = norm(path).native();
        auto gone = [&](const fs::path& f) { return f.native() == p || below(f.native(), p); };
        std::erase_if(files, [&](const auto& f) { return gone(f.first); });
        std::erase_if(folders, gone);
        return true;
    }
    std::unique_ptr<platform::FileReader> open_reader(const fs::path& path) const override {
        const auto bytes = read_file(path);
        if (!bytes) return nullptr;
        return std::make_unique<MemoryReader>(*bytes);
    }
    std::unique_ptr<platform::FileWriter> create_writer(const fs::path& path, unsigned) override {
        made(path);
        const fs::path p = norm(path);
        // An existing path is refused rather than truncated.
        if (exists(p) || !folders.contains(p.parent_path())) return nullptr;
        // The entry exists, empty, from this point on. The writer keeps a reference to its value,
        // which a map leaves valid while other entries come and go, but this entry must not be
        // erased while the writer is in use.
        return std::make_unique<Writer>(files[p]);
    }

  private:
    class Writer final : public platform::FileWriter {
      public:
        explicit Writer(std::string& file) : file_(file) {}
        bool write(std::string_view bytes) override {
            file_.append(bytes);
            return true;
        }
        // Nothing to flush: write appends straight to the stored file.
        bool finish() override { return true; }

      private:
        std::string& file_;
    };

    // The install folder itself passes at any time, but paths within it pass only once unpacking
    // is cleared. Staging and what lies below it are accepted throughout.
    void made(const fs::path& path) const {
        fuzzing::check(at_or_inside(path, staging) || norm(path) == install ||
                           (!unpacking && inside(path, install)),
                       "every file the update makes lies inside staging, then the install");
    }
    // Shared by rename_path and copy_folder, which differ only in whether the source is removed.
    void move_below(const fs::path& from, const fs::path& to, bool remove) {
        // Collected apart first, so that the loops do not walk over entries they have just added.
        std::map<fs::path, std::string> moved_files;
        std::set<fs::path> moved_folders;
        const std::string& prefix = from.native();
        auto moved = [&](const fs::path& p) {
            // Swaps the prefix and keeps the rest: moving "/fuzz/a" to "/fuzz/b" turns "/fuzz/a/x"
            // into "/fuzz/b/x". The folder itself has an empty rest and becomes the target.
            return fs::path(to.native() + p.native().substr(prefix.size()));
        };
        for (const auto& [path, bytes] : files) {
            if (below(path.native(), prefix)) moved_files[moved(path)] = bytes;
        }
        for (const auto& folder : folders) {
            if (folder == from || below(folder.native(), prefix))
                moved_folders.insert(moved(folder));
        }
        if (remove) remove_all(from);
        files.merge(moved_files);
        folders.merge(moved_folders);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFiles system;
    static fuzzing::CannedHttp http{""};
    system.reset(std::string_view(reinterpret_cast<const char*>(data), size));
    // Taken after reset, so it holds the old install and the archive itself.
    const auto before = system.files;
    bool installed = false;
    static fuzzing::NoProgramWindows windows;
    // The same object fills three roles, so what is written through one is seen through the
    // others.
    feed::Feed feed(system, system, system, http, windows);
    try {
        feed.apply_zip(system.zip, system.install);
        // Reached only when apply_zip returns. UpdateError is the one accepted refusal; another
        // exception escapes and ends the fuzz run as a crash.
        installed = true;
    } catch (const feed::UpdateError&) {
    }
    if (!installed) {
        fuzzing::check(system.files == before, "a refused archive leaves every file unchanged");
    }
    for (const auto& [path, bytes] : system.files) {
        // The archive may stay, since the harness put it there; other files must belong to the
        // install, whether the update was refused or installed.
        fuzzing::check(path == system.zip || inside(path, system.install),
                       "nothing is left outside the install folder");
        fuzzing::check(!inside(path, system.staging), "staging is removed");
    }
    for (const char* left : {"update-journal.json", "_internal.new", "_internal.previous"}) {
        // exists covers files and folders alike, so the journal and both folder names go through
        // one check.
        fuzzing::check(!system.exists(system.install / left), "no part of the swap is left");
    }
    return 0;
}
