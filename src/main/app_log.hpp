// The log file: log.txt in the app-data folder takes append-only entries without time
// stamps, levels or rotation ("icon: ...", "share: ...", "import: ..." and the report of a
// failure that ends the program).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace tintavo {

// The bytes one entry appends: the message without trailing white space, every line ended
// with CR LF.
[[nodiscard]] std::string log_entry(std::string_view message);

class AppLog {
  public:
    // `log_path` names the file; it may throw (no app-data folder), which counts as a failure
    // to write.
    AppLog(platform::Files& files, std::function<std::filesystem::path()> log_path)
        : files_(files), log_path_(std::move(log_path)) {}

    // Appends one entry; a failure to open or write the file is ignored. Any thread.
    void log(std::string_view message) noexcept;

  private:
    platform::Files& files_;
    std::function<std::filesystem::path()> log_path_;
};

}  // namespace tintavo
