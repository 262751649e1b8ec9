// The simulated registry: HKEY_CURRENT_USER as a table of keys and their text values. Key
// names compare without regard to letter case, as Windows compares them. Every member may be
// called from any thread; open keys refer back to the registry, which must outlive them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"
#include "support/record.hpp"

namespace tintavo::platform::sim {

inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class SimRegistry final : public Registry {
  public:
    Opened open_current_user(std::string_view subkey, std::uint32_t access) override;

    // --- for tests and the headless shell ---

    // The values of a key as {"<name>": "<text>"}, in the order they were first written.
    [[nodiscard]] Record values(std::string_view subkey) const;
    // Writes a value directly: not logged, never failing.
    void set_value(std::string_view subkey, std::string_view name, std::string_view text);

    // Failures on demand: the status every open returns, and the status of writes.
    void fail_opens(long status);
    void fail_writes(long status);
    // The registry calls made so far, such as "RegDeleteValueW Glasmere".
    [[nodiscard]] std::vector<std::string> calls() const;

  private:
    class Key;
    struct Value {
        std::string name;
        std::string text;
    };
    using Values = std::vector<Value>;

    static std::string fold(std::string_view name);
    long delete_value(const std::string& key, std::string_view name);
    long set_string(const std::string& key, std::string_view name, std::string_view text);
    std::optional<std::string> get_string(const std::string& key, std::string_view name);
    void store(const std::string& key, std::string_view name, std::string_view text);  // locked

    mutable std::mutex lock_;
    std::map<std::string, Values> keys_;  // folded key name -> values
    long open_status_ = REGISTRY_SUCCESS;
    long write_status_ = REGISTRY_SUCCESS;
    std::vector<std::string> calls_;
};

}  // namespace tintavo::platform::sim
