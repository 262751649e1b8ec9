// A System for store tests: the real file calls inside a private folder, with the environment
// overridden and file replacement failing on demand.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "platform/system.hpp"

namespace tintavo::testing {

class TempFolder {
  public:
    TempFolder() {
        std::random_device device;
        path_ = std::filesystem::temp_directory_path() /
                ("tintavo-test-" + std::to_string(device()) + std::to_string(device()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class TestSystem final : public platform::System {
  public:
    explicit TestSystem(std::filesystem::path home)
        : real_(platform::make_native_system()), home_(std::move(home)) {}

    std::map<std::string, std::string> env;  // overrides; "" is an empty value
    std::filesystem::path executable;        // replaces the real one when not empty
    std::atomic<bool> another_copy{false};   // another process holds the single-instance lock
    std::atomic<int> failing_replaces{0};    // the next N replacements fail
    std::atomic<int> replace_calls{0};
    std::atomic<int> sleeps{0};
    // Called at the start of every create_folders (a save prepares its folder between building
    // its text and writing it).
    std::function<void()> on_prepare_folder;

    std::optional<std::string> environment(std::string_view name) const override {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    }
    std::filesystem::path home_folder() const override { return home_; }
    unsigned long process_id() const override { return real_->process_id(); }
    std::filesystem::path temp_folder() const override { return real_->temp_folder(); }
    std::filesystem::path executable_path() const override {
        return executable.empty() ? real_->executable_path() : executable;
    }
    bool create_folders(const std::filesystem::path& f) override {
        if (on_prepare_folder) on_prepare_folder();
        return real_->create_folders(f);
    }
    bool is_file(const std::filesystem::path& p) const override { return real_->is_file(p); }
    bool exists(const std::filesystem::path& p) const override { return real_->exists(p); }
    std::optional<std::string> read_file(const std::filesystem::path& p) const override {
        return real_->read_file(p);
    }
    bool write_file(const std::filesystem::path& p, std::string_view b) override {
        return real_->write_file(p, b);
    }
    bool append_file(const std::filesystem::path& p, std::string_view b) override {
        return real_->append_file(p, b);
    }
    bool copy_file_keeping_times(const std::filesystem::path& a,
                                 const std::filesystem::path& b) override {
        return real_->copy_file_keeping_times(a, b);
    }
    bool replace_file(const std::filesystem::path& a, const std::filesystem::path& b) override {
        ++replace_calls;
        if (failing_replaces > 0) {
            --failing_replaces;
            return false;
        }
        return real_->replace_file(a, b);
    }
    bool is_folder(const std::filesystem::path& p) const override { return real_->is_folder(p); }
    bool rename_path(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return real_->rename_path(a, b);
    }
    bool copy_folder(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return real_->copy_folder(a, b);
    }
    bool remove_all(const std::filesystem::path& p) override { return real_->remove_all(p); }
    std::filesystem::path create_temp_file(std::string_view s, std::string_view b) override {
        return real_->create_temp_file(s, b);
    }
    std::filesystem::path private_temp_folder() override { return real_->private_temp_folder(); }
    std::string program_file_name(std::string_view n) const override {
        return real_->program_file_name(n);
    }
    std::optional<CommandResult> run_command(const std::vector<std::string>& a) override {
        return real_->run_command(a);
    }
    bool request_close(std::string_view t, const std::filesystem::path& p) override {
        return real_->request_close(t, p);
    }
    void end_processes(const std::filesystem::path& p) override { real_->end_processes(p); }
    std::vector<std::string> arguments(int argc, char** argv) const override {
        return real_->arguments(argc, argv);
    }
    bool error_stream_is_terminal() const override { return real_->error_stream_is_terminal(); }
    void sleep_for(std::chrono::microseconds d) override {
        ++sleeps;
        real_->sleep_for(d);
    }
    std::mutex& save_lock() override { return real_->save_lock(); }
    bool claim_single_instance(std::string_view) override { return !another_copy; }

  private:
    std::unique_ptr<platform::System> real_;
    std::filesystem::path home_;
};

}  // namespace tintavo::testing
