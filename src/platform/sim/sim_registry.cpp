/*
 * Keeps registry keys in memory and answers opens, reads, writes and deletes from them with
 * registry status codes. Opening a subkey gives a small handle that holds the folded key name and
 * passes each call back to the registry, where one mutex guards the table, the statuses and the
 * call log. Calls made through the interface are logged before a forced status is looked at, so
 * refused calls appear in the log too. The direct accessors skip both the log and the forced
 * statuses.
 */
#include "platform/sim/sim_registry.hpp"

#include <algorithm>
#include <cctype>

namespace tintavo::platform::sim {

namespace {

// The four-iterator form of equal also compares lengths, so "Run" and "Runs" differ. The casts
// matter because tolower is undefined for a negative char.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// Holds no values of its own, so two handles opened on the same subkey see each other's writes at
// once.
class SimRegistry::Key final : public RegistryKey {
  public:
    Key(SimRegistry& registry, std::string name) : registry_(registry), name_(std::move(name)) {}

    long delete_value(std::string_view name) override {
        return registry_.delete_value(name_, name);
    }
    long set_string(std::string_view name, std::string_view text) override {
        return registry_.set_string(name_, name, text);
    }

    std::optional<std::string> get_string(std::string_view name) override {
        return registry_.get_string(name_, name);
    }

  private:
    SimRegistry& registry_;
    std::string name_;
};

std::string SimRegistry::fold(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The access mask is logged but not checked. Opening adds no entry to the table; the first stored
// value does that.
Registry::Opened SimRegistry::open_current_user(std::string_view subkey, std::uint32_t access) {
    std::lock_guard guard(lock_);
    calls_.push_back("RegOpenKeyExW " + std::string(subkey) + " " + std::to_string(access));
    if (open_status_ != REGISTRY_SUCCESS) return {open_status_, nullptr};
    // The Run key exists on every Windows installation; other keys are made on first use.
    return {REGISTRY_SUCCESS, std::make_unique<Key>(*this, fold(subkey))};
}

long SimRegistry::delete_value(const std::string& key, std::string_view name) {
    std::lock_guard guard(lock_);
    calls_.push_back("RegDeleteValueW " + std::string(name));
    // A forced status wins over the lookup, so it is returned even for a value that does not
    // exist.
    if (write_status_ != REGISTRY_SUCCESS) return write_status_;
    auto found = keys_.find(key);
    if (found == keys_.end()) return REGISTRY_FILE_NOT_FOUND;
    Values& values = found->second;
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const Value& v) { return same_name(v.name, name); });
    if (it == values.end()) return REGISTRY_FILE_NOT_FOUND;
    values.erase(it);
    return REGISTRY_SUCCESS;
}

long SimRegistry::set_string(const std::string& key, std::string_view name, std::string_view text) {
    std::lock_guard guard(lock_);
    calls_.push_back("RegSetValueExW " + std::string(name));
    if (write_status_ != REGISTRY_SUCCESS) return write_status_;
    store(key, name, text);
    return REGISTRY_SUCCESS;
}

// Reads ignore the forced write status. A missing key and a missing value both give nullopt, while
// a stored empty text comes back as an empty string.
std::optional<std::string> SimRegistry::get_string(const std::string& key, std::string_view name) {
    std::lock_guard guard(lock_);
    calls_.push_back("RegQueryValueExW " + std::string(name));
    auto found = keys_.find(key);
    if (found == keys_.end()) return std::nullopt;
    for (const Value& v : found->second)
        if (same_name(v.name, name)) return v.text;
    return std::nullopt;
}

// The caller must hold lock_, which is not recursive, so locking again here would hang.
// Overwriting keeps the first spelling and position: storing "App" and then "APP" leaves one value
// named "App" with the second text.
void SimRegistry::store(const std::string& key, std::string_view name, std::string_view text) {
    Values& values = keys_[key];
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const Value& v) { return same_name(v.name, name); });
    if (it == values.end())
        values.push_back({std::string(name), std::string(text)});
    else
        it->text = std::string(text);
}

Record SimRegistry::values(std::string_view subkey) const {
    std::lock_guard guard(lock_);
    Record out = Record::object();
    auto found = keys_.find(fold(subkey));
    if (found == keys_.end()) return out;
    for (const Value& v : found->second) out[v.name] = v.text;
    return out;
}

void SimRegistry::set_value(std::string_view subkey, std::string_view name, std::string_view text) {
    std::lock_guard guard(lock_);
    store(fold(subkey), name, text);
}

// Stays in force until set back to REGISTRY_SUCCESS. Handles that are already open keep working,
// since their calls do not look at this status.
void SimRegistry::fail_opens(long status) {
    std::lock_guard guard(lock_);
    open_status_ = status;
}

void SimRegistry::fail_writes(long status) {
    std::lock_guard guard(lock_);
    write_status_ = status;
}

std::vector<std::string> SimRegistry::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

}  // namespace tintavo::platform::sim
