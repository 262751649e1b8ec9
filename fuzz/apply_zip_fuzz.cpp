// An update archive of any bytes: apply_zip unpacks it into staging or throws UpdateError,
// and no member ever lands outside staging. The target checks that itself, on the disk,
// right after the archive is unpacked: everything below staging is a plain file or folder
// that resolves inside it, nothing new appeared anywhere else in the sandbox, and no member
// name read literally (absolute, or joined to staging) names a file that is new or changed.
#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "feed/feed.hpp"
#include "memory_system.hpp"
#include "support/utf.hpp"

using namespace tintavo;
namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// The names the archive's central directory gives, as stored.
std::vector<std::string> member_names(const fs::path& zip) {
    std::vector<std::string> names;
    unzFile archive = unzOpen64(zip.c_str());
    if (archive == nullptr) return names;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK && names.size() < 4096;
         status = unzGoToNextFile(archive)) {
        unz_file_info64 info{};
        std::vector<char> name(65536);
        if (unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()),
                                    nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        names.emplace_back(name.data(), info.size_filename);
    }
    unzClose(archive);
    return names;
}

// Where a member would land if its name were taken as it stands.
std::vector<fs::path> literal_targets(const std::vector<std::string>& names,
                                      const fs::path& staging) {
    std::vector<fs::path> out;
    for (std::string name : names) {
        if (name.find('\0') != std::string::npos) continue;
        for (char& c : name)
            if (c == '\\') c = '/';
        const fs::path as_given(name);
        if (as_given.is_absolute()) out.push_back(as_given.lexically_normal());
        out.push_back((staging / as_given).lexically_normal());
    }
    return out;
}

// A plain file's size and time of change; nothing for anything else.
using Stamp = std::optional<std::pair<std::uintmax_t, fs::file_time_type>>;
Stamp stamp(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    const auto time = fs::last_write_time(path, ec);
    return std::make_pair(size, time);
}

class Sandbox final : public testing::ForwardingSystem {
  public:
    Sandbox() {
        std::random_device device;
        root_ = fs::temp_directory_path() /
                ("tintavo-fuzz-zip-" + std::to_string(device()) + std::to_string(device()));
        // Deep enough that a name climbing out of staging lands in the sandbox.
        deep_ = root_ / "a" / "b" / "c" / "d";
        fs::create_directories(deep_ / "private");
        std::ofstream(root_ / "sentinel.txt") << "untouched";
        staging_ = deep_ / "private" / "GlasmereUpdate";
    }
    ~Sandbox() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    [[nodiscard]] fs::path zip() const { return root_ / "update.zip"; }
    [[nodiscard]] fs::path install() const { return deep_ / "install"; }

    void run(std::string_view bytes) {
        std::error_code ec;
        fs::remove_all(install(), ec);
        std::ofstream(zip(), std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        literal_ = literal_targets(member_names(zip()), staging_);
        existed_.clear();
        for (const auto& target : literal_)
            if (fs::exists(fs::symlink_status(target, ec))) existed_[target] = stamp(target);
        checked_ = false;

        feed::Feed feed(*this, http_);
        try {
            feed.apply_zip(zip(), install());
        } catch (const feed::UpdateError&) {
        }
        if (!checked_) check_unpacked();  // the archive failed while it was being unpacked
        check_sandbox(false);
    }

    // The real file calls; only the temporary folder and the processes are the sandbox's.
    fs::path private_temp_folder() override { return deep_ / "private"; }
    bool request_close(const platform::WindowName&, const fs::path&) override { return false; }
    void end_processes(const fs::path&) override {}
    void sleep_for(std::chrono::microseconds) override {}
    // The first question after unpacking is whether staging holds the program.
    bool is_file(const fs::path& p) const override {
        if (!checked_ && p.parent_path() == staging_) {
            checked_ = true;
            check_unpacked();
        }
        return testing::ForwardingSystem::is_file(p);
    }

  private:
    void check_unpacked() const {
        std::error_code ec;
        const fs::path base = fs::canonical(staging_, ec);
        if (!ec) {
            for (auto it = fs::recursive_directory_iterator(staging_); it != fs::end(it); ++it) {
                const auto status = it->symlink_status();
                fuzzing::check(fs::is_regular_file(status) || fs::is_directory(status),
                               "staging holds only plain files and folders");
                fuzzing::check(inside(fs::weakly_canonical(it->path()), base),
                               "every unpacked path resolves inside staging");
            }
        }
        for (const auto& target : literal_) {
            if (inside(target, staging_)) continue;
            const auto before = existed_.find(target);
            if (before == existed_.end()) {
                fuzzing::check(!fs::exists(fs::symlink_status(target, ec)),
                               "no member lands outside staging");
            } else {
                fuzzing::check(stamp(target) == before->second,
                               "no member overwrites a file outside staging");
            }
        }
        check_sandbox(true);
    }

    // Nothing in the sandbox but its own folders, the archive, staging and the install folder.
    void check_sandbox(bool unpacking) const {
        std::string sentinel;
        std::ifstream(root_ / "sentinel.txt") >> sentinel;
        fuzzing::check(sentinel == "untouched", "a file outside staging is left alone");
        const std::set<fs::path> fixed = {
            root_ / "sentinel.txt",  zip(), root_ / "a",      root_ / "a" / "b",
            root_ / "a" / "b" / "c", deep_, deep_ / "private"};
        for (auto it = fs::recursive_directory_iterator(root_); it != fs::end(it); ++it) {
            const fs::path& path = it->path();
            if (fixed.contains(path) || inside(path, staging_) || path == staging_) continue;
            fuzzing::check(!unpacking && (path == install() || inside(path, install())),
                           "nothing appears outside staging and the install folder");
        }
    }

    fs::path root_;
    fs::path deep_;
    fs::path staging_;
    fuzzing::CannedHttp http_{""};
    std::vector<fs::path> literal_;
    std::map<fs::path, Stamp> existed_;
    mutable bool checked_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Sandbox sandbox;
    sandbox.run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
