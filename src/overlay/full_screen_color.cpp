/*
 * Puts a colour matrix on the whole desktop through the Magnification API and takes it off again.
 * ready starts the API once and settles the state that show, hide and close test before they call
 * it. key_ remembers the rounded matrix in force, so an unchanged colour costs no call.
 */
#include "overlay/full_screen_color.hpp"

#include <cmath>
#include <exception>
#include <stdexcept>

namespace tintavo::overlay {

platform::MagColorEffect color_effect(const ColorMatrix& matrix) {
    platform::MagColorEffect effect{};
    for (std::size_t row = 0; row < 5; ++row) {
        for (std::size_t column = 0; column < 5; ++column) {
            // Row-major order: the red addend at matrix[4][0] lands at index 20.
            effect[row * 5 + column] = static_cast<float>(matrix[row][column]);
        }
    }
    return effect;
}

FullScreenColor::FullScreenColor(platform::Magnifier& magnifier, bool usable)
    : magnifier_(magnifier), state_(usable ? State::untried : State::unavailable) {
    if (!usable) reason_ = "the Magnification API did not answer its start-up reset";
}

FullScreenColor::~FullScreenColor() { close(); }

bool FullScreenColor::ready() {
    if (state_ == State::untried) {
        if (magnifier_.initialize()) {
            state_ = State::ready;
        } else {
            state_ = State::unavailable;
            reason_ = "MagInitialize failed (Magnification.dll missing or refused)";
        }
    }
    return state_ == State::ready;
}

void FullScreenColor::show(const ColorMatrix& matrix) {
    if (state_ != State::ready) return;
    std::array<double, 25> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Rounding to 5 places makes the exact comparison below ignore tiny differences: 0.123456
        // and 0.123459 both become 0.12346.
        key[i] = std::nearbyint(matrix[i / 5][i % 5] * 1e5) / 1e5;
    }
    if (key_ && *key_ == key) return;
    if (!magnifier_.set_fullscreen_color_effect(color_effect(matrix))) {
        throw std::runtime_error("Compatibility mode could not apply the color");
    }
    // Stored only once the API has accepted the effect, so after a throw the same matrix is tried
    // again.
    key_ = key;
}

void FullScreenColor::hide() {
    if (state_ != State::ready || !key_) return;
    // A refused identity leaves nothing better to do; the next show sets the effect afresh.
    (void)magnifier_.set_fullscreen_color_effect(platform::identity_color_effect());
    key_.reset();
}

void FullScreenColor::close() noexcept {
    if (state_ != State::ready) return;
    // Leaving ready first makes a second close, such as the destructor's, do nothing.
    state_ = State::closed;
    try {
        (void)magnifier_.set_fullscreen_color_effect(platform::identity_color_effect());
        (void)magnifier_.uninitialize();
    } catch (const std::exception&) {
        // The start-up reset of the next run puts the identity back.
    }
    key_.reset();
}

}  // namespace tintavo::overlay
