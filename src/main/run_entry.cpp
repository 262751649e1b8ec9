/*
 * Adds or removes the program's start-up value in the current user's registry. Any status that is
 * not a success, other than a missing value on deletion, leaves as an exception carrying the
 * number.
 */
#include "main/run_entry.hpp"

#include <stdexcept>
#include <string>

#include "support/utf.hpp"

namespace tintavo {

namespace {

constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::runtime_error registry_error(const std::string& what, long status) {
    return std::runtime_error(what + " (error " + std::to_string(status) + ")");
}

// A value that is already gone counts as deleted, so switching the entry off twice is no error.
void delete_if_present(platform::RegistryKey& key, const char* name) {
    const long status = key.delete_value(name);
    if (status != platform::REGISTRY_SUCCESS && status != platform::REGISTRY_FILE_NOT_FOUND)
        throw registry_error(std::string("Could not remove the start-up entry ") + name, status);
}

}  // namespace

void set_run_at_startup(platform::Registry& registry, platform::Environment& environment,
                        platform::Files& files, bool enabled) {
    auto opened = registry.open_current_user(RUN_KEY, platform::REGISTRY_SET_VALUE);
    if (opened.status != platform::REGISTRY_SUCCESS || !opened.key)
        throw registry_error("Could not open the start-up key", opened.status);
    platform::RegistryKey& key = *opened.key;
    // Comes before the branch so both paths drop the old name. If this deletion fails, nothing has
    // been written yet.
    delete_if_present(key, "Glasmere");
    if (!enabled) {
        delete_if_present(key, "Tintavo");
        return;
    }
    const std::filesystem::path executable = environment.executable_path();
    const std::filesystem::path loader = executable.parent_path() / "TintavoLoader.exe";
    const std::filesystem::path target = files.is_file(loader) ? loader : executable;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "..." + std::string.
    std::string command = "\"";
    // The quotes keep a path with spaces in one piece, as in "C:\My Apps\TintavoLoader.exe"
    // --background.
    command += path_to_utf8(target);
    command += "\" --background";
    if (const long status = key.set_string("Tintavo", command);
        status != platform::REGISTRY_SUCCESS)
        throw registry_error("Could not write the start-up entry", status);
}

}  // namespace tintavo
