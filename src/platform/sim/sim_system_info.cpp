/*
 * Answers version queries with the fixed simulated version, and space queries from the real file
 * system.
 */
#include "platform/sim/sim_system_info.hpp"

#include <system_error>

namespace tintavo::platform::sim {

std::int32_t SimSystemInfo::rtl_get_version(OsVersionInfo& out) {
    out = sim_os_version();
    return 0;
}

std::optional<std::uint64_t> SimSystemInfo::free_space(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    // A folder that cannot be examined gives no value rather than an exception.
    if (error) return std::nullopt;
    return space.available;
}

}  // namespace tintavo::platform::sim
