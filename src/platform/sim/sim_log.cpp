/*
 * Stores call entries in a bounded queue and tallies them by first word in a separate map, all
 * under one lock. add updates both; when the queue overflows, the oldest entry goes but its tally
 * stays. So count can exceed the number of entries that calls returns.
 */
#include "platform/sim/sim_log.hpp"

#include <algorithm>

namespace tintavo::platform::sim {

namespace {
std::string_view call_of(std::string_view entry) { return entry.substr(0, entry.find(' ')); }
}  // namespace

// At least one entry is kept, even when 0 is asked for.
SimLog::SimLog(std::size_t kept) : kept_(std::max<std::size_t>(kept, 1)) {}

void SimLog::add(std::string entry) {
    std::lock_guard guard(lock_);
    // This view points into entry, so the tally must be done before entry is moved into the queue.
    const std::string_view call = call_of(entry);
    if (auto it = counts_.find(call); it != counts_.end()) {
        ++it->second;
    } else {
        counts_.emplace(std::string(call), 1);
    }
    entries_.push_back(std::move(entry));
    if (entries_.size() > kept_) {
        entries_.pop_front();
        ++dropped_;
    }
}

std::vector<std::string> SimLog::entries() const {
    std::lock_guard guard(lock_);
    return {entries_.begin(), entries_.end()};
}

std::size_t SimLog::count(std::string_view call) const {
    std::lock_guard guard(lock_);
    const auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> SimLog::calls(std::string_view call) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> found;
    for (const std::string& entry : entries_) {
        if (call_of(entry) == call) found.push_back(entry);
    }
    return found;
}

std::size_t SimLog::dropped() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

void SimLog::clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
    counts_.clear();
    dropped_ = 0;
}

}  // namespace tintavo::platform::sim
