// The simulated desktop's call log: one text entry per platform call, its first word the
// call's name ("SetWindowPos hwnd=3 ..."), so a test can count the calls of a kind.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tintavo::platform::sim {

class SimLog {
  public:
    void add(std::string entry);
    [[nodiscard]] std::vector<std::string> entries() const;
    // Entries whose first word is `call`.
    [[nodiscard]] std::size_t count(std::string_view call) const;
    [[nodiscard]] std::vector<std::string> calls(std::string_view call) const;
    void clear();

  private:
    mutable std::mutex lock_;
    std::vector<std::string> entries_;
};

}  // namespace tintavo::platform::sim
