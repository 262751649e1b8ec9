/*
 * Reads a key's state at the moment of the call; the signed result becomes unsigned, so a held key
 * shows as bit 0x8000.
 */
#include <windows.h>

#include "platform/keyboard.hpp"
#include "platform/native.hpp"

namespace tintavo::platform {
namespace {

class Win32Keyboard final : public Keyboard {
  public:
    std::uint16_t async_key_state(int virtual_key) override {
        return static_cast<std::uint16_t>(GetAsyncKeyState(virtual_key));
    }
};

}  // namespace

std::unique_ptr<Keyboard> make_native_keyboard() { return std::make_unique<Win32Keyboard>(); }

}  // namespace tintavo::platform
