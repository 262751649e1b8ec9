// The simulated keyboard: keys a test or the headless shell holds down.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>

#include "platform/keyboard.hpp"

namespace tintavo::platform::sim {

class SimKeyboard final : public Keyboard {
  public:
    void set_key(int virtual_key, bool down);
    // How many times the key state was read.
    [[nodiscard]] std::size_t reads() const;

    // KEY_DOWN_BIT while the key is held; the "pressed since the last call" bit is not kept.
    std::uint16_t async_key_state(int virtual_key) override;

  private:
    mutable std::mutex mutex_;
    std::set<int> down_;
    std::size_t reads_ = 0;
};

}  // namespace tintavo::platform::sim
