// The seams of the store tests in one object: the real file calls, with the environment and home
// folder overridden, file replacement failing on demand, and a hook where a save prepares its
// folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fakes/forwarding_seams.hpp"

namespace tintavo::testing {

using TempFolder = ScratchFolder;

class TestSystem final : public ForwardingSeams {
  public:
    explicit TestSystem(std::filesystem::path home) : home_(std::move(home)) {}

    std::map<std::string, std::string> env;  // overrides; "" is an empty value
    std::filesystem::path executable;        // replaces the real one when not empty
    std::atomic<bool> another_copy{false};   // another process holds the single-instance lock
    std::atomic<int> failing_replaces{0};    // the next N replacements fail
    std::atomic<int> replace_calls{0};
    std::atomic<int> sleeps{0};
    std::atomic<bool> failing_renames{false};  // every rename_path fails
    // When not empty, the only process ids that run (the real answer otherwise).
    std::set<unsigned long> running;
    // Copies write only the first half of the file and fail, as a copy cut short does.
    std::atomic<bool> cut_copies{false};
    // Called at the start of every create_folders (a save prepares its folder between building
    // its text and writing it).
    std::function<void()> on_prepare_folder;

    std::optional<std::string> environment(std::string_view name) const override {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    }
    std::filesystem::path home_folder() const override { return home_; }
    std::filesystem::path executable_path() const override {
        return executable.empty() ? ForwardingEnvironment::executable_path() : executable;
    }
    bool claim_single_instance(std::string_view) override { return !another_copy; }
    bool create_folders(const std::filesystem::path& folder) override {
        if (on_prepare_folder) on_prepare_folder();
        return ForwardingFiles::create_folders(folder);
    }
    bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Counted once the replacement is over, so a test that saw the count can read the file.
        if (failing_replaces > 0) {
            --failing_replaces;
            ++replace_calls;
            return false;
        }
        const bool replaced = ForwardingFiles::replace_file(from, to);
        ++replace_calls;
        return replaced;
    }
    bool copy_file_keeping_times(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        if (!cut_copies) return ForwardingFiles::copy_file_keeping_times(from, to);
        const std::string bytes = read_file(from).value_or("");
        (void)write_file(to, std::string_view(bytes).substr(0, bytes.size() / 2));
        return false;
    }
    bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return !failing_renames && ForwardingFiles::rename_path(from, to);
    }
    bool process_running(unsigned long id) const override {
        return running.empty() ? ForwardingProcesses::process_running(id) : running.contains(id);
    }
    void sleep_for(std::chrono::microseconds duration) override {
        ++sleeps;
        ForwardingProcesses::sleep_for(duration);
    }

  private:
    std::filesystem::path home_;
};

}  // namespace tintavo::testing
