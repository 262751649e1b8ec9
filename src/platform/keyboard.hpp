// The Keyboard seam: the asynchronous key state, read from any thread.
#pragma once

#include <cstdint>

namespace tintavo::platform {

// The bit of a key state that says the key is down now.
inline constexpr std::uint16_t KEY_DOWN_BIT = 0x8000;

class Keyboard {
  public:
    virtual ~Keyboard() = default;

    // GetAsyncKeyState(virtual_key) as its 16 bits: KEY_DOWN_BIT set while the key is down.
    [[nodiscard]] virtual std::uint16_t async_key_state(int virtual_key) = 0;
};

}  // namespace tintavo::platform
