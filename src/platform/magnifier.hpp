// The Magnifier seam: the three calls of the Magnification API the program makes, only to put
// a full-screen colour effect left behind by an earlier build back to identity. Each returns
// what the API returned; a refused call never throws (the rule is in support/error.hpp).
#pragma once

#include <array>
#include <cstddef>

namespace tintavo::platform {

// MAGCOLOREFFECT: a 5x5 matrix of 32-bit floats, row-major.
using MagColorEffect = std::array<float, 25>;

// The identity effect: ones on the diagonal.
[[nodiscard]] constexpr MagColorEffect identity_color_effect() {
    MagColorEffect effect{};
    for (std::size_t i = 0; i < 5; ++i) effect[i * 5 + i] = 1.0f;
    return effect;
}

// The calls are made on one thread, in the order the API asks for. A call may block for as
// long as the platform takes; the caller decides how long it waits.
class Magnifier {
  public:
    virtual ~Magnifier() = default;

    // Whether Magnification.dll and its functions are there; loads nothing for the calls
    // below and may be asked on any thread.
    [[nodiscard]] virtual bool present() = 0;
    // MagInitialize: true when it returned non-zero. False also when the API is missing.
    virtual bool initialize() = 0;
    // MagSetFullscreenColorEffect: true when it returned non-zero.
    virtual bool set_fullscreen_color_effect(const MagColorEffect& effect) = 0;
    // MagUninitialize: true when it returned non-zero.
    virtual bool uninitialize() = 0;
};

}  // namespace tintavo::platform
