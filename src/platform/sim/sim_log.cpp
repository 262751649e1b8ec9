#include "platform/sim/sim_log.hpp"

namespace tintavo::platform::sim {

namespace {
bool is_call(std::string_view entry, std::string_view call) {
    return entry.substr(0, entry.find(' ')) == call;
}
}  // namespace

void SimLog::add(std::string entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
}

std::vector<std::string> SimLog::entries() const {
    std::lock_guard guard(lock_);
    return entries_;
}

std::size_t SimLog::count(std::string_view call) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const std::string& entry : entries_) n += is_call(entry, call) ? 1 : 0;
    return n;
}

std::vector<std::string> SimLog::calls(std::string_view call) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> found;
    for (const std::string& entry : entries_) {
        if (is_call(entry, call)) found.push_back(entry);
    }
    return found;
}

void SimLog::clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

}  // namespace tintavo::platform::sim
