// Win32 Registry: HKEY_CURRENT_USER through the W functions of advapi32.
#include <windows.h>

#include "platform/native.hpp"
#include "platform/registry.hpp"
#include "platform/win32/wide.hpp"
#include "platform/native.hpp"

namespace tintavo::platform {

namespace {

using win32::widen;

// Owns the open key and closes it on destruction, hence no copies. The writing methods return the
// Win32 error code, 0 being success.
class Win32RegistryKey final : public RegistryKey {
  public:
    explicit Win32RegistryKey(HKEY key) : key_(key) {}
    ~Win32RegistryKey() override { ::RegCloseKey(key_); }
    Win32RegistryKey(const Win32RegistryKey&) = delete;
    Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

    long delete_value(std::string_view name) override {
        return ::RegDeleteValueW(key_, widen(name).c_str());
    }
    long set_string(std::string_view name, std::string_view text) override {
        const std::wstring wide = widen(text);
        // REG_SZ data is counted in bytes with its terminator: "ab" is (2 + 1) * 2 = 6.
        const DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
        return ::RegSetValueExW(key_, widen(name).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
    }

    std::optional<std::string> get_string(std::string_view name) override {
        const std::wstring wname = widen(name);
        DWORD type = 0;
        DWORD bytes = 0;
        // The first query fetches only the type and size. Any type but REG_SZ, REG_EXPAND_SZ
        // included, reads as no value.
        if (::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &bytes) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            return std::nullopt;
        // For 6 bytes this makes 4 characters, one more than the data needs. A value that has
        // grown since the first query fails the second one and gives nullopt.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        if (::RegQueryValueExW(key_, wname.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        // The stored data may or may not end in a terminator, so it is cut to the bytes received
        // and then stripped of trailing nulls: 6 bytes give 3 characters, then "ab".
        text.resize(bytes / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return win32::narrow(text);
    }

  private:
    HKEY key_;
};

class Win32Registry final : public Registry {
  public:
    // Opens an existing key and never creates one. The access mask must cover what is done later:
    // KEY_QUERY_VALUE to read, KEY_SET_VALUE to set or delete. On failure the status comes with a
    // null key.
    Opened open_current_user(std::string_view subkey, std::uint32_t access) override {
        HKEY key = nullptr;
        const LONG status =
            ::RegOpenKeyExW(HKEY_CURRENT_USER, widen(subkey).c_str(), 0, access, &key);
        if (status != ERROR_SUCCESS) return {status, nullptr};
        return {ERROR_SUCCESS, std::make_unique<Win32RegistryKey>(key)};
    }
};

}  // namespace

std::unique_ptr<Registry> make_native_registry() { return std::make_unique<Win32Registry>(); }

}  // namespace tintavo::platform
