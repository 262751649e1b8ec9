/*
 * Keeps the set of held keys under one mutex: set_key changes it, async_key_state answers from it
 * and counts the read, and reads() reports that count.
 */
#include "platform/sim/sim_keyboard.hpp"

namespace tintavo::platform::sim {

void SimKeyboard::set_key(int virtual_key, bool down) {
    std::lock_guard lock(mutex_);
    if (down) {
        down_.insert(virtual_key);
    } else {
        down_.erase(virtual_key);
    }
}

std::size_t SimKeyboard::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::uint16_t SimKeyboard::async_key_state(int virtual_key) {
    std::lock_guard lock(mutex_);
    ++reads_;
    return down_.contains(virtual_key) ? KEY_DOWN_BIT : 0;
}

}  // namespace tintavo::platform::sim
