// The one table from the names the page calls to typed calls of Api. Every shell hands its
// calls here: WebKit script messages, the web view's messages and the headless HTTP bridge.
//
// Failures (support/error.hpp): this table is the one place an error becomes a reply. A
// method raises; `call` answers with the error's what(), the sentence the page shows. Replies
// the page reads as data (`{"ok": false, ...}`) are results, not failures, and stay as the
// methods build them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "main/api.hpp"
#include "platform/shell.hpp"

namespace tintavo {

class MethodTable final : public platform::Bridge {
  public:
    explicit MethodTable(Api& api) : api_(api) {}

    // Unknown names and argument texts that are not a JSON array (or nest deeper than 64
    // levels) are refused before anything runs; a failure inside the method comes back with
    // its message. Once the program closes, every call but `close` is refused with
    // CLOSING_MESSAGE.
    Reply call(std::string_view method, std::string_view arguments) override;

    // For the closing handler, before its final save: refuses every later call and waits, at
    // most `at_most`, for the calls under way. False when some were still running; each of
    // those is answered with the refusal too, since its change may miss the final save.
    bool stop_taking_calls(std::chrono::milliseconds at_most);

    // Every name the page may call, in the order of the table.
    [[nodiscard]] static std::vector<std::string_view> names();

    static constexpr const char* CLOSING_MESSAGE = "Tintavo is closing.";

  private:
    Api& api_;
    std::mutex lock_;  // guards running_ and the two flags
    std::condition_variable idle_;
    int running_ = 0;       // calls under way, `close` not counted
    bool closing_ = false;  // no new call runs
    bool gave_up_ = false;  // the closing handler stopped waiting for the calls under way
};

}  // namespace tintavo
