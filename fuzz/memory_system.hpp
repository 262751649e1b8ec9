// Systems for the fuzz targets: the real one with its files held in memory, and fixed
// environment, so a target runs the readers on its input without touching the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/forwarding_seams.hpp"
#include "fakes/forwarding_windows.hpp"
#include "platform/http.hpp"

namespace tintavo::fuzzing {

// One object stands in for several seams at once, which is why the targets pass it repeatedly to
// one constructor. Stores built on the same object see the same files, so a second store can check
// what the first one saved.
class MemorySystem : public testing::ForwardingSeams {
  public:
    // Keyed by the exact path, with no entries for folders. Public so that a target can plant its
    // input and look at what is left afterwards.
    std::map<std::filesystem::path, std::string> files;

    // state_load_fuzz plants state.json below this folder, so the two paths must change together.
    // Other names read as unset.
    std::optional<std::string> environment(std::string_view name) const override {
        if (name == "APPDATA" || name == "LOCALAPPDATA") return std::string("/fuzz/appdata");
        return std::nullopt;
    }
    std::filesystem::path home_folder() const override { return "/fuzz/home"; }
    unsigned long process_id() const override { return 4242; }
    // Nothing to create: a write needs no parent entry.
    bool create_folders(const std::filesystem::path&) override { return true; }
    bool is_file(const std::filesystem::path& path) const override { return files.contains(path); }
    bool exists(const std::filesystem::path& path) const override { return files.contains(path); }
    // A missing file gives nullopt, an empty one an empty string.
    std::optional<std::string> read_file(const std::filesystem::path& path) const override {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    bool write_file(const std::filesystem::path& path, std::string_view bytes) override {
        files[path] = std::string(bytes);
        return true;
    }
    bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        const auto it = files.find(from);
        if (it == files.end()) return false;
        // Overwrites an existing target. Inserting into a std::map leaves iterators valid, so `it`
        // still points at the source.
        files[to] = std::move(it->second);
        files.erase(from);
        return true;
    }
    bool copy_file_keeping_times(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        const auto it = files.find(from);
        if (it == files.end()) return false;
        files[to] = it->second;
        return true;
    }
    bool remove_all(const std::filesystem::path& path) override {
        files.erase(path);
        return true;
    }
    // Unlike replace_file, this refuses a target that already exists and leaves both files as they
    // were.
    bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) override {
        const auto it = files.find(from);
        if (it == files.end() || files.contains(to)) return false;
        files[to] = std::move(it->second);
        files.erase(it);
        return true;
    }
    bool append_file(const std::filesystem::path& path, std::string_view bytes) override {
        // operator[] makes an empty entry first, so appending to a missing file creates it.
        files[path] += bytes;
        return true;
    }
    std::vector<std::filesystem::path> folder_entries(
        const std::filesystem::path& folder) const override {
        std::vector<std::filesystem::path> names;
        // Only files directly in the folder are listed, in path order: for /fuzz, the file
        // /fuzz/a/b.json adds neither itself nor its folder a.
        for (const auto& [path, bytes] : files)
            if (path.parent_path() == folder) names.push_back(path.filename());
        return names;
    }
    bool process_running(unsigned long) const override { return false; }
    // Returns at once, so waits cost the fuzzer no time.
    void sleep_for(std::chrono::microseconds) override {}
};

// Windows with no running copy of the program to close.
class NoProgramWindows final : public testing::ForwardingWindows {
  public:
    std::vector<std::unique_ptr<platform::RunningProcess>> request_close(
        const platform::WindowName&, const std::filesystem::path&) override {
        return {};
    }
};

// An HTTP client whose every answer is status 200 with the given body.
class CannedHttp final : public platform::Http {
  public:
    // Keeps a view, not a copy: the bytes must outlive the client and its responses.
    explicit CannedHttp(std::string_view body) : body_(body) {}

    std::unique_ptr<platform::HttpResponse> get(const platform::HttpRequest&) override {
        // Each request starts again at the whole body, so both channels in manifest_fuzz read the
        // same bytes.
        return std::make_unique<Response>(body_);
    }

  private:
    class Response final : public platform::HttpResponse {
      public:
        explicit Response(std::string_view body) : body_(body) {}
        int status() const override { return 200; }
        // Counts the bytes still unread, which is the full length until the first read.
        std::optional<std::uint64_t> content_length() const override { return body_.size(); }
        // Hands out at most `size` bytes and drops them from the view; 0 marks the end. A 10-byte
        // body read through a 4-byte buffer gives 4, 4, 2, then 0.
        std::size_t read(char* buffer, std::size_t size) override {
            const std::size_t n = body_.copy(buffer, size);
            body_.remove_prefix(n);
            return n;
        }

      private:
        std::string_view body_;
    };

    std::string_view body_;
};

// Stops the fuzzer with a message when a property of the code under test does not hold.
[[noreturn]] void violated(std::string_view what);

inline void check(bool holds, std::string_view what) {
    if (!holds) violated(what);
}

}  // namespace tintavo::fuzzing
