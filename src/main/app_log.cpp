/*
 * Formats a message as one log entry and appends it to the file, keeping standard exceptions from
 * the caller.
 */
#include "main/app_log.hpp"

#include <exception>

namespace tintavo {

std::string log_entry(std::string_view message) {
    while (!message.empty() &&
           std::string_view(" \t\r\n\f\v").find(message.back()) != std::string_view::npos)
        message.remove_suffix(1);
    std::string out;
    out.reserve(message.size() + 2);
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r') {
            // A CR LF pair counts as one break: "a\r\nb" becomes "a\r\nb\r\n", with no blank line
            // between.
            if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    out += "\r\n";
    return out;
}

void AppLog::log(std::string_view message) noexcept {
    // Finding the path and building the entry can throw too, so both stay inside the try.
    try {
        (void)files_.append_file(log_path_(), log_entry(message));
    } catch (const std::exception&) {
        // Nothing depends on the log.
    }
}

}  // namespace tintavo
