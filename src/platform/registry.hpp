// The Registry seam: the few registry calls the program makes under HKEY_CURRENT_USER (the
// Run key). Results are Win32 error codes (0 is success, 2 a missing value); a refused call
// never throws (the rule is in support/error.hpp). Names and texts are UTF-8; the Windows
// backend converts them to UTF-16.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tintavo::platform {

inline constexpr long REGISTRY_SUCCESS = 0;
inline constexpr long REGISTRY_FILE_NOT_FOUND = 2;
inline constexpr long REGISTRY_ACCESS_DENIED = 5;
inline constexpr std::uint32_t REGISTRY_QUERY_VALUE = 0x0001;  // KEY_QUERY_VALUE
inline constexpr std::uint32_t REGISTRY_SET_VALUE = 0x0002;    // KEY_SET_VALUE

// An open key; closing it (RegCloseKey) is the destructor's.
class RegistryKey {
  public:
    virtual ~RegistryKey() = default;

    // RegDeleteValueW.
    [[nodiscard]] virtual long delete_value(std::string_view name) = 0;
    // RegSetValueExW with REG_SZ: the text and its terminating null.
    [[nodiscard]] virtual long set_string(std::string_view name, std::string_view text) = 0;
    // RegQueryValueExW of a REG_SZ value (the key opened with KEY_QUERY_VALUE); nothing when
    // it is missing or not text.
    [[nodiscard]] virtual std::optional<std::string> get_string(std::string_view name) = 0;
};

class Registry {
  public:
    virtual ~Registry() = default;

    struct Opened {
        long status = REGISTRY_SUCCESS;
        std::unique_ptr<RegistryKey> key;  // set when status is 0
    };
    // RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, access).
    [[nodiscard]] virtual Opened open_current_user(std::string_view subkey,
                                                   std::uint32_t access) = 0;
};

}  // namespace tintavo::platform
