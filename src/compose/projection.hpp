// The objects the colour layer makes through the Windows Runtime projection (the compositor,
// the named effect source parameter and the sprite visual) and the one property it sets on one
// of them. Each holds its default interface; failures carry the platform's own error text.
#pragma once

#include <string_view>

#include "compose/com.hpp"

namespace tintavo::compose {

using Projected = ComRef<abi::IInspectable>;

// Windows.UI.Composition.Compositor, default constructor.
[[nodiscard]] Projected make_compositor(platform::WinRt& winrt);
// CompositionEffectSourceParameter(name).
[[nodiscard]] Projected make_source_parameter(platform::WinRt& winrt, std::string_view name);
// compositor.CreateSpriteVisual().
[[nodiscard]] Projected create_sprite_visual(platform::WinRt& winrt, const Projected& compositor);
// visual.IsHitTestVisible = visible. False, with nothing set, when the visual has no such
// property (IVisual3 arrived with Windows 10 2004).
bool set_is_hit_test_visible(platform::WinRt& winrt, const Projected& visual, bool visible);

}  // namespace tintavo::compose
