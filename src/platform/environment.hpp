// The Environment seam: what this process was given by the one that started it: variables,
// arguments, standard streams, and the folders the platform names for the user and program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf.hpp"

namespace tintavo::platform {

class Environment {
  public:
    virtual ~Environment() = default;

    // The variable's value, or nothing when it is unset.
    [[nodiscard]] virtual std::optional<std::string> environment(std::string_view name) const = 0;
    // The user's home folder (USERPROFILE on Windows, HOME on POSIX).
    [[nodiscard]] virtual std::filesystem::path home_folder() const = 0;
    [[nodiscard]] virtual std::filesystem::path temp_folder() const = 0;
    [[nodiscard]] virtual std::filesystem::path executable_path() const = 0;

    // The file name of an application's program here: "Tintavo.exe" on Windows, "tintavo"
    // on POSIX.
    [[nodiscard]] virtual std::string program_file_name(std::string_view app_name) const = 0;

    // The program's command-line arguments as UTF-8 (Windows reads the wide command line;
    // POSIX takes argv as it is).
    [[nodiscard]] virtual std::vector<std::string> arguments(int argc, char** argv) const = 0;
    // Whether standard error is a terminal (a console on Windows).
    [[nodiscard]] virtual bool error_stream_is_terminal() const = 0;

    // The user's application-data folder, which holds the program's own folder of settings:
    // APPDATA when it is set and not empty, else the home folder. Every build and every
    // settings file go by this one rule.
    [[nodiscard]] std::filesystem::path app_data_folder() const {
        if (auto appdata = environment("APPDATA"); appdata && !appdata->empty())
            return path_from_utf8(*appdata);
        return home_folder();
    }
};

// Gives a program without standard output or error of its own (a GUI program on Windows,
// started from a console) those of the console it was started from, so the lines it prints
// reach the terminal. Inherited streams (a pipe, a file) are kept; elsewhere nothing to do.
void connect_standard_streams();

}  // namespace tintavo::platform
