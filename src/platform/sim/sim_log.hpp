// The simulated desktop's call log: one text entry per platform call, its first word the
// call's name ("SetWindowPos hwnd=3 ..."), so a test can count the calls of a kind. It keeps
// the newest entries only, so a long run stays small; the counts of each call cover every
// entry since the last clear, kept or not, so "no SetWindowPos" holds over any stretch.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tintavo::platform::sim {

class SimLog {
  public:
    static constexpr std::size_t DEFAULT_KEPT = 20000;

    explicit SimLog(std::size_t kept = DEFAULT_KEPT);

    void add(std::string entry);
    // The kept entries, oldest first.
    [[nodiscard]] std::vector<std::string> entries() const;
    // Entries whose first word is `call`, since the last clear, dropped ones included.
    [[nodiscard]] std::size_t count(std::string_view call) const;
    // The kept entries whose first word is `call`.
    [[nodiscard]] std::vector<std::string> calls(std::string_view call) const;
    // Entries let go since the last clear to keep the newest.
    [[nodiscard]] std::size_t dropped() const;
    void clear();

  private:
    mutable std::mutex lock_;
    const std::size_t kept_;
    std::deque<std::string> entries_;
    std::map<std::string, std::size_t, std::less<>> counts_;
    std::size_t dropped_ = 0;
};

}  // namespace tintavo::platform::sim
