// Seams that pass every call to the real ones; tests derive from them and override the calls
// they watch or make fail.
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/native.hpp"

namespace tintavo::testing {

// A unique folder under the temporary folder, removed with everything in it.
class ScratchFolder {
  public:
    // Two random numbers are joined in the name, so tests that run at the same time get separate
    // folders. Throws if the folder cannot be created.
    ScratchFolder() {
        std::random_device device;
        path_ = std::filesystem::temp_directory_path() /
                ("tintavo-scratch-" + std::to_string(device()) + std::to_string(device()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        // The overload with an error code does not throw when a file cannot be removed; an
        // exception leaving the destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // With a copy, whichever object went first would delete the folder the other still uses.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Holds a real Files object and hands each call to it. An override can call the ForwardingFiles
// version to go on to the real one. Calls the real object makes on itself do not come back through
// the overrides, so a failing write_file, for example, affects only callers that go through this
// object.
class ForwardingFiles : public platform::Files {
  public:
    ForwardingFiles() : real_(platform::make_native_files()) {}

    bool create_folders(const std::filesystem::path& f) override {
        return real_->create_folders(f);
    }
    bool is_file(const std::filesystem::path& p) const override { return real_->is_file(p); }
    bool exists(const std::filesystem::path& p) const override { return real_->exists(p); }
    // An override can return nullopt for no content at all, which the caller can tell apart from
    // an empty file's empty string.
    std::optional<std::string> read_file(const std::filesystem::path& p) const override {
        return real_->read_file(p);
    }
    // The bytes are a view passed on without a copy; an override that records them must copy them
    // into a string of its own, as the caller's buffer may be gone later.
    bool write_file(const std::filesystem::path& p, std::string_view b) override {
        return real_->write_file(p, b);
    }
    // Both paths have the same type, so the compiler would not notice if they were swapped; the
    // order must stay as it came.
    bool copy_file_keeping_times(const std::filesystem::path& a,
                                 const std::filesystem::path& b) override {
        return real_->copy_file_keeping_times(a, b);
    }
    bool replace_file(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return real_->replace_file(a, b);
    }
    bool append_file(const std::filesystem::path& p, std::string_view b) override {
        return real_->append_file(p, b);
    }
    bool is_folder(const std::filesystem::path& p) const override { return real_->is_folder(p); }
    bool rename_path(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return real_->rename_path(a, b);
    }
    bool copy_folder(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return real_->copy_folder(a, b);
    }
    bool remove_all(const std::filesystem::path& p) override { return real_->remove_all(p); }
    std::optional<std::uint64_t> free_space(const std::filesystem::path& p) const override {
        return real_->free_space(p);
    }
    // The reader comes straight from the real seam, and reads through it do not pass this class.
    // To make a read fail halfway, override this and return a reader of your own.
    std::unique_ptr<platform::FileReader> open_reader(
        const std::filesystem::path& p) const override {
        return real_->open_reader(p);
    }
    // Likewise, bytes written through this writer do not reach an override of write_file or
    // append_file.
    std::unique_ptr<platform::FileWriter> create_writer(const std::filesystem::path& p,
                                                        unsigned mode) override {
        return real_->create_writer(p, mode);
    }
    std::vector<std::filesystem::path> folder_entries(
        const std::filesystem::path& f) const override {
        return real_->folder_entries(f);
    }
    std::filesystem::path create_temp_file(std::string_view s, std::string_view b) override {
        return real_->create_temp_file(s, b);
    }
    std::filesystem::path private_temp_folder() override { return real_->private_temp_folder(); }
    // Gives the real object's mutex and not one of the wrapper's own, so the lock is the same
    // whether it is reached through the wrapper or the real object.
    std::mutex& save_lock() override { return real_->save_lock(); }

  private:
    // Set once in the constructor and used without a null check. Being private, it is reached from
    // derived classes through the forwarding methods.
    std::unique_ptr<platform::Files> real_;
};

// Without an override, run_command, start_detached and open_folder act on the real system, so a
// test that must not start anything has to replace them.
class ForwardingProcesses : public platform::Processes {
  public:
    ForwardingProcesses() : real_(platform::make_native_processes()) {}

    unsigned long process_id() const override { return real_->process_id(); }
    bool process_running(unsigned long id) const override { return real_->process_running(id); }
    std::optional<CommandResult> run_command(const std::vector<std::string>& a) override {
        return real_->run_command(a);
    }
    bool start_detached(const std::vector<std::string>& a) override {
        return real_->start_detached(a);
    }
    bool open_folder(const std::filesystem::path& f) override { return real_->open_folder(f); }
    // Sleeps for the real time; an override can record the length and return at once.
    void sleep_for(std::chrono::microseconds d) override { real_->sleep_for(d); }

  private:
    std::unique_ptr<platform::Processes> real_;
};

// The methods are const, so a double that counts or records calls needs mutable members for it.
class ForwardingEnvironment : public platform::Environment {
  public:
    ForwardingEnvironment() : real_(platform::make_native_environment()) {}

    std::optional<std::string> environment(std::string_view n) const override {
        return real_->environment(n);
    }
    // Answered by the real object, which does not see an override of environment; a test that
    // moves the home or temporary folder overrides these methods as well.
    std::filesystem::path home_folder() const override { return real_->home_folder(); }
    std::filesystem::path temp_folder() const override { return real_->temp_folder(); }
    std::filesystem::path executable_path() const override { return real_->executable_path(); }
    std::string program_file_name(std::string_view n) const override {
        return real_->program_file_name(n);
    }
    std::vector<std::string> arguments(int argc, char** argv) const override {
        return real_->arguments(argc, argv);
    }
    bool error_stream_is_terminal() const override { return real_->error_stream_is_terminal(); }

  private:
    std::unique_ptr<platform::Environment> real_;
};

// All of them in one object, for a test double that watches calls of more than one seam and
// hands the same object to each parameter.
class ForwardingSeams : public ForwardingFiles,
                        public ForwardingProcesses,
                        public ForwardingEnvironment {};

}  // namespace tintavo::testing
