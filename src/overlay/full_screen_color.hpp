// Compatibility mode: the colour matrix through the Magnification API's full-screen colour
// effect, on every monitor at once. Known to work wherever the API exists, as it needs no
// compositor pass; the trail, which needs the compositor's window, stays off.
//
// Thread ownership: the engine thread makes every call, after the start-up reset has ended.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "color_math/color_math.hpp"
#include "platform/magnifier.hpp"

namespace tintavo::overlay {

// The colour matrix (row vector [R, G, B, A, 1], addends in row 4) as MAGCOLOREFFECT, which
// reads the same way.
[[nodiscard]] platform::MagColorEffect color_effect(const ColorMatrix& matrix);

class FullScreenColor {
  public:
    // `usable` false: the API must not be called (its start-up reset hung), and compatibility
    // mode is unavailable. The magnifier must outlive this object.
    FullScreenColor(platform::Magnifier& magnifier, bool usable);
    ~FullScreenColor();
    FullScreenColor(const FullScreenColor&) = delete;
    FullScreenColor& operator=(const FullScreenColor&) = delete;

    // MagInitialize on first use; false, for the rest of the run, when it fails.
    bool ready();
    // Why ready() failed, for the log; empty before.
    [[nodiscard]] const std::string& unavailable_reason() const { return reason_; }
    // Sets the effect when the matrix differs (to 5 decimal places) from the one in force.
    // Throws std::runtime_error when the API refuses it. Only after ready() gave true.
    void show(const ColorMatrix& matrix);
    // Back to the identity when an effect is in force.
    void hide();
    // The identity, then MagUninitialize; nothing when the API never started. Never fails.
    void close() noexcept;

  private:
    enum class State { untried, ready, unavailable, closed };

    platform::Magnifier& magnifier_;
    State state_;
    std::string reason_;
    std::optional<std::array<double, 25>> key_;  // the effect in force; none: the identity
};

}  // namespace tintavo::overlay
