// The one table from the names the page calls to typed calls of Api. Every shell hands its
// calls here: WebKit script messages, the web view's messages and the headless HTTP bridge.
#pragma once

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
    // its message.
    Reply call(std::string_view method, std::string_view arguments) override;

    // Every name the page may call, in the order of the table.
    [[nodiscard]] static std::vector<std::string_view> names();

  private:
    Api& api_;
};

}  // namespace tintavo
